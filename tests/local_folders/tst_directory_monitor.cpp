#include "LocalFixtures.h"
#include "TestHome.h"

#include "platform/UserDefaults.h"
#include "services/local/DirectoryMonitor.h"
#include "services/local/LocalFileService.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <fcntl.h>
#include <unistd.h>

using namespace LocalFixtures;

namespace {

void setAutoRefresh(bool on)
{
    UserDefaults::standard().setValue(QLatin1String(LocalFileService::autoRefreshKey), on);
}

std::unique_ptr<LocalFileService> openService(const QString &folder)
{
    auto service = std::make_unique<LocalFileService>(folder);
    QCoro::waitFor(service->loadDirectory());
    return service;
}

// The kernel's own count of watches on our inotify descriptors.
int kernelWatchCount()
{
    int count = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fdinfo")).entryList(QDir::Files);
    for (const QString &fd : fds) {
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (info.open(QIODevice::ReadOnly))
            count += QString::fromLatin1(info.readAll()).count(QStringLiteral("inotify wd:"));
    }
    return count;
}

} // namespace

class DirectoryMonitorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        setAutoRefresh(true);
    }

    void cleanup()
    {
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 0);
    }

    void withTheSettingOffNothingIsWatched()
    {
        setAutoRefresh(false);
        const QString a = m_dir->path() + QStringLiteral("/a");
        makeFolder(a);
        auto service = openService(m_dir->path());
        QCoro::waitFor(service->navigate(a));
        QVERIFY(!service->isMonitoring());
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 0);
        QVERIFY(logLinesContaining(QStringLiteral("DirectoryMonitor: watching ") + m_dir->path()).isEmpty());

        // Turning it on watches the current folder at once, without a new listing; off stops it at once.
        QSignalSpy finished(service.get(), &LocalFileService::loadFinished);
        setAutoRefresh(true);
        QCOMPARE(service->monitoredPath(), a);
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 1);
        QCOMPARE(finished.count(), 0);
        setAutoRefresh(false);
        QVERIFY(!service->isMonitoring());
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 0);
    }

    void oneWatchFollowsThePane()
    {
        const QString a = m_dir->path() + QStringLiteral("/a"), b = m_dir->path() + QStringLiteral("/b");
        makeFolder(a);
        makeFolder(b);
        const int kernelBefore = kernelWatchCount();
        auto service = openService(a);
        QCoro::waitFor(service->loadDirectory());
        QCOMPARE(logLinesContaining(QStringLiteral("DirectoryMonitor: watching ") + a).size(), 1);
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 1);

        for (int i = 0; i < 20; ++i) {
            QCoro::waitFor(service->navigate(i % 2 ? a : b));
            QCOMPARE(service->monitoredPath(), i % 2 ? a : b);
        }
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 1);
        QCOMPARE(kernelWatchCount(), kernelBefore + 1);

        service->showRecents();
        QVERIFY(!service->isMonitoring());
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 0);
        QCoro::waitFor(service->navigate(b));
        QCOMPARE(service->monitoredPath(), b);
        // Leaving Recents also ends the watches of its sources: a walk it
        // abandoned on a worker lets them go when it comes to its end.
        QTRY_COMPARE_WITH_TIMEOUT(kernelWatchCount(), kernelBefore + 1, 30000);
    }

    void aBurstOfChangesReloadsOnce()
    {
        const QString folder = m_dir->path() + QStringLiteral("/burst");
        makeFolder(folder);
        auto service = openService(folder);
        QSignalSpy finished(service.get(), &LocalFileService::loadFinished);
        // The changes are made before the event loop runs again: however
        // long that takes, their events arrive together.
        for (int i = 0; i < 100; ++i)
            touch(folder + QStringLiteral("/file %1").arg(i));
        QVERIFY(finished.wait(TestWaits::limit));
        QVERIFY(!finished.wait(600)); // nothing further
        QCOMPARE(finished.count(), 1);
        QCOMPARE(service->items().size(), 100);
        QCOMPARE(logLinesContaining(QStringLiteral("DirectoryMonitor: reloading ") + folder).size(), 1);
    }

    void changesKeepPostponingTheReload()
    {
        const QString folder = m_dir->path() + QStringLiteral("/steady");
        makeFolder(folder);
        auto service = openService(folder);
        const int debounce = 1500;
        service->setReloadDebounce(debounce);
        QSignalSpy finished(service.get(), &LocalFileService::loadFinished);
        // Each change came less than the debounce after the one before, as
        // long as the machine keeps up; one that came later may have let a
        // reload run, and the changes after it prove nothing.
        bool keptUp = true;
        QElapsedTimer sincePrevious;
        sincePrevious.start();
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer sinceThis;
            sinceThis.start();
            touch(folder + QStringLiteral("/f%1").arg(i));
            QTest::qWait(200);
            keptUp = keptUp && sincePrevious.elapsed() < debounce;
            if (keptUp)
                QCOMPARE(finished.count(), 0);
            sincePrevious = sinceThis;
        }
        QVERIFY(finished.count() > 0 || finished.wait(TestWaits::limit));
        QTRY_COMPARE(service->items().size(), 5);
        QCOMPARE(service->items().size(), 5);
    }

    void movingAwayCancelsAPendingReload()
    {
        const QString a = m_dir->path() + QStringLiteral("/a"), b = m_dir->path() + QStringLiteral("/b");
        makeFolder(a);
        makeFolder(b);
        auto service = openService(a);
        const int debounce = 1000;
        service->setReloadDebounce(debounce);
        QElapsedTimer clock;
        clock.start();
        touch(a + QStringLiteral("/new"));
        QTest::qWait(50); // the event arrives, the reload is pending
        QCoro::waitFor(service->navigate(b));
        // A busy machine may have let the reload run before the move.
        const bool movedInTime = clock.elapsed() < debounce;
        QSignalSpy finished(service.get(), &LocalFileService::loadFinished);
        QVERIFY(!finished.wait(debounce + 300));
        if (movedInTime)
            QVERIFY(logLinesContaining(QStringLiteral("DirectoryMonitor: reloading ") + a).isEmpty());
    }

    void deletingTheWatchedFolderEndsInAFailedListing()
    {
        const QString folder = m_dir->path() + QStringLiteral("/doomed");
        makeFolder(folder);
        auto service = openService(folder);
        QSignalSpy finished(service.get(), &LocalFileService::loadFinished);
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(finished.wait(TestWaits::limit));
        QVERIFY(service->error().has_value());
        QVERIFY(service->items().isEmpty());
        // The kernel dropped the watch with the folder; the pane does not try again here.
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 0);
        QCOMPARE(service->monitoredPath(), folder);
    }

    void aFolderThatCannotBeWatchedIsLoggedOnceWithItsPath()
    {
        // "%2" in the path is text, not a place for the error number.
        const QString missing = m_dir->path() + QStringLiteral("/never %2 there %1");
        DirectoryMonitor monitor(missing, [] {});
        monitor.start();
        QVERIFY(!monitor.isWatching());
        const QStringList lines =
            logLinesContaining(QStringLiteral("DirectoryMonitor: open() failed for ") + missing + QStringLiteral(" (errno 2)"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QStringLiteral("WARN")));
    }

    void twoMonitorsOfOneFolderAreIndependent()
    {
        const QString folder = m_dir->path() + QStringLiteral("/shared");
        makeFolder(folder);
        int first = 0, second = 0;
        auto one = std::make_unique<DirectoryMonitor>(folder, [&] { ++first; });
        DirectoryMonitor two(folder, [&] { ++second; });
        one->start();
        two.start();
        QCOMPARE(DirectoryMonitor::activeWatchCount(), 1);
        one.reset();
        touch(folder + QStringLiteral("/x"));
        QTRY_COMPARE(second, 1);
        QCOMPARE(first, 0);
        two.stop();
    }

    void anOverflowingEventQueueReachesEveryMonitor()
    {
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const int limit = limitFile.readAll().trimmed().toInt();
        if (limit <= 0 || limit > 200000)
            QSKIP("the kernel's event queue is too long to fill in a test");
        const QString busy = m_dir->path() + QStringLiteral("/busy"), quiet = m_dir->path() + QStringLiteral("/quiet");
        makeFolder(busy);
        makeFolder(quiet);
        int busyChanges = 0, quietChanges = 0;
        DirectoryMonitor busyMonitor(busy, [&] { ++busyChanges; });
        DirectoryMonitor quietMonitor(quiet, [&] { ++quietChanges; });
        busyMonitor.start();
        quietMonitor.start();

        // Without a turn of the event loop the queue fills, and the change of the
        // quiet folder is dropped: only the overflow tells of it.
        const QByteArray prefix = QFile::encodeName(busy) + "/f";
        for (int i = 0; i <= limit; ++i) {
            const int fd = ::open((prefix + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        touch(quiet + QStringLiteral("/new"));
        QTRY_VERIFY(quietChanges >= 1);
        QVERIFY(busyChanges >= 1);
        busyMonitor.stop();
        quietMonitor.stop();
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

CORVANTHEL_TEST_MAIN_CORE(DirectoryMonitorTest)
#include "tst_directory_monitor.moc"
