/*
 * Builds the settings window and keeps one shared instance of it. The constructor puts three tabs
 * over the standard user defaults and then measures their forms to fix the window's size.
 * showShared() builds the window on the first request and otherwise reuses the one the guarded
 * pointer still holds, then brings it to the front. Since closing deletes the window, the pointer
 * goes back to null and the next request starts afresh.
 */
#include "views/settings/SettingsView.h"

#include "platform/UserDefaults.h"
#include "services/local/FolderSizeStore.h"
#include "views/settings/AdvancedSettingsTab.h"
#include "views/settings/GeneralSettingsTab.h"
#include "views/settings/SecuritySettingsTab.h"
#include "views/settings/SettingsForm.h"
#include "views/widgets/SymbolIcons.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A QPointer clears itself when its widget is destroyed, so after a close current() returns null
// instead of a dangling pointer.
QPointer<SettingsView> &openWindow()
{
    static QPointer<SettingsView> window;
    return window;
}

}

SettingsView::SettingsView()
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(tr("Settings"));
    // Without this a closed window would merely be hidden, and showShared() would bring back the
    // old tabs.
    setAttribute(Qt::WA_DeleteOnClose);
    // Escape closes it, as it closes a dialog anywhere on the desktop.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);

    UserDefaults &defaults = UserDefaults::standard();
    m_general = new GeneralSettingsTab(defaults);
    m_security = new SecuritySettingsTab(defaults);
    m_advanced = new AdvancedSettingsTab(defaults, FolderSizeStore::shared(), AdvancedSettingsTab::Actions::desktop());

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(m_general, SymbolIcons::icon(QStringLiteral("gear")), tr("General"));
    m_tabs->addTab(m_security, SymbolIcons::icon(QStringLiteral("lock.shield")), tr("Security"));
    m_tabs->addTab(m_advanced, SymbolIcons::icon(QStringLiteral("slider.horizontal.3")), tr("Advanced"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(m_tabs);
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Has to come last: fittedSize() reads the layout and looks for the forms among the window's
    // descendants, which they become once the tabs sit in the layout.
    setFixedSize(fittedSize(screen ? screen->availableGeometry() : QRect()));
}

QSize SettingsView::fittedSize(const QRect &available) const
{
    // The tallest tab's form at its natural height, with the tab bar and margins above it.
    int tallest = 0;
    for (const SettingsForm *form : findChildren<SettingsForm *>())
        tallest = std::max(tallest, form->widget()->sizeHint().height() + 2 * form->frameWidth());
    const QMargins margins = layout()->contentsMargins();
    const int wanted = tallest + m_tabs->tabBar()->sizeHint().height() + margins.top() + margins.bottom();
    // With a tallest form of 420, a tab bar of 30 and the top margin of 6, wanted is 456, which
    // beats the minimum of 360. A free height of 440 less a title bar of 30 then cuts it to 410.
    int height = std::max(fixedSize.height(), wanted);
    if (available.isValid()) {
        // The title bar goes above it, and the window stays inside the free area.
        const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this)
                             + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        height = std::min(height, available.height() - titleBar);
    }
    return {std::min(fixedSize.width(), available.isValid() ? available.width() : fixedSize.width()), height};
}

SettingsView *SettingsView::current()
{
    return openWindow().data();
}

SettingsView *SettingsView::showShared()
{
    QPointer<SettingsView> &window = openWindow();
    if (!window) {
        window = new SettingsView;
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            window->setFixedSize(window->fittedSize(screen->availableGeometry()));
            window->setGeometry(
                QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
