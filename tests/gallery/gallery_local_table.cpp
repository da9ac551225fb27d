// The local file table over a real folder: folders with and without a
// measured size, images, documents, a hidden file and a selected row; and
// Recents with its day groups and Location column.
#include "GalleryRegistry.h"

#include "services/local/DirectoryListing.h"
#include "services/local/FolderSizeManager.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableView.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

namespace {

QTemporaryDir &sampleFolder()
{
    static QTemporaryDir dir = [] {
        QTemporaryDir made;
        writeGallerySamples(made.path(),
                            {
                                {"Documents", -1, 3600},        {"Photos 2024", -1, 86400 * 3}, {"Projects", -1, 86400 * 40},
                                {"annual report.pdf", 2450000, 7200}, {"beach.jpg", 3800000, 86400 * 2}, {"budget.ods", 48200, 86400 * 9},
                                {"notes.md", 1300, 600},        {"file2.txt", 12, 86400 * 100},  {"file10.txt", 0, 86400 * 100},
                                {"setup.sh", 900, 86400 * 400}, {".profile", 807, 86400 * 700},  {"song.ogg", 5120000, 86400 * 30},
                            });
        return made;
    }();
    return dir;
}

QList<FileItem> sampleItems()
{
    return DirectoryListing::read(sampleFolder().path(), true).items;
}

const GalleryPage folderPage({QStringLiteral("local-table"), QSize(860, 440),
                              [] {
                                  auto *list = new FileListView(false, {});
                                  list->setListing(sampleItems(), sampleFolder().path());
                                  list->sizeManager()->setSize(734003200, sampleFolder().filePath("Photos 2024"));
                                  list->selectFileNames({QStringLiteral("beach.jpg")});
                                  return list;
                              },
                              {}});

const GalleryPage recentsPage({QStringLiteral("local-table-recents"), QSize(860, 300),
                               [] {
                                   auto *list = new FileListView(true, {});
                                   QList<FileItem> items = sampleItems().mid(0, 6);
                                   const qint64 now = QDateTime::currentMSecsSinceEpoch();
                                   for (int i = 0; i < items.size(); ++i)
                                       items[i].recentDate = now - qint64(i) * 86400000LL / 2;
                                   list->setListing(items, std::nullopt);
                                   return list;
                               },
                               {}});

const GalleryPage emptyPage({QStringLiteral("local-table-empty"), QSize(600, 260),
                             [] {
                                 auto *list = new FileListView(false, {});
                                 list->setListing({}, QDir::tempPath());
                                 return list;
                             },
                             {}});

} // namespace
