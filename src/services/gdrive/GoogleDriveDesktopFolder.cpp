#include "services/gdrive/GoogleDriveDesktopFolder.h"

#include "models/AppInfo.h"
#include "platform/Collation.h"
#include "platform/DirectoryReader.h"
#include "platform/FileProbe.h"
#include "platform/NativePath.h"
#include "platform/OwnThread.h"
#include "platform/PathText.h"
#include "platform/BlockingWork.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// An ignore-marker test still unanswered this long is stuck in a dead mount.
constexpr qint64 markerTestStuckAfterMsecs = 2000;

FileProbe::PendingWork &pendingMarkerTests()
{
    static auto *tests = new FileProbe::PendingWork; // never destroyed: stuck threads may end after exit began
    return *tests;
}

// The answers of one discovery's marker tests, shared with their threads,
// which may outlive the discovery.
struct MarkerTests
{
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<bool> marked;
    int unanswered = 0;
};

}

QString GoogleDriveDesktopFolder::accountEmail() const
{
    return PathText::lastComponent(m_path).mid(namePrefix.size());
}

QString GoogleDriveDesktopFolder::cloudStoragePath()
{
    return QDir::homePath() + QStringLiteral("/Library/CloudStorage");
}

QList<GoogleDriveDesktopFolder> GoogleDriveDesktopFolder::discoverAll()
{
    const QString storage = cloudStoragePath();
    const DirectoryReader::FileDescriptor folder(
        FileProbe::open(NativePath::encode(storage).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return {};
    QStringList paths;
    DirectoryReader::forEachEntry(folder.get(), [&](const char *name, unsigned char) {
        const QString text = NativePath::decode(QByteArray(name));
        if (text.startsWith(namePrefix))
            paths << storage + QLatin1Char('/') + text;
    });

    // Each test on a thread of its own, so one dead account folder neither
    // hides the others nor holds up the answer past the time limit.
    const qint64 due = QDateTime::currentMSecsSinceEpoch() + markerTestStuckAfterMsecs;
    auto tests = std::make_shared<MarkerTests>();
    tests->marked.assign(std::size_t(paths.size()), false);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString path = paths.at(i);
        if (!pendingMarkerTests().begin(path, due))
            continue; // an earlier test there is stuck, as this one would be
        {
            const std::lock_guard lock(tests->mutex);
            ++tests->unanswered;
        }
        const auto test = [tests, i, path, due] {
            const QByteArray marker = NativePath::encode(path + QLatin1Char('/') + ignoreMarker);
            struct statx info {};
            const bool found = FileProbe::statx(AT_FDCWD, marker.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                                STATX_TYPE, &info) == 0;
            pendingMarkerTests().end(path, due);
            const std::lock_guard lock(tests->mutex);
            tests->marked[std::size_t(i)] = found;
            --tests->unanswered;
            tests->answered.notify_all();
        };
        if (!runOnOwnThread(test))
            test();
    }
    QList<GoogleDriveDesktopFolder> found;
    {
        // Past `due` the tests still running count as stuck (and later discoveries skip them).
        const std::chrono::system_clock::time_point limit{std::chrono::milliseconds(due + 1)};
        std::unique_lock lock(tests->mutex);
        tests->answered.wait_until(lock, limit, [&] { return tests->unanswered == 0; });
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (!tests->marked[std::size_t(i)])
                found << GoogleDriveDesktopFolder(paths.at(i));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const GoogleDriveDesktopFolder &a, const GoogleDriveDesktopFolder &b) {
        return Collation::localizedStandardCompare(a.accountEmail(), b.accountEmail()) < 0;
    });
    return found;
}

QCoro::Task<QList<GoogleDriveDesktopFolder>> GoogleDriveDesktopFolder::discover()
{
    return runBlocking<QList<GoogleDriveDesktopFolder>>(&GoogleDriveDesktopFolder::discoverAll, BlockingThread::own);
}

QUrl GoogleDriveDesktopFolder::installerURL()
{
    static const QUrl url = [] {
        QUrl page = AppInfo::websiteURL();
        page.setPath(QStringLiteral("/help/google-drive-for-desktop"));
        return page;
    }();
    return url;
}
