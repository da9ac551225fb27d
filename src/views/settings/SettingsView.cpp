#include "views/settings/SettingsView.h"

#include "platform/UserDefaults.h"
#include "services/local/FolderSizeStore.h"
#include "views/settings/AdvancedSettingsTab.h"
#include "views/settings/GeneralSettingsTab.h"
#include "views/settings/SecuritySettingsTab.h"
#include "views/widgets/SymbolIcons.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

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
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(fixedSize);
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
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            window->setGeometry(
                QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
