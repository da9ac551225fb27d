// A pane connected to a remote folder beside a local pane, as a window shows them.
#include "GalleryRegistry.h"

#include "FolderBackend.h"

#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/PaneConnector.h"
#include "views/pane/FileBrowserPane.h"

#include "platform/DetachedTask.h"

#include <QHBoxLayout>
#include <QTest>
#include <QTemporaryDir>

namespace {

// One temporary folder holds two separate trees, local and server. Each pane is pointed at one of
// them, so the two listings differ although no server is involved.
const QTemporaryDir &sampleFolders()
{
    // Filled once on the first call and removed when the program ends, so the paths handed to the
    // panes stay valid while the page lives.
    static QTemporaryDir dir = [] {
        QTemporaryDir made;
        writeGallerySamples(made.path(), {
                                             {"local/Reports", -1, 7200},
                                             {"local/notes.txt", 1800, 600},
                                             {"local/summary.pdf", 240000, 86400 * 2},
                                             {"server/backups", -1, 86400},
                                             {"server/www", -1, 86400 * 12},
                                             {"server/deploy.sh", 900, 3600 * 5},
                                             {"server/access.log", 7340000, 120},
                                         });
        return made;
    }();
    return dir;
}

const GalleryPage remotePanePage({QStringLiteral("remote-pane-beside-local"), QSize(1200, 480),
                                  [] {
                                      const QTemporaryDir &dir = sampleFolders();
                                      auto *page = new QWidget;
                                      auto *row = new QHBoxLayout(page);
                                      row->setContentsMargins(8, 8, 8, 8);
                                      auto *local = new FileBrowserPane(new BrowserPaneState(
                                          PanePosition::left,
                                          new LocalFileService(dir.filePath("local"), false, std::nullopt),
                                          BrowseMode::local));
                                      // This state also gets a local service on the local tree,
                                      // but its mode is remote. What makes the pane show the
                                      // server tree is the backend attached just below.
                                      auto *remote = new FileBrowserPane(new BrowserPaneState(
                                          PanePosition::right,
                                          new LocalFileService(dir.filePath("local"), false, std::nullopt),
                                          BrowseMode::remote));
                                      // The backend is rooted at the server subfolder, so
                                      // deploy.sh and access.log appear at the top of the remote
                                      // listing.
                                      remote->connector()->attach(
                                          std::make_shared<FolderBackend>(dir.filePath("server")));
                                      local->setActive(false);
                                      // loadDirectory is a task that nobody awaits here, so it is
                                      // started detached and the page is returned before the
                                      // listing is complete. The 600 ms wait in the page's second
                                      // function runs the event loop in which it can finish. No
                                      // such load is started for the remote pane, which relies on
                                      // attach.
                                      startDetached(local->localFileService().loadDirectory(), QStringLiteral("gallery"));
                                      // Adding the panes to the row makes the page their parent,
                                      // so they are deleted with it. The order of the two calls
                                      // puts the local pane on the left.
                                      row->addWidget(local);
                                      row->addWidget(remote);
                                      return page;
                                  },
                                  [](QWidget *) { QTest::qWait(600); }});

}
