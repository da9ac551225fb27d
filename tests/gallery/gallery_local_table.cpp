// The local file table over a real folder: folders with and without a
// measured size, a link to a folder, images, documents, a hidden file and a
// selected row; Recents with its day groups and Location column; a folder
// that cannot be read; and a narrow list beside its details panel.
#include "GalleryRegistry.h"

#include "services/local/DirectoryListing.h"
#include "services/local/FolderSizeManager.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableView.h"
#include "views/window/LocalFileListHost.h"

#include <QTest>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Makes the folder on the first call and hands out the same one from then on, so the pages agree
// on its path. It is removed when the program ends.
QTemporaryDir &sampleFolder()
{
    static QTemporaryDir dir = [] {
        QTemporaryDir made;
        // Each entry is a name, a size and an age in seconds, so 86400 * 3 is three days; folders
        // have -1 as their size. "file2.txt" and "file10.txt" show the sort order: compared letter
        // by letter, file10 would come first.
        writeGallerySamples(made.path(),
                            {
                                {"Documents", -1, 3600},        {"Photos 2024", -1, 86400 * 3}, {"Projects", -1, 86400 * 40},
                                {"annual report.pdf", 2450000, 7200}, {"beach.jpg", 3800000, 86400 * 2}, {"budget.ods", 48200, 86400 * 9},
                                {"notes.md", 1300, 600},        {"file2.txt", 12, 86400 * 100},  {"file10.txt", 0, 86400 * 100},
                                {"setup.sh", 900, 86400 * 400}, {".profile", 807, 86400 * 700},  {"song.ogg", 5120000, 86400 * 30},
                            });
        // The link is added after the samples because it points to the "Projects" folder made
        // among them.
        QFile::link(made.filePath("Projects"), made.filePath("Projects shortcut"));
        return made;
    }();
    return dir;
}

// Reads the folder again on each call, so a page gets a list of its own that it can change.
QList<FileItem> sampleItems()
{
    return DirectoryListing::read(sampleFolder().path(), true).items;
}

const GalleryPage folderPage({QStringLiteral("local-table"), QSize(860, 440),
                              [] {
                                  auto *list = new FileListView(false, {});
                                  // The listing comes first: the selection below goes by file name
                                  // and needs the rows to be there.
                                  list->setListing(sampleItems(), sampleFolder().path());
                                  // 734003200 bytes are 700 × 1024 × 1024. Only this folder is
                                  // given a size here, so it can be compared with folders that
                                  // have none.
                                  list->sizeManager()->setSize(734003200, sampleFolder().filePath("Photos 2024"));
                                  list->selectFileNames({QStringLiteral("beach.jpg")});
                                  return list;
                              },
                              {}});

const GalleryPage recentsPage({QStringLiteral("local-table-recents"), QSize(860, 300),
                               [] {
                                   auto *list = new FileListView(true, {});
                                   // At most the first six items, in the order the listing gave
                                   // them.
                                   QList<FileItem> items = sampleItems().mid(0, 6);
                                   const qint64 now = QDateTime::currentMSecsSinceEpoch();
                                   // Each item is half a day older than the one before: item 0 is
                                   // now, item 1 is 12 hours old and item 5 is 60 hours old. That
                                   // spreads six rows over three or four calendar days, depending
                                   // on the hour of the run.
                                   for (int i = 0; i < items.size(); ++i)
                                       items[i].recentDate = now - qint64(i) * 86400000LL / 2;
                                   // No folder path is passed, as recent files do not belong to
                                   // one folder.
                                   list->setListing(items, std::nullopt);
                                   return list;
                               },
                               {}});

// The empty list is handed over directly and nothing is read, so the real content of the temporary
// folder does not show.
const GalleryPage emptyPage({QStringLiteral("local-table-empty"), QSize(600, 260),
                             [] {
                                 auto *list = new FileListView(false, {});
                                 list->setListing({}, QDir::tempPath());
                                 return list;
                             },
                             {}});

// Nothing creates this folder, so reading it fails. The host is given only a path and does its own
// reading, and the 300 ms of running events leave time for the result to show.
const GalleryPage unreadablePage({QStringLiteral("local-list-unreadable"), QSize(600, 260),
                                  [] {
                                      return static_cast<QWidget *>(
                                          new LocalFileListHost(sampleFolder().filePath("No such folder")));
                                  },
                                  [](QWidget *) { QTest::qWait(300); }});

// As wide as a pane beside its folder tree in half of a 1600-pixel window.
const GalleryPage narrowWithDetailsPage({QStringLiteral("local-list-narrow-details"), QSize(580, 360),
                                         [] {
                                             // Unlike the FileListView pages, this one gives the
                                             // host a path instead of items, so its step waits 400
                                             // ms for the list and the panel to fill.
                                             auto *host = new LocalFileListHost(sampleFolder().path());
                                             host->setShowDetailsPanel(true);
                                             return static_cast<QWidget *>(host);
                                         },
                                         [](QWidget *) { QTest::qWait(400); }});

} // namespace
