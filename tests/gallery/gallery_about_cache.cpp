// The About window's content and the cache data sheet over a few entries.
#include "GalleryRegistry.h"
#include "TestWaits.h"

#include "TestFiles.h"

#include "services/local/FolderSizeStore.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "views/about/AboutWindowView.h"
#include "views/cachedata/CacheDataView.h"

#include <QDir>
#include <QIcon>
#include <QTest>

// The application icon is a resource of a static library: pulled in by name, outside any namespace.
static void initApplicationResources()
{
    Q_INIT_RESOURCE(app);
}

namespace {

// An empty name gives the folder itself, which galleryStores() uses to create it before any store
// file is written.
QString galleryFile(const QString &name)
{
    return QDir::homePath() + QStringLiteral("/gallery-cache-data/") + name;
}

// The result holds plain pointers, so both stores are function statics that outlive every view
// built on them. They are filled once, however often the page is built.
CacheDataView::Stores galleryStores()
{
    static const auto local = [] {
        QDir().mkpath(galleryFile(QString()));
        auto store = FolderSizeStore::create(galleryFile(QStringLiteral("folder-sizes.json")));
        // The first argument runs from 0 to 239,000,000 in steps of a million, paired with the
        // paths ending in 0 to 239.
        for (int i = 0; i < 240; ++i)
            store->store(qint64(i) * 1'000'000, std::nullopt, QStringLiteral("/home/ada/Projects/%1").arg(i));
        store->flush();
        return store;
    }();
    static const auto remote = [] {
        auto store = RemoteFolderSizeStore::create(galleryFile(QStringLiteral("remote-folder-sizes.json")));
        store->store(QStringLiteral("c1"), QStringLiteral("/srv/www"), {52'000'000, std::nullopt, 1});
        store->flush();
        return store;
    }();
    // Unlike the stores, these files are written on every call. They come to 222,000 bytes under
    // c1, the same identifier as the remote store's entry.
    const QString opened = RemoteFileCache::rootDirectory() + QStringLiteral("/c1/reports");
    QDir().mkpath(opened);
    TestFiles::write(opened + QStringLiteral("/q3 summary.pdf"), QByteArray(180'000, 'p'));
    TestFiles::write(opened + QStringLiteral("/budget.xlsx"), QByteArray(42'000, 'b'));
    return {local.get(), remote.get(), &RemoteFileCache::shared()};
}

const GalleryPage aboutPage({QStringLiteral("about-window"), QSize(300, 300), [] {
                                 // Must run before the icon is created, since its path is looked
                                 // up among the registered resources.
                                 initApplicationResources();
                                 return static_cast<QWidget *>(new AboutWindowView(
                                     QIcon(QStringLiteral(":/app/corvanthel.svg")), AboutWindowView::Texts::current()));
                             },
                             // The window takes the size of its content.
                             [](QWidget *page) { page->resize(page->sizeHint()); }});

const GalleryPage cacheDataPage({QStringLiteral("cache-data-sheet"), CacheDataView::fixedSize,
                                 [] { return static_cast<QWidget *>(new CacheDataView(galleryStores())); },
                                 [](QWidget *page) {
                                     // The cast holds because this page's build function returns a
                                     // CacheDataView. The opened files load after construction, so
                                     // the wait keeps event handling going until they are listed.
                                     // Its result is dropped: on a timeout the page is still
                                     // grabbed as it stands.
                                     auto *sheet = static_cast<CacheDataView *>(page);
                                     (void)QTest::qWaitFor([sheet] { return !sheet->isLoadingOpenedFiles(); },
                                                           TestWaits::limit);
                                 }});

}
