#include "GalleryRegistry.h"

#include "models/EnumText.h"
#include "models/ModelContainer.h"
#include "models/PanePosition.h"
#include "models/ViewMode.h"
#include "platform/UserDefaults.h"
#include "services/pane/PaneSettings.h"
#include "views/window/ContentView.h"
#include "views/window/MainWindow.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Two small folders and a store of their own, made once per run.
const QTemporaryDir &windowFolders()
{
    static QTemporaryDir dir = [] {
        QTemporaryDir made;
        writeGallerySamples(made.path(),
                            {
                                {"Projects/Website", -1, 7200},          {"Projects/Reports", -1, 86400 * 2},
                                {"Projects/notes.md", 4100, 600},        {"Projects/schedule.ods", 23000, 86400 * 6},
                                {"Projects/cover.jpg", 310000, 86400 * 12}, {"Music/Live", -1, 86400 * 30},
                                {"Music/album.flac", 41000000, 86400 * 80}, {"Music/playlist.m3u", 1200, 86400 * 4},
                            });
        return made;
    }();
    return dir;
}

ModelContainer &galleryStore()
{
    static std::unique_ptr<ModelContainer> store
        = std::make_unique<ModelContainer>(windowFolders().filePath(QStringLiteral("default.store")));
    return *store;
}

// The window keeps its frame on the screen when it shows, and the test
// screen is smaller than these pages: they take their size once shown, as a
// user's resize would.
void showAtFullSize(QWidget *window, QSize size)
{
    window->resize(size);
    QTest::qWait(600);
}

// A window whose left pane shows Projects and whose right pane shows Music.
QWidget *projectsAndMusicWindow()
{
    const QTemporaryDir &dir = windowFolders();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setValue(ContentView::lastPathKey(PanePosition::left), dir.filePath("Projects"));
    defaults.setValue(ContentView::lastPathKey(PanePosition::right), dir.filePath("Music"));
    auto *window = new MainWindow(galleryStore());
    // The gallery owns and deletes its pages itself.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    return window;
}

constexpr QSize dualPaneSize(1300, 640);
constexpr QSize firstStartSize(1600, 970);

const GalleryPage dualPaneWindowPage({QStringLiteral("main-window-dual-pane"), dualPaneSize,
                                      [] {
                                          UserDefaults &defaults = UserDefaults::standard();
                                          defaults.setValue(QLatin1String(viewModeKey), QStringLiteral("dualPane"));
                                          defaults.setValue(QStringLiteral("showFolderTree.left"), true);
                                          return projectsAndMusicWindow();
                                      },
                                      [](QWidget *window) { showAtFullSize(window, dualPaneSize); }});

// The window of a first start on a 1600×1000 screen (its inside, under a
// title bar): default settings, both panes at the home folder's files.
const GalleryPage firstWindowPage({QStringLiteral("main-window-first-start"), firstStartSize,
                                   [] {
                                       const QTemporaryDir &dir = windowFolders();
                                       UserDefaults &defaults = UserDefaults::standard();
                                       for (const QString &key : defaults.userValues().keys())
                                           defaults.remove(key);
                                       for (PanePosition slot :
                                            {PanePosition::single, PanePosition::left, PanePosition::right})
                                           defaults.setValue(ContentView::lastPathKey(slot), dir.path());
                                       auto *window = new MainWindow(galleryStore());
                                       window->setAttribute(Qt::WA_DeleteOnClose, false);
                                       return static_cast<QWidget *>(window);
                                   },
                                   [](QWidget *window) { showAtFullSize(window, firstStartSize); }});

// Both panes of a window with their folder tree and details panel, from settings of their own.
QWidget *dualPaneWithPanels(std::optional<double> detailsPanelWidth)
{
    UserDefaults &defaults = UserDefaults::standard();
    for (const QString &key : defaults.userValues().keys())
        defaults.remove(key);
    defaults.setValue(QLatin1String(viewModeKey), QStringLiteral("dualPane"));
    for (PanePosition slot : {PanePosition::left, PanePosition::right}) {
        defaults.setValue(PaneSettings::key(PaneSettings::showFolderTreeName, slot), true);
        defaults.setValue(PaneSettings::key(PaneSettings::showDetailsPanelName, slot), true);
        if (detailsPanelWidth)
            defaults.setValue(QStringLiteral("detailsPanelWidth.") + toText(slot), *detailsPanelWidth);
    }
    return projectsAndMusicWindow();
}

// Two panes, each with its folder tree and details panel, in a window too
// narrow for every column: the panels give way first, then the lists scroll
// sideways, and every row still shows its name.
constexpr QSize narrowDualPaneSize(1100, 640);

const GalleryPage narrowDualPanePage({QStringLiteral("main-window-narrow-dual-pane"), narrowDualPaneSize,
                                      [] { return dualPaneWithPanels(378); },
                                      [](QWidget *window) { showAtFullSize(window, narrowDualPaneSize); }});

// The same at the window's least size: a panel that leaves no readable name folds away.
constexpr QSize minimumDualPaneSize(800, 500);

const GalleryPage minimumDualPanePage({QStringLiteral("main-window-minimum-dual-pane"), minimumDualPaneSize,
                                       [] { return dualPaneWithPanels(std::nullopt); },
                                       [](QWidget *window) { showAtFullSize(window, minimumDualPaneSize); }});

}
