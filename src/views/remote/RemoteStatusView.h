#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class SpinnerView;

// A full-pane message of a remote browser with one button: the lost
// connection with Reconnect, or a folder that could not be listed with Try
// Again. While busy the button is disabled and shows a spinner.
class RemoteStatusView : public QWidget
{
    Q_OBJECT
public:
    struct Content
    {
        QString symbol;
        QString title;
        QString message;
        QString actionSymbol;
        QString actionTitle;
        QString busyTitle; // empty: the action title
        bool isBusy = false;
    };

    static constexpr int maxTextWidth = 340;

    explicit RemoteStatusView(QWidget *parent = nullptr);

    void setContent(const Content &content);
    const Content &content() const { return m_content; }
    std::function<void()> action;

    QPushButton *actionButton() const { return m_button; }
    QLabel *messageLabel() const { return m_message; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitTexts();

    Content m_content;
    QWidget *m_texts;
    QLabel *m_symbol;
    QLabel *m_title;
    QLabel *m_message;
    QPushButton *m_button;
    SpinnerView *m_spinner;
};
