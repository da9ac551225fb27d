// The Settings window on each of its tabs, over the settings as they come (nothing stored).
#include "GalleryRegistry.h"

#include "views/settings/AdvancedSettingsTab.h"
#include "views/settings/SettingsView.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

namespace {

GalleryPageInfo settingsPage(const char *name, int tab, std::function<void(SettingsView *)> more = {})
{
    return {QString::fromLatin1(name), SettingsView::fixedSize, [] { return static_cast<QWidget *>(new SettingsView); },
            [tab, more](QWidget *page) {
                auto *window = static_cast<SettingsView *>(page);
                window->tabs()->setCurrentIndex(tab);
                if (more)
                    more(window);
            }};
}

const GalleryPage generalPage(settingsPage("settings-general", 0));
const GalleryPage securityPage(settingsPage("settings-security", 1));
const GalleryPage advancedPage(settingsPage("settings-advanced", 2));
// The end of the Advanced tab: the diagnostic log's buttons.
const GalleryPage advancedEndPage(settingsPage("settings-advanced-end", 2, [](SettingsView *window) {
    auto *form = window->advancedTab()->findChild<QScrollArea *>();
    form->verticalScrollBar()->setValue(form->verticalScrollBar()->maximum());
}));

}
