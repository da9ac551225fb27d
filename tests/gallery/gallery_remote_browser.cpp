// A connected remote browser over a folder backend: folders with and without
// a measured size, a selected file, a hidden file and permissions.
#include "GalleryRegistry.h"

#include "FolderBackend.h"

#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteFileService.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFolderSizeManager.h"
#include "views/widgets/ZoomLevel.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Both pages in this group build their backend on this one folder. Since the pages only read it,
// the order in which they are built does not change what each of them shows.
QTemporaryDir &remoteFolder()
{
    // A function-local static is filled on the first call and kept until the program ends, when
    // QTemporaryDir removes the folder from disk. A plain local here would delete the samples as
    // soon as the function returned, while backends still pointed at the path.
    static QTemporaryDir dir = [] {
        QTemporaryDir made;
        writeGallerySamples(made.path(), {
                                             {"backups", -1, 3600},
                                             {"www", -1, 86400 * 12},
                                             {"www/index.html", 5400, 86400 * 12},
                                             {"deploy.sh", 2100, 86400 * 2},
                                             {"notes.md", 1300, 600},
                                             {"photo.jpg", 2800000, 86400 * 30},
                                             {".bashrc", 3771, 86400 * 200},
                                             {"server.log", 734003, 120},
                                         });
        // Returning by value hands the folder over to the static. The directory is not deleted at
        // this point, because only the object that finally holds it removes it.
        return made;
    }();
    return dir;
}

// Lists the folder as a server would, with modes and dates.
class GalleryBackend : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    QString displayName() const override { return QStringLiteral("web-01"); }
    // The path comes by value, so the coroutine keeps its own copy while it is suspended at the
    // co_await below. The listing itself is the base class's work; this override then fills in the
    // date and mode of each item.
    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override
    {
        // The base is always asked with true, whatever the caller passed, so .bashrc is part of
        // the listing and leaving it out is up to the caller.
        QList<RemoteFileItem> items = co_await FolderBackend::listDirectory(path, true);
        for (RemoteFileItem &item : items) {
            // item.path is a path as the server would name it, and local() turns it into one on
            // disk that QFileInfo can look up.
            const QFileInfo info(local(item.path));
            item.modifiedDate = info.lastModified().toMSecsSinceEpoch();
            // Modes are made up from the kind and the name, not read from disk. The folder test
            // comes first, so a folder gets the directory mode even if its name ends in .sh. Here
            // www gets drwxr-xr-x, deploy.sh gets -rwxr-xr-x and notes.md gets -rw-r--r--.
            item.permissions = item.isDirectory ? QStringLiteral("drwxr-xr-x")
                : item.name.endsWith(QLatin1String(".sh")) ? QStringLiteral("-rwxr-xr-x") : QStringLiteral("-rw-r--r--");
        }
        Q_UNUSED(showHidden)
        co_return items;
    }
};

const GalleryPage browserPage({QStringLiteral("remote-browser"), QSize(760, 360),
                               [] {
                                   auto *page = new QWidget;
                                   auto backend = std::make_shared<GalleryBackend>(remoteFolder().path(),
                                                                                   RemoteCapability::sftpSession);
                                   auto service = std::make_shared<RemoteFileService>(backend, PanePosition::single);
                                   // The page is passed as parent, which lets the second function
                                   // find this state again with findChild.
                                   auto *state = new BrowserPaneState(PanePosition::single,
                                                                      new LocalFileService(QDir::homePath()),
                                                                      BrowseMode::remote, page);
                                   // The state and the service must be given the same backend, so
                                   // that the pane and its listing speak of one connection.
                                   state->setCurrentBackend(backend);
                                   state->setRemoteFileService(service);
                                   state->setShowConnectionPicker(false);
                                   auto *view = new RemoteFileBrowserView(service, state, new ZoomLevel(1.0, page), {}, page);
                                   view->setObjectName(QStringLiteral("remoteBrowser"));
                                   auto *layout = new QVBoxLayout(page);
                                   layout->setContentsMargins(0, 0, 0, 0);
                                   layout->addWidget(view);
                                   return page;
                               },
                               [](QWidget *page) {
                                   auto *view = page->findChild<RemoteFileBrowserView *>();
                                   // Runs the event loop for a while so the listing can arrive.
                                   // Read too early, items() could still be empty, and the loop
                                   // below would then measure and select nothing.
                                   QTest::qWait(100);
                                   for (const RemoteFileItem &item : view->fileService()->items()) {
                                       // Only www is measured. The backups folder is passed over
                                       // on purpose of contrast, so one folder row has a size and
                                       // the other has none.
                                       if (item.name == QLatin1String("www"))
                                           view->sizeManager()->calculate(item, view->fileService());
                                       if (item.name == QLatin1String("notes.md")) {
                                           auto *state = page->findChild<BrowserPaneState *>();
                                           // Selection goes by item id, not by name, so it has to
                                           // wait until the listed item is at hand.
                                           state->setRemoteSelection({item.id});
                                       }
                                   }
                                   // Gives the size calculation and the new selection time to
                                   // reach the view before the page is used.
                                   QTest::qWait(100);
                               }});

// A server whose session dropped: the pane offers to reconnect.
const GalleryPage lostPage({QStringLiteral("remote-browser-lost"), QSize(560, 320),
                            [] {
                                auto *page = new QWidget;
                                // A backend of its own over the shared folder, so dropping this
                                // connection leaves the other page's backend connected.
                                auto backend = std::make_shared<GalleryBackend>(remoteFolder().path(),
                                                                                RemoteCapability::sftpSession);
                                // Comes before the service is made, so the service and the view
                                // meet a backend that is already disconnected.
                                backend->setConnected(false);
                                auto service = std::make_shared<RemoteFileService>(backend, PanePosition::single);
                                // This page has no pane state, hence the nullptr. Its second
                                // function is empty too, as there is no listing to wait for or
                                // select from.
                                auto *view = new RemoteFileBrowserView(service, nullptr, new ZoomLevel(1.0, page), {}, page);
                                auto *layout = new QVBoxLayout(page);
                                layout->setContentsMargins(0, 0, 0, 0);
                                layout->addWidget(view);
                                return page;
                            },
                            {}});

} // namespace
