/*
 * Shows a two-pane browser over sample folders as one gallery page. The builder makes the folders
 * on first use, writes the tree setting and both start paths to the shared defaults, and then
 * constructs the view, which receives nothing through its constructor. The second callback waits a
 * fixed 600 ms with the event loop running, so that pending work can proceed.
 */
#include "GalleryRegistry.h"

#include "platform/UserDefaults.h"
#include "models/PanePosition.h"
#include "views/window/ContentView.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Two small folders with fixed names, sizes and ages, made once per run.
const QTemporaryDir &paneFolders()
{
    // QTemporaryDir deletes its folder when destroyed, so the static keeps the files on disk until
    // the process exits.
    static QTemporaryDir dir = [] {
        QTemporaryDir made;
        writeGallerySamples(made.path(),
                            {
                                {"Work/Invoices", -1, 3600},           {"Work/Drafts", -1, 86400 * 5},
                                {"Work/plan.md", 2300, 900},           {"Work/budget.ods", 48200, 86400 * 3},
                                {"Work/logo.png", 120000, 86400 * 40}, {"Archive/2025", -1, 86400 * 200},
                                {"Archive/photos.tar", 52000000, 86400 * 90}, {"Archive/readme.txt", 800, 86400 * 300},
                            });
        return made;
    }();
    return dir;
}

const GalleryPage twoPanesPage({QStringLiteral("browser-two-panes"), QSize(1300, 560),
                                [] {
                                    const QTemporaryDir &dir = paneFolders();
                                    // The left pane with its folder tree, the right one without.
                                    UserDefaults &defaults = UserDefaults::standard();
                                    defaults.setValue(QStringLiteral("showFolderTree.left"), true);
                                    // Each side has its own path key, which lets the two panes
                                    // start in different folders.
                                    defaults.setValue(ContentView::lastPathKey(PanePosition::left), dir.filePath("Work"));
                                    defaults.setValue(ContentView::lastPathKey(PanePosition::right), dir.filePath("Archive"));
                                    return static_cast<QWidget *>(new ContentView);
                                },
                                [](QWidget *) { QTest::qWait(600); }});

}
