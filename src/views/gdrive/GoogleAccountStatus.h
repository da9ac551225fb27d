#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class GoogleDriveSignIn;
class QLabel;
class QPushButton;
class QStackedWidget;

// The account line of the Drive sheet: "Waiting for Google…" with Cancel
// while a sign-in runs, else the signed-in account with "Sign In Again…",
// else "Sign In with Google…"; the last failure's text below in red (a build
// without a client ID says so when a button is pressed). Follows the
// sign-in's state.
class GoogleAccountStatus : public QWidget
{
    Q_OBJECT
public:
    GoogleAccountStatus(GoogleDriveSignIn *signIn, std::function<void()> onSignIn, QWidget *parent = nullptr);

    // For tests: the button shown now (Cancel while a sign-in runs).
    QPushButton *visibleButton() const;
    QString stateText() const;
    QString errorText() const;

private:
    void refresh();

    QPointer<GoogleDriveSignIn> m_signIn;
    QStackedWidget *m_states = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_signInButton = nullptr;
    QPushButton *m_againButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
