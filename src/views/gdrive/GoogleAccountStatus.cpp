/*
 * Shows one of three stacked pages for the state of a Google sign-in, with an error line beneath.
 * The constructor adds the pages in a fixed order (0 waiting, 1 account, 2 first sign-in), and
 * refresh(), visibleButton() and stateText() rely on those indexes. The sign-in object's changed
 * signal drives refresh(), while button presses go the other way, to the onSignIn callback or to
 * cancel().
 */
#include "views/gdrive/GoogleAccountStatus.h"

#include "services/gdrive/GoogleDriveSignIn.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/SecondaryLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Takes 85 percent of the base size, so 10 pt becomes 8.5 pt.
QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

}

// The sign-in object is watched, not owned. onSignIn must hold a callable, because both sign-in
// buttons call it without testing it.
GoogleAccountStatus::GoogleAccountStatus(GoogleDriveSignIn *signIn, std::function<void()> onSignIn, QWidget *parent)
    : QWidget(parent)
    , m_signIn(signIn)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_states = new QStackedWidget(this);
    column->addWidget(m_states, 0, Qt::AlignRight);

    auto *waiting = new QWidget(m_states);
    auto *waitingRow = new QHBoxLayout(waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(6);
    waitingRow->addWidget(new SpinnerView(16, waiting));
    waitingRow->addWidget(new SecondaryLabel(QStringLiteral("Waiting for Google…"), waiting));
    // The browser may have been closed or the page lost: without this the
    // only way out would be closing the whole sheet or the time limit.
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), waiting);
    waitingRow->addWidget(m_cancelButton);
    m_states->addWidget(waiting);

    auto *account = new QWidget(m_states);
    auto *accountRow = new QHBoxLayout(account);
    accountRow->setContentsMargins(0, 0, 0, 0);
    accountRow->setSpacing(12);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_email = new QLabel(account);
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_email->setAlignment(Qt::AlignRight);
    m_name = new SecondaryLabel(QString(), account);
    m_name->setFont(captionFont(font()));
    m_name->setAlignment(Qt::AlignRight);
    names->addWidget(m_email);
    names->addWidget(m_name);
    accountRow->addLayout(names);
    m_againButton = new QPushButton(QStringLiteral("Sign In Again…"), account);
    accountRow->addWidget(m_againButton);
    m_states->addWidget(account);

    m_signInButton = new QPushButton(QStringLiteral("Sign In with Google…"), m_states);
    m_states->addWidget(m_signInButton);

    m_error = new QLabel(this);
    m_error->setFont(captionFont(font()));
    m_error->setStyleSheet(QStringLiteral("color: #d70015"));
    m_error->setAlignment(Qt::AlignRight);
    m_error->setWordWrap(true);
    column->addWidget(m_error);

    // Each lambda keeps its own copy of the callback, so the caller's need not live on.
    connect(m_signInButton, &QPushButton::clicked, this, [onSignIn] { onSignIn(); });
    connect(m_againButton, &QPushButton::clicked, this, [onSignIn] { onSignIn(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        if (m_signIn)
            m_signIn->cancel();
    });
    connect(signIn, &GoogleDriveSignIn::changed, this, &GoogleAccountStatus::refresh);
    // Picks the first page, as no changed signal has arrived yet.
    refresh();
}

// A running sign-in is tested before the account, so signing in again shows the waiting page with
// Cancel even though an earlier account is still set.
void GoogleAccountStatus::refresh()
{
    if (!m_signIn)
        return;
    if (m_signIn->isSigningIn()) {
        m_states->setCurrentIndex(0);
    } else if (const auto &account = m_signIn->account()) {
        m_email->setText(account->email);
        m_name->setText(account->displayName);
        m_name->setVisible(!account->displayName.isEmpty());
        m_states->setCurrentIndex(1);
    } else {
        m_states->setCurrentIndex(2);
    }
    // A stacked widget's size hint covers its largest page; fixing the size to the current page
    // avoids that empty space. This must follow the new texts and index, or the earlier page would
    // be measured.
    m_states->setFixedSize(m_states->currentWidget()->sizeHint());
    // A build without a client ID keeps the buttons: a press says why it can't sign in.
    const std::optional<QString> error = m_signIn->errorMessage();
    m_error->setText(error.value_or(QString()));
    // Independent of the page, so an error can stand below an account that is still shown.
    m_error->setVisible(error.has_value());
}

QPushButton *GoogleAccountStatus::visibleButton() const
{
    switch (m_states->currentIndex()) {
    case 0:
        return m_cancelButton;
    case 1:
        return m_againButton;
    case 2:
        return m_signInButton;
    default:
        return m_signInButton;
    }
}

QString GoogleAccountStatus::stateText() const
{
    switch (m_states->currentIndex()) {
    case 0:
        return QStringLiteral("Waiting for Google…");
    case 1:
        // isVisibleTo() also answers correctly while the window itself is not shown, where
        // isVisible() would be false. A hidden display name leaves just the email, without a line
        // break.
        return m_name->isVisibleTo(this) ? m_email->text() + QLatin1Char('\n') + m_name->text() : m_email->text();
    default:
        return m_signInButton->text();
    }
}

QString GoogleAccountStatus::errorText() const
{
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}
