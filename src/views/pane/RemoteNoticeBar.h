#pragma once

#include "models/RemoteNotice.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The yellow warning strip a remote browser lays along the top of its
// listing while its backend offers a notice. It has no close control: it goes
// when the backend stops offering the notice, and pressing its button (which
// opens the notice's page every time, with an alert when that fails) leaves
// it in place.
class RemoteNoticeBar : public QWidget
{
    Q_OBJECT
public:
    explicit RemoteNoticeBar(RemoteNotice notice, QWidget *parent = nullptr);

    void setNotice(RemoteNotice notice);
    const RemoteNotice &notice() const { return m_notice; }

    QLabel *messageLabel() const { return m_message; }
    QPushButton *actionButton() const { return m_action; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshGlyph();

    RemoteNotice m_notice;
    QLabel *m_glyph;
    QLabel *m_message;
    QPushButton *m_action;
};
