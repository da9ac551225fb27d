/*
 * Builds the set-up panel in one pass: a centred header above a card with three step rows, two of
 * which carry a button. Clicks leave through the two callables given to the constructor, one that
 * opens a page and one that asks for a new look. Key presses meant for either button go through
 * eventFilter before the button sees them.
 */
#include "views/gdrive/GoogleDriveInstallSteps.h"

#include "platform/DesktopLaunch.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "views/gdrive/GoogleDriveInstallStepRow.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ButtonKeys.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SymbolIcons.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The header symbol on a faint accent disc.
class HeaderSymbol : public QWidget
{
public:
    explicit HeaderSymbol(QWidget *parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppPalette::withAlpha(AppPalette::current().appAccent, 0.14));
        painter.drawEllipse(rect());
        const QIcon symbol = SymbolIcons::icon(QStringLiteral("externaldrive.fill.badge.icloud"), SymbolIcons::Ink::accent);
        // Taking 14 from each side of the 56-point disc leaves a centred 28 by 28 square for the
        // symbol.
        symbol.paint(&painter, rect().adjusted(14, 14, -14, -14));
    }
};

// The steps' card: a rounded, faintly filled panel.
class StepsCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Tinting with the widget's own text colour keeps the card faintly visible on light and
        // dark backgrounds alike.
        painter.setBrush(AppPalette::withAlpha(palette().color(QPalette::Text), 0.05));
        painter.drawRoundedRect(rect(), 10, 10);
    }
};

}

GoogleDriveInstallSteps::GoogleDriveInstallSteps(std::function<void()> onCheckAgain, OpenURL openURL, QWidget *parent)
    : QWidget(parent)
{
    // An empty openURL is replaced before the click handler below copies it, so that handler can
    // call it without a check. The default asks for window() at click time, because the panel may
    // be placed in another window after it is built.
    if (!openURL)
        openURL = [this](const QUrl &url) { DesktopLaunch::open(url, QStringLiteral("Couldn't Open the Page"), window()); };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    auto *header = new QVBoxLayout;
    header->setSpacing(10);
    header->addWidget(new HeaderSymbol(this), 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Set Up Google Drive for Desktop"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    header->addWidget(title);
    auto *intro = new SecondaryLabel(QStringLiteral("Corvanthel opens your Drive through Google's free Drive for "
                                                    "desktop app. Setting it up takes about a minute."),
                                     this);
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignHCenter);
    header->addWidget(intro);
    column->addLayout(header);

    auto *card = new StepsCard(this);
    auto *steps = new QVBoxLayout(card);
    steps->setContentsMargins(16, 16, 16, 16);
    steps->setSpacing(16);
    m_download = new QPushButton(SymbolIcons::icon(QStringLiteral("arrow.down.circle.fill"), SymbolIcons::Ink::onAccent),
                                 QStringLiteral("Download"));
    m_download->setDefault(false);
    // A push button inside a QDialog is auto-default unless told otherwise and would take over the
    // default role while focused. Switching that off here and on Check Again leaves the role with
    // the dialog's own button.
    m_download->setAutoDefault(false);
    m_download->setObjectName(QStringLiteral("prominent"));
    {
        // The prominent style: filled with the accent.
        QPalette prominent = m_download->palette();
        prominent.setColor(QPalette::Button, AppPalette::current().appAccent);
        prominent.setColor(QPalette::ButtonText, Qt::white);
        m_download->setPalette(prominent);
    }
    m_checkAgain = new QPushButton(SymbolIcons::icon(QStringLiteral("arrow.clockwise")), QStringLiteral("Check Again"));
    m_checkAgain->setAutoDefault(false);
    // Both buttons are created without a parent; the row that receives one adopts it. m_download
    // and m_checkAgain are therefore plain pointers that must not be deleted here.
    steps->addWidget(new GoogleDriveInstallStepRow(1, QStringLiteral("Install Google Drive"),
                                                   QStringLiteral("Download it from Google and run the installer."),
                                                   m_download, card));
    steps->addWidget(new GoogleDriveInstallStepRow(
        2, QStringLiteral("Sign in to Google"),
        QStringLiteral("Open Google Drive from the menu bar and sign in. You can add up to four accounts."), nullptr, card));
    steps->addWidget(new GoogleDriveInstallStepRow(3, QStringLiteral("Come back to Corvanthel"),
                                                   QStringLiteral("Your Drive appears here, ready to connect."),
                                                   m_checkAgain, card));
    column->addWidget(card);

    // Return presses the focused one, as Space does, not the default button of the sheet round them.
    m_download->installEventFilter(this);
    m_checkAgain->installEventFilter(this);
    // The callable is captured by copy because the constructor's parameter is gone by the time of
    // a click. The address is fetched on each click, not stored.
    connect(m_download, &QPushButton::clicked, this, [openURL] { openURL(GoogleDriveDesktopFolder::installerURL()); });
    connect(m_checkAgain, &QPushButton::clicked, this, [onCheckAgain] {
        // Calling an empty std::function throws, so without a callback the button simply does
        // nothing.
        if (onCheckAgain)
            onCheckAgain();
    });
}

bool GoogleDriveInstallSteps::eventFilter(QObject *watched, QEvent *event)
{
    // The order of the tests matters: the event type makes the cast to QKeyEvent valid, and the
    // comparison with the two buttons makes the cast to QPushButton valid. Returning true ends the
    // event here, so neither the button nor the dialog round it acts on the same key press again.
    // A key that clickOnReturn declines carries on as usual.
    if (event->type() == QEvent::KeyPress && (watched == m_download || watched == m_checkAgain)
        && ButtonKeys::clickOnReturn(static_cast<QPushButton *>(watched), static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}
