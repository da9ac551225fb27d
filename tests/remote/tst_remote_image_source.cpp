/*
 * Drives the viewer's image source over a slowed-down backend with thirty small images and checks
 * what is downloaded, queued, remembered and deleted. Asking for an index starts that image's
 * download and fills a queue of neighbours for the workers, so tests look at the counts right
 * after the call and again once the workers have stopped. The backend's call list serves as
 * evidence of what reached the server. The file cache is shared between tests and is therefore
 * emptied before each one.
 */
#include "FolderBackend.h"
#include "LogText.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteImageSource.h"

#include <QTemporaryDir>

namespace {

QString imagePath(int index)
{
    // Pads the number to three digits, so index 3 gives /img/003.jpg.
    return QStringLiteral("/img/%1.jpg").arg(index, 3, 10, QLatin1Char('0'));
}

// A QSet has no fixed order, so its values are sorted into a list before they are compared.
QList<int> sorted(QSet<int> set)
{
    QList<int> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

}

// The viewer's remote images: fetched on demand, prefetched around the one
// shown by at most three workers, and cleaned up when the viewer closes.
class TestRemoteImageSource : public QObject
{
    Q_OBJECT

    QTemporaryDir m_server;
    std::shared_ptr<FolderBackend> m_backend;
    std::shared_ptr<RemoteFileService> m_service;
    std::shared_ptr<RemoteImageSource> m_source;

    int downloadsOf(int index) const
    {
        // filter() matches part of an entry; the full path with its ending keeps the count to this
        // one image.
        return int(m_backend->calls.filter(QStringLiteral("download ") + imagePath(index)).size());
    }
    // Lets every worker run dry.
    void settle() { QTRY_COMPARE(m_source->workerCount(), 0); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(QDir(m_server.path()).removeRecursively() && QDir().mkpath(m_server.path() + QStringLiteral("/img")));
        QList<RemoteFileItem> items;
        for (int index = 0; index < 30; ++index) {
            // Twenty bytes of one letter each, starting again at 'a' with index 26.
            QVERIFY(TestFiles::write(m_server.path() + imagePath(index), QByteArray(20, char('a' + index % 26))));
            RemoteFileItem item;
            item.id = item.path = imagePath(index);
            item.name = PathText::lastComponent(item.path);
            item.size = 20;
            item.modifiedDate = 1'000'000;
            items.append(item);
        }
        // Copies left in the shared cache by an earlier test could answer a request without a
        // download and upset the counts.
        QCoro::waitFor(RemoteFileCache::shared().clearAll());
        m_backend = std::make_shared<FolderBackend>(m_server.path());
        // Files of 20 bytes in chunks of 10, with a delay, keep downloads under way while a test
        // looks at the workers and the queue.
        m_backend->chunkDelay = std::chrono::milliseconds(10);
        m_backend->chunkSize = 10;
        m_service = std::make_shared<RemoteFileService>(m_backend, PanePosition::left);
        m_source = std::make_shared<RemoteImageSource>(items, m_service);
    }

    // Closing comes before the wait, so the workers take nothing further from the queue. Some
    // tests have already closed the source, so close() is also called a second time here.
    void cleanup()
    {
        if (m_source)
            m_source->close();
        settle();
        m_source.reset();
    }

    void theViewerFindsItsSourceByIdUntilItCloses()
    {
        RemoteImageSource::registerSource(m_source);
        QCOMPARE(RemoteImageSource::lookup(m_source->id()), m_source);
        QCOMPARE(RemoteImageSource::lookup(std::nullopt), nullptr);
        // The address is known before anything is downloaded, because it follows from the remote
        // path and the connection id alone.
        QCOMPARE(m_source->urls().at(3),
                 RemoteFileCache::localURL(imagePath(3), m_backend->connectionId()));
        m_source->close();
        QCOMPARE(RemoteImageSource::lookup(m_source->id()), nullptr);
    }

    void prefetchLooksTenAheadAndTwoBehindWithThreeWorkers_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<QList<int>>("expected"); // started and queued, in order
        QTest::newRow("first of 30") << 0 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("last of 30") << 29 << QList<int>{28, 27};
        // Ten ahead of 15 are 16 to 25, then come 14 and 13: images ahead go first, and the
        // nearest leads on each side.
        QTest::newRow("in the middle") << 15 << QList<int>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 14, 13};
    }

    void prefetchLooksTenAheadAndTwoBehindWithThreeWorkers()
    {
        QFETCH(int, shown);
        QFETCH(QList<int>, expected);
        // The task is kept rather than waited for. A QCoro task runs at once up to its first
        // suspension, so the workers and the queue can be inspected now.
        auto showing = m_source->fileForIndex(shown);
        // The workers took the first of the queue at once; the viewer's own image downloads beside them.
        const int started = std::min<int>(3, int(expected.size()));
        QCOMPARE(m_source->workerCount(), started);
        // With 15 shown, twelve images are expected: 16 to 18 have started and the other nine
        // wait. With 29 shown there are only two, so two workers start and the queue is empty.
        QCOMPARE(m_source->queue(), expected.mid(started));
        QSet<int> busy(expected.begin(), expected.begin() + started);
        busy.insert(shown);
        QCOMPARE(m_source->downloading(), busy);

        const std::optional<QUrl> url = QCoro::waitFor(std::move(showing));
        QCOMPARE(url, std::optional(m_source->urls().at(shown)));
        QCOMPARE(TestFiles::read(url->toLocalFile()).size(), 20);
        settle();
        for (const int index : std::as_const(expected)) {
            QVERIFY(m_source->hasFetched(index));
            QCOMPARE(downloadsOf(index), 1);
        }
        // The extra one is the shown image itself, which is not part of the expected list.
        QCOMPARE(m_backend->calls.filter(QStringLiteral("download ")).size(), expected.size() + 1);
    }

    void movingOnReplacesTheQueueAndSharesRunningDownloads()
    {
        auto first = m_source->fileForIndex(0);
        // With three workers busy, the next request only replaces the queue and fetches its own image;
        // images 1 to 3 are already on their way and are not fetched twice.
        auto second = m_source->fileForIndex(2);
        QCOMPARE(m_source->workerCount(), 3);
        // The queue is built afresh around image 2, so it also names 3, 1 and 0, which are already
        // downloading or about to finish.
        QCOMPARE(m_source->queue(), (QList<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 0}));
        QVERIFY(QCoro::waitFor(std::move(second)));
        QVERIFY(QCoro::waitFor(std::move(first)));
        settle();
        QCOMPARE(downloadsOf(2), 1);
        QCOMPARE(downloadsOf(0), 1);
        // Image 2 reaches ahead to 12, so 13 lies just outside.
        QCOMPARE(downloadsOf(13), 0);
    }

    void anOutOfRangeIndexAnswersNothingAndStartsNothing()
    {
        QCOMPARE(QCoro::waitFor(m_source->fileForIndex(-1)), std::nullopt);
        // The last valid index is 29, so 30 is the first one past the end.
        QCOMPARE(QCoro::waitFor(m_source->fileForIndex(30)), std::nullopt);
        QCOMPARE(m_source->workerCount(), 0);
        QVERIFY(m_backend->calls.isEmpty());
    }

    void aFailedImageIsNotPrefetchedAgainButShowingItRetries()
    {
        m_backend->failPaths.insert(imagePath(2));
        QVERIFY(QCoro::waitFor(m_source->fileForIndex(0)));
        settle();
        QCOMPARE(sorted(m_source->failed()), QList<int>{2});
        QVERIFY(loggedText().contains(QStringLiteral("Couldn't fetch image ") + imagePath(2)
                                      + QStringLiteral(": Permission denied: ") + imagePath(2)));

        // Image 2 is again a neighbour of the one shown, yet its count stays at one because the
        // source remembers the failure.
        QVERIFY(QCoro::waitFor(m_source->fileForIndex(1)));
        settle();
        QCOMPARE(downloadsOf(2), 1);

        m_backend->failPaths.clear();
        // Asking for the image directly ignores the remembered failure, and success removes it
        // from the failed set.
        QVERIFY(QCoro::waitFor(m_source->fileForIndex(2)));
        QVERIFY(m_source->failed().isEmpty());
        QCOMPARE(downloadsOf(2), 2);
    }

    void closingDeletesOnlyTheCopiesItBroughtAndNotKeptOnes()
    {
        // Image 5 was in the cache before the viewer opened; image 1 the user then opens elsewhere.
        const RemoteFileCache::CachedFile before
            = QCoro::waitFor(m_service->localCopyForOpening(m_source->items().at(5), true));
        QVERIFY(QCoro::waitFor(m_source->fileForIndex(0)));
        settle();
        // Prefetching has already brought image 1, so opening it finds that copy; from then on
        // closing must leave it alone.
        QVERIFY(!QCoro::waitFor(m_service->localCopyForOpening(m_source->items().at(1), false)).isNew);

        m_source->close();
        const QString copies = RemoteFileCache::rootDirectory() + QLatin1Char('/') + m_backend->connectionId()
            + QStringLiteral("/img");
        // Showing image 0 brought its neighbours up to 10 as well. Only 001 and 005 may remain,
        // and the check is repeated because the deletion may end after close() returns.
        QTRY_COMPARE(QDir(copies).entryList(QDir::Files),
                     (QStringList{QStringLiteral("001.jpg"), QStringLiteral("005.jpg")}));
        QVERIFY(QFileInfo::exists(before.url.toLocalFile()));
        // After closing no worker takes another image.
        QCOMPARE(QCoro::waitFor(m_source->fileForIndex(20)), std::optional(m_source->urls().at(20)));
        QCOMPARE(m_source->workerCount(), 0);
        QCOMPARE(downloadsOf(21), 0);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestRemoteImageSource)
#include "tst_remote_image_source.moc"
