/*
 * Watches files in a cloud-synced folder until a sync application has dropped or fetched their
 * content. waitUntilEvicted repeats hasLocalContent, which tests the item itself and then walks
 * below it through anyFileBelow, doubling its pause between looks. downloadAndWait gathers its
 * list once with filesToDownload, requests those files together, then polls them one after another
 * at a fixed pause. Disk access runs inside runBlocking lambdas that capture copies of their
 * inputs, while cancellation, the deadline and the sleeps are handled in the coroutines between
 * those lambdas. Cancellation, timeouts and failed downloads reach the caller as exceptions.
 */
#include "services/gdrive/CloudContentWaits.h"

#include "platform/CloudItemProvider.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/gdrive/BlockingWork.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/local/DirectoryWalker.h"

#include <QCoroTimer>

#include <cstring>

#include <sys/stat.h>

namespace {

using CloudItemProvider::DownloadingStatus;

// Thrown out of the walk's callback to end it early. anyFileBelow catches it on the spot and reads
// the reason from its two flags, so it carries no data.
struct StopWalk
{
};

RemoteError cancelledError()
{
    return RemoteError(QStringLiteral("The wait for Google Drive for desktop was cancelled."), ErrorKind::cancelled);
}

QString lastComponent(const QString &path)
{
    return PathText::lastComponent(path);
}

QByteArray childPath(const QByteArray &folder, std::string_view relative)
{
    return folder + '/' + QByteArray(relative.data(), qsizetype(relative.size()));
}

bool holdsContent(const QByteArray &path, std::string_view name)
{
    struct stat info;
    // lstat looks at a link itself, so a link fails the regular-file test even when its target
    // holds content. Empty files don't count either, as they have no content to drop.
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Only the file's own name counts: a visible file in a hidden folder holds content.
    return !name.starts_with('.') && info.st_size > 0 && !CloudItemProvider::isDataless(path);
}

void throwIfCancelled(const CloudContentWaits::CancelFlag &cancelled)
{
    // An empty CancelFlag counts as not cancelled here.
    if (cancelled && cancelled->load())
        throw cancelledError();
}

}

CloudContentWaits::PollClock CloudContentWaits::PollClock::steady()
{
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds interval) -> QCoro::Task<> { co_await QCoro::sleepFor(interval); }};
}

std::optional<bool> CloudContentWaits::hasLocalContent(const QByteArray &path, const std::atomic_bool &cancelled)
{
    // The item may itself be a file, so it is tested before the walk. Its name is cut from the
    // path because holdsContent rejects names by their leading dot: "/d/.x" gives ".x", and a path
    // without a slash is taken whole.
    const int slash = path.lastIndexOf('/');
    const QByteArray ownName = slash >= 0 ? path.mid(slash + 1) : path;
    if (holdsContent(path, std::string_view(ownName.constData(), size_t(ownName.size()))))
        return true;
    return anyFileBelow(path, cancelled, [&](const QByteArray &file, std::string_view name) {
        return holdsContent(file, name);
    });
}

std::optional<bool> CloudContentWaits::anyFileBelow(const QByteArray &folder, const std::atomic_bool &cancelled,
                                                    const std::function<bool(const QByteArray &, std::string_view)> &test)
{
    bool found = false;
    bool interrupted = false;
    try {
        DirectoryWalker::walk(folder.toStdString(), true, [&](const DirectoryWalker::Entry &entry) {
            // The flag is read at each entry, so a large tree stops soon after cancellation. It
            // comes before the test, which may touch the disk.
            if (cancelled.load()) {
                interrupted = true;
                throw StopWalk{};
            }
            if (!entry.isDirectory && !entry.isSymlink && test(childPath(folder, entry.relativePath), entry.name)) {
                found = true;
                throw StopWalk{};
            }
        });
    } catch (const StopWalk &) {
    }
    // An interrupted walk must not return false, since waitUntilEvicted would take that as proof
    // that the content is gone and finish successfully.
    if (interrupted)
        return std::nullopt;
    return found;
}

QList<QByteArray> CloudContentWaits::filesToDownload(const QByteArray &path)
{
    struct stat info;
    const bool isFolder = ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    QList<QByteArray> files;
    if (!isFolder) {
        // A single file is listed only if it exists and is not downloaded. A missing path ends up
        // here too and gives an empty list rather than an error.
        if (::stat(path.constData(), &info) == 0
            && CloudItemProvider::values(path).downloadingStatus == DownloadingStatus::notDownloaded)
            files << path;
        return files;
    }
    DirectoryWalker::walk(path.toStdString(), true, [&](const DirectoryWalker::Entry &entry) {
        // Entries the walker reports with an error are passed over, so one unreadable item doesn't
        // keep the others from being listed.
        if (entry.isDirectory || entry.error != 0)
            return;
        const QByteArray file = childPath(path, entry.relativePath);
        if (CloudItemProvider::values(file).downloadingStatus == DownloadingStatus::notDownloaded)
            files << file;
    });
    return files;
}

QCoro::Task<> CloudContentWaits::waitUntilEvicted(QString path, CancelFlag cancelled, PollClock clock)
{
    const QByteArray native = NativePath::encode(path);
    // The deadline is fixed before the first look, so time spent walking counts towards it as well
    // as the sleeps.
    const auto deadline = clock.now() + evictionDeadline;
    std::chrono::milliseconds interval = firstEvictionInterval;
    for (;;) {
        const CancelFlag flag = cancelled;
        auto looking = runBlocking<std::optional<bool>>([native, flag] { return hasLocalContent(native, *flag); });
        const std::optional<bool> holding = co_await std::move(looking);
        if (!holding)
            throw cancelledError();
        if (!*holding)
            co_return;
        throwIfCancelled(cancelled);
        // Checked after a look that still found content, so content that goes during the last
        // sleep still counts as success. With instant looks at 0, 0.25, 0.75, 1.75 and 3.75
        // seconds and then 2 seconds apart, the one at 59.75 goes on and the one at 61.75 fails.
        if (clock.now() >= deadline)
            throw GoogleDriveError::removeDownloadTimedOut(lastComponent(path));
        co_await clock.sleep(interval);
        throwIfCancelled(cancelled);
        // Doubles from 250 to 500, 1000 and 2000 ms; the next 4000 is held at 2000.
        interval = std::min(interval * 2, longestEvictionInterval);
    }
}

QCoro::Task<> CloudContentWaits::downloadAndWait(QString path, CancelFlag cancelled, PollClock clock,
                                                 std::function<bool()> isAppRunning)
{
    const QByteArray native = NativePath::encode(path);
    auto collecting = runBlocking<QList<QByteArray>>([native] { return filesToDownload(native); });
    const QList<QByteArray> files = co_await std::move(collecting);
    if (files.isEmpty())
        co_return;
    if (!isAppRunning())
        throw GoogleDriveError::desktopAppNotRunning(lastComponent(path));
    // The requests are made together before the first wait, so later files can progress while an
    // earlier one is being watched.
    auto requesting = runBlocking<void>([files] {
        for (const QByteArray &file : files)
            CloudItemProvider::startDownloading(file);
    });
    co_await std::move(requesting);
    for (const QByteArray &file : files) {
        const QString name = lastComponent(NativePath::decode(file));
        // There is no deadline here: the loop ends when the file's state changes, when it reports
        // an error, on cancellation, or when the application stops running.
        for (;;) {
            throwIfCancelled(cancelled);
            if (!isAppRunning())
                throw GoogleDriveError::desktopAppNotRunning(name);
            auto reading = runBlocking<CloudItemProvider::Values>([file] {
                struct stat info;
                // A file that vanished while waiting ends the wait with its system error. errno is
                // saved first because the calls that build the message may change it.
                if (::lstat(file.constData(), &info) != 0) {
                    const int code = errno;
                    throw AppError(QString::fromLocal8Bit(std::strerror(code)), AppError::kindForErrno(code));
                }
                return CloudItemProvider::values(file);
            });
            const CloudItemProvider::Values values = co_await std::move(reading);
            // The error is looked at before the state, because a failed download can still read as
            // not downloaded and would otherwise be polled again.
            if (values.downloadingError)
                throw RemoteError(*values.downloadingError);
            if (values.downloadingStatus != DownloadingStatus::notDownloaded)
                break;
            co_await clock.sleep(downloadInterval);
        }
    }
}
