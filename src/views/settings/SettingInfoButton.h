#pragma once

#include <QPointer>
#include <QFrame>
#include <QToolButton>

class QFrame;
class QLabel;

// The small "What is this?" button at the end of a setting's label row. A
// press opens a popover under it with an explanation; a press while it is
// open closes it, and so does a click anywhere else. Each button keeps its
// own popover, so one button never opens or closes another's.
class SettingInfoButton : public QToolButton
{
    Q_OBJECT
public:
    static constexpr auto title = "What is this?";
    // Width of the text inside the popover; the height follows the text.
    static constexpr int textWidth = 260;
    static constexpr int padding = 14;

    explicit SettingInfoButton(const QString &text, QWidget *parent = nullptr);
    ~SettingInfoButton() override;

    QString text() const { return m_text; }
    bool isPresented() const;
    void setPresented(bool presented);

    // The open popover, or null; for tests and screenshots.
    QFrame *popover() const { return m_popover; }

Q_SIGNALS:
    void presentedChanged(bool presented);

private:
    QString m_text;
    QPointer<QFrame> m_popover;
};
