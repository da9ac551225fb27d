#include "services/remote/RemoteTransfers.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/ReleaseOnWorker.h"
#include "services/local/FileCopier.h"
#include "services/local/FoundFolder.h"
#include "services/local/LocalReplace.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/remote/LocalUploadTree.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteFolderSizeCalculator.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/SharedOutcome.h"
#include "services/remote/StagedReplace.h"
#include "services/transfers/PasteEngine.h"
#include "services/transfers/ToastCenter.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

RemoteTransfers::RemoteTransfers(std::shared_ptr<RemoteBackend> backend,
                                 std::shared_ptr<RemoteFolderSizeCalculator> sizes)
    : m_backend(std::move(backend))
    , m_sizes(sizes ? std::move(sizes)
                    : std::make_shared<RemoteFolderSizeCalculator>(m_backend->connectionId(),
                                                                   RemoteFolderSizeStore::shared()))
{
}

std::shared_ptr<RemoteTransfers> RemoteTransfers::create(std::shared_ptr<RemoteBackend> backend,
                                                         std::shared_ptr<RemoteFolderSizeCalculator> sizes)
{
    return std::make_shared<RemoteTransfers>(std::move(backend), std::move(sizes));
}

void RemoteTransfers::forgetSize(const RemoteFileItem &item) const
{
    if (item.isDirectory)
        m_sizes->forget(item.path);
}

std::optional<qint64> RemoteTransfers::uploadTotalSize(const QList<LocalUploadSource> &sources)
{
    qint64 total = 0;
    for (const LocalUploadSource &source : sources) {
        if (!source.isRegularFile)
            return std::nullopt;
        total += source.size;
    }
    return total >= 1 ? std::optional<qint64>(total) : std::nullopt;
}

QString RemoteTransfers::uploadCompletionText(int count)
{
    return count == 1 ? QStringLiteral("Uploaded 1 item") : QStringLiteral("Uploaded %1 items").arg(count);
}

void RemoteTransfers::applyProgress(const QUuid &toastId, const std::optional<QString> &title, qint64 value,
                                    std::optional<qint64> total)
{
    ToastCenter::shared().updateOperation(toastId, [&](ToastProgress &progress) {
        if (title)
            progress.title = *title;
        progress.total = total;
        progress.completed = std::max(progress.completed, total ? std::min(value, *total) : value);
    });
}

// ---- uploads

namespace {

QString uploadTitle(const LocalUploadSource &source)
{
    return QStringLiteral("Uploading \"") + NativePath::displayText(source.name) + QLatin1Char('"');
}

// What the listing shows for an upload until the next listing replaces it.
RemoteFileItem uploadPlaceholder(const QString &remotePath, const LocalUploadSource &local)
{
    RemoteFileItem item;
    item.id = remotePath;
    item.path = remotePath;
    item.name = PathText::lastComponent(remotePath);
    item.isDirectory = local.isFolder;
    item.isHidden = item.name.startsWith(QLatin1Char('.'));
    item.size = local.size;
    item.modifiedDate = local.modified;
    return item;
}

// The items of an upload that were never sent whole, by name.
QStringList unsentNames(const QList<LocalUploadSource> &unsent)
{
    QStringList names;
    for (const LocalUploadSource &source : unsent)
        names.append(source.name);
    return names;
}

// A copy that ended as stopped though nobody stopped it: the connection
// went, and with it every copy it still ran or kept waiting. Said so, since
// "stopped" would have the user believe someone had asked for it.
std::optional<RemoteError> lostConnectionOf(const AppError &error, const RemoteBackend &backend)
{
    if (error.kind() != ErrorKind::cancelled || backend.hasEnded() || backend.isConnected())
        return std::nullopt;
    return RemoteError(QStringLiteral("The connection to \u201C") + backend.displayName() + QStringLiteral("\u201D was lost."),
                       ErrorKind::disconnected);
}

using ListingOutcome = SharedOutcome<QList<RemoteFileItem>>;

QCoro::Task<> tellWhenSettled(std::shared_ptr<ListingOutcome> outcome, std::shared_ptr<RemoteCancellation> settled)
{
    try {
        co_await outcome->wait();
    } catch (...) {
        // The waiter reads the failure itself.
    }
    settled->cancel();
}

// The folder as the server lists it, hidden items too. Part of an upload, so
// it ends with the upload's session as the copies do: a Disconnect or a quit
// does not wait for a listing a slow or refusing server keeps retrying.
QCoro::Task<QList<RemoteFileItem>> listWithinSession(std::shared_ptr<RemoteBackend> backend, QString folder)
{
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    QCoro::Task<QList<RemoteFileItem>> listing = backend->listDirectory(folder, true);
    const std::shared_ptr<ListingOutcome> outcome = ListingOutcome::start(std::move(listing), backend);
    const auto settled = std::make_shared<RemoteCancellation>();
    const std::shared_ptr<RemoteCancellation> woken = RemoteCancellation::either(stop, settled);
    startDetached(tellWhenSettled(outcome, settled), QStringLiteral("Waiting for the folder listing of an upload"));
    if (!woken->isCancelled())
        co_await qCoro(woken.get(), &RemoteCancellation::cancelled);
    if (!outcome->isSettled())
        throw RemoteError(QStringLiteral("The upload was cancelled."), ErrorKind::cancelled);
    std::optional<QList<RemoteFileItem>> items = co_await outcome->wait();
    co_return QList<RemoteFileItem>(*items);
}

}

std::optional<RemoteFileItem> RemoteTransfers::itemMet(const QString &remoteName, bool isFolder,
                                                     const QList<RemoteFileItem> &contents, const RemoteBackend &backend)
{
    std::optional<RemoteFileItem> otherKind;
    for (const RemoteFileItem &item : contents) {
        if (item.name != remoteName)
            continue;
        if (item.isDirectory == isFolder)
            return item;
        if (!otherKind && !backend.fileAndFolderShareNames())
            otherKind = item;
    }
    return otherKind;
}

QCoro::Task<int> RemoteTransfers::upload(QList<QUrl> urls, QString folder, QList<RemoteFileItem> listed,
                                         bool replaceExisting, UploadListener listener, AnsweredTrees answered)
{
    // The trees the user answered on may hold a hundred thousand entries each.
    const ReleasedOnWorker released(answered);
    if (urls.isEmpty())
        co_return 0;
    const std::shared_ptr<RemoteTransfers> self = shared_from_this();
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    // Until the end of its cleanup: the session's end waits for what a stopped upload removes.
    const RemoteBackend::TransferHold hold = backend->holdForTransfer();
    // One look at every item, on a worker: the local side may be a slow or dead mount.
    QFuture<QList<LocalUploadSource>> probing = QtConcurrent::run(&LocalUploadSource::probeAll, urls);
    const QList<LocalUploadSource> sources = co_await probing;
    QStringList localNames;
    for (const LocalUploadSource &source : sources) {
        // An item gone since it was copied is told by its name before anything is sent.
        if (!source.exists)
            throw RemoteError(FileCopier::copyErrorText(source.error, NativePath::displayText(source.name)),
                              AppError::kindForErrno(source.error));
        localNames.append(source.name);
    }
    const auto remoteName = [backend](const QString &name) { return backend->uploadName(name); };
    if (const std::optional<LocalUploadTree::Clash> clash = LocalUploadTree::firstClash(localNames, remoteName))
        throw LocalUploadTree::clashError(*clash);
    // What each item meets, by the caller's lookup: the item it replaces or
    // overwrites. An item it found nothing for goes only where nothing is:
    // the server is asked, once, before anything is written, since the
    // lookup may be older than another client's write of that name.
    QList<std::optional<RemoteFileItem>> met;
    bool anyUnmet = false;
    for (const LocalUploadSource &source : sources) {
        met.append(itemMet(backend->uploadName(source.name), source.isFolder, listed, *backend));
        anyUnmet = anyUnmet || !met.last();
    }
    if (anyUnmet) {
        QList<RemoteFileItem> present;
        try {
            present = co_await listWithinSession(backend, folder);
        } catch (const AppError &error) {
            if (const std::optional<RemoteError> lost = lostConnectionOf(error, *backend))
                throw *lost;
            throw;
        }
        for (qsizetype index = 0; index < sources.size(); ++index) {
            const QString name = backend->uploadName(sources.at(index).name);
            if (!met.at(index) && itemMet(name, sources.at(index).isFolder, present, *backend))
                throw RemoteError(QStringLiteral("The name \u201C") + NativePath::displayText(name)
                                      + QStringLiteral("\u201D is already taken."),
                                  ErrorKind::exists);
        }
    }
    const std::optional<qint64> measured = uploadTotalSize(sources);
    const bool byteBar = RemoteCapability::has(backend->capabilities(), RemoteCapability::uploadProgress) && measured;
    const std::optional<qint64> total = byteBar ? measured : std::nullopt;
    const QUuid toastId = ToastCenter::shared().begin(uploadTitle(sources.first()),
                                                      byteBar ? ToastProgress::Indicator::bar
                                                              : ToastProgress::Indicator::spinner,
                                                      ToastCenter::transferRevealDelay);
    qint64 uploaded = 0;
    qsizetype index = 0;
    // Whether the item under way replaces another: what it sent is settled as that replace's.
    bool replacing = false;
    try {
        for (; index < sources.size(); ++index) {
            const LocalUploadSource &source = sources.at(index);
            applyProgress(toastId, uploadTitle(source), uploaded, total);
            const QString remotePath = PathText::child(folder, backend->uploadName(source.name));
            const RemoteFileItem placeholder = uploadPlaceholder(remotePath, source);
            const std::optional<RemoteFileItem> &existing = met.at(index);
            // A folder copied onto an existing item would land inside it, and
            // a file onto a link or a shortcut would be written through it or
            // beside it: the old item is replaced as itself, and only when the
            // user chose to replace it. A file onto a file is the backend's own
            // overwrite.
            std::optional<RemoteFileItem> replaced;
            std::optional<ReplaceSteps::ItemShape> answeredTree;
            if (existing && (existing->isDirectory || placeholder.isDirectory || existing->isSymlink)) {
                if (!replaceExisting)
                    throw RemoteError(QStringLiteral("\"%1\" already exists in this location.").arg(existing->name),
                                      ErrorKind::exists);
                replaced = *existing;
                if (const auto tree = answered.constFind(existing->path); existing->isDirectory && tree != answered.cend())
                    answeredTree = *tree;
            }
            replacing = replaced.has_value();
            const bool listedBefore = existing.has_value();
            if (!listedBefore && listener.started)
                listener.started(placeholder);
            RemoteBackend::ProgressCallback progress;
            if (byteBar) {
                const qint64 before = uploaded;
                progress = [toastId, before, total](qint64 sent, qint64) {
                    QMetaObject::invokeMethod(&ToastCenter::shared(), [toastId, before, sent, total] {
                        applyProgress(toastId, std::nullopt, before + sent, total);
                    });
                };
            }
            try {
                // The URL of the exact bytes, however the caller spelled it.
                const QUrl url = NativePath::fileUrl(source.path);
                co_await uploadItem(url, remotePath, replaced, progress, answeredTree);
            } catch (...) {
                if (!listedBefore && listener.failed)
                    listener.failed(remotePath);
                throw;
            }
            uploaded += placeholder.size;
            applyProgress(toastId, std::nullopt, uploaded, total);
        }
    } catch (const AppError &caught) {
        const std::optional<RemoteError> lost = lostConnectionOf(caught, *backend);
        const AppError &error = lost ? *lost : caught;
        // Of several items, the user is told which ones never reached the
        // server: the one that failed or was stopped, and those after it.
        const qsizetype unsentFrom = std::min(index + (replacing ? 1 : 0), sources.size());
        const QStringList unsent = sources.size() > 1 && unsentFrom < sources.size() ? unsentNames(sources.mid(unsentFrom))
                                                                                    : QStringList();
        if (unsent.isEmpty()) {
            ToastCenter::shared().finish(toastId);
            if (lost)
                throw *lost;
            throw;
        }
        const bool stopped = error.kind() == ErrorKind::cancelled;
        ToastCenter::shared().finish(toastId, stopped ? std::optional(QStringLiteral("Upload stopped: ")
                                                                      + LocalUploadTree::unsentText(unsent))
                                                      : std::nullopt);
        throw LocalUploadTree::unsentError(error, unsent);
    } catch (...) {
        ToastCenter::shared().finish(toastId);
        throw;
    }
    const int count = int(urls.size());
    ToastCenter::shared().finish(toastId, uploadCompletionText(count));
    LOG_INFO(QStringLiteral("Uploaded %1 item(s)").arg(count));
    co_return count;
}

QCoro::Task<> RemoteTransfers::uploadItem(QUrl localUrl, QString remotePath, std::optional<RemoteFileItem> replaced,
                                          RemoteBackend::ProgressCallback progress,
                                          std::optional<ReplaceSteps::ItemShape> answered)
{
    const std::shared_ptr<RemoteTransfers> self = shared_from_this();
    // A replace of this item that an outage left half done ends first: its
    // retry must never act after this newer copy.
    const QString changed = replaced ? replaced->path : remotePath;
    const bool settledReplace = co_await ReplaceRecovery::settleBefore(m_backend, changed) == ReplaceRecovery::aReplace;
    if (settledReplace && !replaced && !m_backend->fileAndFolderShareNames()) {
        // That replace may have put its old item back under the name, which
        // this copy was not told to replace.
        const QString folder = PathText::parent(remotePath);
        const QList<RemoteFileItem> present = co_await m_backend->listDirectory(folder, true);
        if (std::any_of(present.cbegin(), present.cend(), [&](const RemoteFileItem &item) { return item.path == remotePath; })) {
            const QString name = NativePath::displayText(PathText::lastComponent(remotePath));
            throw RemoteError(QStringLiteral("“") + name + QStringLiteral("” wasn’t copied to “")
                                  + NativePath::displayText(folder) + QStringLiteral("”: finishing an earlier replace of it put the old “")
                                  + name + QStringLiteral("” back. Copy it again to replace it."),
                              ErrorKind::exists);
        }
    }
    if (!replaced) {
        co_await m_backend->upload(localUrl, remotePath, std::move(progress));
        co_return;
    }
    LOG_INFO(QStringLiteral("Replacing ") + NativePath::displayText(replaced->path) + QStringLiteral(" through a staged copy"));
    if (RemoteCapability::has(m_backend->capabilities(), RemoteCapability::rename))
        co_await StagedReplace::beside(m_backend, localUrl, *replaced, std::move(progress), std::move(answered));
    else
        co_await StagedReplace::inPlace(m_backend, localUrl, *replaced, std::move(progress), std::move(answered));
    forgetSize(*replaced);
}

// ---- downloads into a local folder

namespace {

// Runs a disk step on a worker thread and throws its failure here.
QCoro::Task<> onWorker(std::function<void()> step)
{
    QFuture<std::exception_ptr> running = QtConcurrent::run([step] {
        try {
            step();
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr failure = co_await running;
    if (failure)
        std::rethrow_exception(failure);
}

// Throws where what lies under a download's hidden name is not what its
// copy wrote there, counted: the item is not whole and must not take the name.
void throwIfNotAllThere(const RemoteBackend::Written &written, const LocalDownloadTarget::Files &found,
                        const QString &destination, bool replacesExisting)
{
    if (found == written)
        return;
    const QLocale locale;
    const auto files = [&locale](qint64 count, qint64 bytes) {
        return (count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count)) + QStringLiteral(" (")
            + locale.formattedDataSize(bytes) + u')';
    };
    const QString name = NativePath::displayText(PathText::lastComponent(destination));
    throw RemoteError(QStringLiteral("\u201C%1\u201D wasn\u2019t downloaded whole: its copy wrote %2, but %3 are where "
                                     "it wrote them, as something else moved, removed or added files there meanwhile. %4")
                          .arg(name, files(written.files, written.bytes), files(found.files, found.bytes),
                               replacesExisting ? QStringLiteral("The earlier \u201C%1\u201D was kept.").arg(name)
                                                : QStringLiteral("Nothing was put in its place.")));
}

// A download the local folder refused names the item and the folder, as a
// local paste does, never the hidden name it was written under nor the
// remote item. Blocks on the file system; returns when the folder is fine.
void throwIfFolderRefuses(int held, const QString &destination)
{
    const QString folder = PathText::parent(destination);
    // The folder held, wherever it is now: one renamed meanwhile is fine.
    const QByteArray encoded = NativePath::encode(LocalDownloadTarget::heldPath(held, QStringLiteral(".")));
    int code = 0;
    struct stat info;
    if (::fstat(held, &info) != 0)
        code = errno;
    else if (info.st_nlink == 0 || !S_ISDIR(info.st_mode))
        code = ENOENT;
    else if (::access(encoded.constData(), W_OK) != 0)
        code = errno;
    if (code != 0)
        throw FileCopier::destinationError(code, destination, folder);
}

// Stopping wakes a waiting poller at once: nothing of it outlives its
// download by a poll interval.
struct PollStop
{
    bool stopped = false;
    QPointer<QTimer> waiting;

    void stop()
    {
        stopped = true;
        if (waiting)
            waiting->start(0);
    }
};
using StopFlag = std::shared_ptr<PollStop>;

// Reports the size of what has arrived at path every interval until stopped.
QCoro::Task<> pollLocalItemSize(QString path, std::function<void(qint64)> report, StopFlag stop)
{
    while (!stop->stopped) {
        QTimer timer;
        timer.setSingleShot(true);
        stop->waiting = &timer;
        timer.start(RemoteTransfers::downloadPollInterval);
        auto interval = qCoro(timer);
        co_await interval.waitForTimeout();
        stop->waiting = nullptr;
        if (stop->stopped)
            co_return;
        QFuture<qint64> measuring = QtConcurrent::run([path] { return LocalDownloadTarget::itemSize(path); });
        const qint64 size = co_await measuring;
        if (stop->stopped)
            co_return;
        report(size);
    }
}

}

QList<RemoteTransfers::DownloadJob> RemoteTransfers::planDownloadJobs(const QStringList &remotePaths,
                                                                      const QString &localFolder, bool overwrite,
                                                                      const std::optional<LocalReplace::AnsweredItems> &answered)
{
    QList<DownloadJob> jobs;
    for (const QString &remotePath : remotePaths) {
        // The name comes from a server or from another program's drag payload:
        // it must name one item inside the folder, never the folder or its parent.
        const QString name = PathText::lastComponent(remotePath);
        if (!PathText::isPlainName(name))
            throw RemoteError(QStringLiteral("\"%1\" cannot be copied here: its name is not a valid file name.")
                                  .arg(QString(remotePath).replace(QChar(0), QLatin1Char('?'))));
        // A hidden name of the download's own, made for it: a settle after a
        // kill may remove what is under it, and no earlier item is ever
        // written into.
        DownloadJob job{remotePath, name, PathText::child(localFolder, name),
                        PathText::child(localFolder, LocalDownloadTarget::scratchName(name))};
        if (FileCopier::exists(job.destination)) {
            // An answer holds for the items it named, as they were then.
            if (!overwrite || (answered && !answered->contains(name)))
                continue;
            job.replacesExisting = true;
            if (answered)
                job.answered = answered->value(name);
        }
        jobs.append(job);
    }
    return jobs;
}

QString RemoteTransfers::downloadToastTitle(const QList<DownloadJob> &jobs)
{
    return jobs.size() == 1 ? QStringLiteral("Downloading \"%1\"").arg(jobs.first().name)
                            : QStringLiteral("Downloading %1 items").arg(jobs.size());
}

QString RemoteTransfers::downloadCompletionText(int count)
{
    return count == 1 ? QStringLiteral("Downloaded 1 item") : QStringLiteral("Downloaded %1 items").arg(count);
}

QCoro::Task<QStringList> RemoteTransfers::copyToLocalFolder(QStringList remotePaths, QString localFolder,
                                                            bool overwrite, QList<RemoteFileItem> listed,
                                                            std::optional<LocalReplace::AnsweredItems> answered)
{
    const std::shared_ptr<RemoteTransfers> self = shared_from_this();
    QList<DownloadJob> jobs;
    QCoro::Task<> planning = onWorker([&jobs, remotePaths, localFolder, overwrite, &answered] {
        jobs = planDownloadJobs(remotePaths, localFolder, overwrite, answered);
    });
    co_await std::move(planning);
    if (jobs.isEmpty())
        co_return QStringList();
    const QUuid toastId = ToastCenter::shared().begin(QStringLiteral("Preparing to download…"),
                                                      ToastProgress::Indicator::bar, ToastCenter::transferRevealDelay);
    QStringList names;
    try {
        names = co_await runDownloadJobs(jobs, toastId, listed);
    } catch (...) {
        ToastCenter::shared().finish(toastId);
        throw;
    }
    ToastCenter::shared().finish(toastId, downloadCompletionText(int(names.size())));
    LOG_INFO(QStringLiteral("Downloaded %1 item(s)").arg(names.size()));
    co_return names;
}

QCoro::Task<QList<qint64>> RemoteTransfers::expectedDownloadSizes(QList<DownloadJob> jobs,
                                                                   QList<RemoteFileItem> listed)
{
    const std::shared_ptr<RemoteTransfers> self = shared_from_this();
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const std::shared_ptr<RemoteFolderSizeCalculator> sizes = m_sizes;
    const bool measurable = RemoteCapability::has(backend->capabilities(), RemoteCapability::folderSizes);
    // A path the backend marked as a folder's (downloadPath) means the folder
    // row; otherwise a file of that path comes before a folder of it.
    const auto entryOf = [](const QList<RemoteFileItem> &items, const QString &path) -> const RemoteFileItem * {
        const QString wanted = PathText::withoutTrailingSlashes(path);
        const bool folderOnly = path.size() > 1 && path.endsWith(QLatin1Char('/'));
        const RemoteFileItem *found = nullptr;
        for (const RemoteFileItem &entry : items) {
            if (PathText::withoutTrailingSlashes(entry.path) != wanted || (folderOnly && !entry.isDirectory))
                continue;
            if (!found || (found->isDirectory && !entry.isDirectory))
                found = &entry;
        }
        return found;
    };

    // Files take the size their folder's listing gives: the caller's, else
    // one listing per folder for all its files. A file is never measured on
    // its own, which on some servers is a command per file.
    QList<qint64> expected(jobs.size(), 0);
    QList<qsizetype> folders;
    QStringList unlistedParents;
    QHash<QString, QList<qsizetype>> unlisted;
    for (qsizetype index = 0; index < jobs.size(); ++index) {
        const QString &path = jobs.at(index).remotePath;
        if (const RemoteFileItem *item = entryOf(listed, path)) {
            if (item->isDirectory)
                folders.append(index);
            else
                expected[index] = item->size;
            continue;
        }
        const QString parent = PathText::parent(path);
        if (!unlisted.contains(parent))
            unlistedParents.append(parent);
        unlisted[parent].append(index);
    }
    for (const QString &parent : std::as_const(unlistedParents)) {
        QList<RemoteFileItem> children;
        try {
            children = co_await backend->listDirectory(parent, true);
        } catch (...) {
            // A size that cannot be learnt counts 0: the bar just shows less.
        }
        for (const qsizetype index : unlisted.value(parent)) {
            const RemoteFileItem *item = entryOf(children, jobs.at(index).remotePath);
            if (item && item->isDirectory)
                folders.append(index);
            else if (item)
                expected[index] = item->size;
        }
    }
    if (!measurable)
        co_return expected;
    std::sort(folders.begin(), folders.end());
    for (const qsizetype index : std::as_const(folders)) {
        try {
            const QString folder = PathText::withoutTrailingSlashes(jobs.at(index).remotePath);
            const std::optional<qint64> measured = co_await sizes->calculateSize(folder, backend);
            expected[index] = measured.value_or(0);
        } catch (...) {
            // A size that cannot be measured counts 0 too.
        }
    }
    co_return expected;
}

QCoro::Task<QStringList> RemoteTransfers::runDownloadJobs(QList<DownloadJob> jobs, QUuid toastId,
                                                          QList<RemoteFileItem> listed)
{
    if (jobs.isEmpty())
        co_return QStringList();
    const std::shared_ptr<RemoteTransfers> self = shared_from_this();
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    // Until the end of its cleanup: the session's end (quitting among them)
    // waits until a stopped download removed what arrived of it.
    const RemoteBackend::TransferHold hold = backend->holdForTransfer();
    const QList<qint64> expected = co_await expectedDownloadSizes(jobs, std::move(listed));
    qint64 sum = 0;
    for (const qint64 size : expected)
        sum += size;
    const std::optional<qint64> total = sum >= 1 ? std::optional<qint64>(sum) : std::nullopt;
    applyProgress(toastId, downloadToastTitle(jobs), 0, total);
    const bool reportsBytes = RemoteCapability::has(backend->capabilities(), RemoteCapability::downloadProgress);

    // One record for every item the download writes under a hidden name,
    // new or replacing, on the disk before the first item arrives: a kill
    // leaves nothing a start doesn't remove.
    QList<LocalReplace::Command::Planned> replacing;
    for (const DownloadJob &job : std::as_const(jobs)) {
        if (job.writeTarget != job.destination)
            replacing.append({job.destination, job.writeTarget, job.answered, !job.replacesExisting});
    }
    std::shared_ptr<LocalReplace::Command> command;
    if (!replacing.isEmpty()) {
        QCoro::Task<> beginning = onWorker([replacing, &command] {
            command = LocalReplace::Command::begin(replacing, LocalReplace::Command::Road::download);
        });
        co_await std::move(beginning);
        for (const auto &[path, settled] : command->settledBefore())
            PasteEngine::tellReplaced(path, settled);
    }
    // The folder every item is written in, the command's, held open from here on.
    const int held = command ? command->folder().descriptor() : -1;
    const auto end = [command]() -> QCoro::Task<> {
        if (command) {
            QCoro::Task<> ending = onWorker([command] { command->end(); });
            co_await std::move(ending);
        }
    };

    QStringList names;
    qint64 bytesBefore = 0;
    std::exception_ptr stopped;
    for (qsizetype index = 0; index < jobs.size() && !stopped; ++index) {
        try {
            const DownloadJob &job = jobs.at(index);
            const qint64 share = expected.at(index);
            const bool staged = job.writeTarget != job.destination;
            const auto report = [toastId, bytesBefore, share, total](qint64 arrived) {
                QMetaObject::invokeMethod(&ToastCenter::shared(), [toastId, bytesBefore, share, arrived, total] {
                    applyProgress(toastId, std::nullopt, bytesBefore + std::min(arrived, share), total);
                });
            };
            // Of the item it replaces, only what still reads as the user answered
            // on it goes once it is in, however long the items before it took;
            // with no question asked, as it read when its download began. What
            // changes meanwhile is kept.
            std::optional<LocalReplace::Answered> answered = job.answered;
            if (staged && job.replacesExisting && !answered) {
                const QString destination = job.destination;
                QCoro::Task<> reading = onWorker([destination, &answered] { answered = LocalReplace::read(destination); });
                co_await std::move(reading);
            }
            // Every folder and file of the item is written below its hidden
            // name in the folder held: a rename of the folder meanwhile
            // changes nothing of where it all goes, and nothing is made again
            // by the folder's old path.
            const QString scratch = PathText::lastComponent(job.writeTarget);
            const QString writeTarget = staged ? LocalDownloadTarget::heldPath(held, scratch) : job.writeTarget;
            const StopFlag stop = std::make_shared<PollStop>();
            RemoteBackend::ProgressCallback progress;
            // The poller runs beside the download and is awaited after it: no
            // measurement outlives its download (nor the program, at its end).
            std::optional<QCoro::Task<>> polling;
            if (reportsBytes)
                progress = [report](qint64 arrived, qint64) { report(arrived); };
            else
                polling.emplace(pollLocalItemSize(writeTarget, report, stop));
            // The exact bytes of the path: a name need not be UTF-8.
            const QUrl writeUrl = NativePath::fileUrl(writeTarget);
            std::exception_ptr failure;
            std::optional<RemoteBackend::Written> written;
            try {
                written = co_await backend->downloadCounted(job.remotePath, writeUrl, progress);
            } catch (...) {
                failure = std::current_exception();
            }
            stop->stop();
            if (polling) {
                try {
                    co_await std::move(*polling);
                } catch (...) {
                    LOG_WARN(QStringLiteral("Measuring a download failed: ") + currentErrorText());
                }
            }
            if (failure) {
                // What arrived under the temporary name goes; the earlier item was never touched.
                const QString leftover = job.writeTarget;
                const QString destination = job.destination;
                QCoro::Task<> removing = onWorker([leftover, destination, staged, command, held] {
                    if (staged) {
                        command->discard(leftover);
                        throwIfFolderRefuses(held, destination);
                    }
                });
                co_await std::move(removing);
                std::rethrow_exception(failure);
            }
            if (staged) {
                const QString destination = job.destination;
                const QString staging = job.writeTarget;
                const QString arrived = writeTarget;
                const bool replacesExisting = job.replacesExisting;
                LocalReplace::Outcome replaced;
                QCoro::Task<> placing = onWorker([destination, staging, arrived, written, replacesExisting, &answered,
                                                  &replaced, command] {
                    try {
                        // Only what the copy wrote, all of it, takes the name:
                        // files moved or removed from under the hidden name
                        // meanwhile would otherwise go in as the whole item.
                        if (written)
                            throwIfNotAllThere(*written, LocalDownloadTarget::filesIn(arrived), destination, replacesExisting);
                        // A new item takes a place that is still free, never one
                        // something else took while it arrived.
                        if (replacesExisting)
                            replaced = command->replace(destination, staging, answered.value_or(LocalReplace::Answered{}));
                        else
                            command->place(destination, staging);
                    } catch (...) {
                        command->discard(staging);
                        throw;
                    }
                });
                co_await std::move(placing);
                PasteEngine::tellReplaced(destination, replaced);
            }
            bytesBefore += share;
            applyProgress(toastId, std::nullopt, bytesBefore, total);
            names.append(job.name);
        } catch (...) {
            stopped = std::current_exception();
        }
    }
    QCoro::Task<> ending = end();
    co_await std::move(ending);
    if (stopped)
        std::rethrow_exception(stopped);
    co_return names;
}
