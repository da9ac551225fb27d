#include "services/transfers/PasteEngine.h"

#include "platform/AlertPresenter.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/ReleaseOnWorker.h"
#include "services/local/FileCopier.h"
#include "services/local/FileCopyPlan.h"
#include "services/local/FileOperationError.h"
#include "services/local/FileSizeCalculator.h"
#include "services/local/FolderSizeStore.h"
#include "services/local/FoundFolder.h"
#include "services/transfers/StoppedCopyError.h"
#include "services/transfers/ToastCenter.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>

namespace {

// A worker's answer: the value, or the failure to rethrow on the GUI thread.
template <typename T>
struct Outcome
{
    T value{};
    std::optional<FileOperationError> error;
};

// Not a coroutine: GCC 12 destroys temporaries twice when they sit in the
// same expression as a co_await, so callers keep the future in a local.
template <typename T, typename Work>
QFuture<Outcome<T>> offThread(Work work)
{
    return QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome<T> outcome;
        try {
            outcome.value = work();
        } catch (const FileOperationError &error) {
            outcome.error = error;
        }
        return outcome;
    });
}

template <typename T>
T valueOf(Outcome<T> outcome)
{
    if (outcome.error)
        throw *outcome.error;
    return std::move(outcome.value);
}

QString canonicalFolder(const QString &folder)
{
    FileCopier::checkpoint("look", NativePath::encode(folder));
    char *resolved = realpath(NativePath::encode(folder).constData(), nullptr);
    if (!resolved)
        return FolderSizeStore::folderKey(folder);
    const QString result = NativePath::decode(resolved);
    std::free(resolved);
    return result;
}

// The item's path with the links in its folders resolved, but not the item itself.
QString canonicalItem(const QString &path)
{
    const QString clean = FolderSizeStore::folderKey(path);
    if (clean == QLatin1String("/"))
        return clean;
    return PathText::child(canonicalFolder(PathText::parent(clean)), PathText::lastComponent(clean));
}

bool isInside(const QString &path, const QString &folder)
{
    return path.size() > folder.size() && path.startsWith(folder)
        && (folder == QLatin1String("/") || path.at(folder.size()) == QLatin1Char('/'));
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    return b > 0 && a > LLONG_MAX - b ? LLONG_MAX : a + b;
}

FileOperationError fileExistsError(const QString &path)
{
    return FileCopier::copyError(EEXIST, path);
}

// Ends a command's record on a worker: it touches the disk.
QCoro::Task<> endCommand(std::shared_ptr<LocalReplace::Command> command)
{
    if (!command)
        co_return;
    auto ending = offThread<bool>([command] {
        command->end();
        return true;
    });
    co_await ending;
    // This may be its last holder: the notes of a great many replaces take a while to free.
    releaseOnWorker(std::move(command));
}

// What a job's copy gives back to the GUI thread.
struct Copied
{
    bool isFolder = false;
    LocalReplace::Outcome replaced;
};

}

void PasteEngine::tellReplaced(const QString &destination, const LocalReplace::Outcome &outcome)
{
    if (outcome.keptPath.isEmpty()) {
        if (outcome.copyCut)
            startDetached(LocalReplace::tell(destination, outcome),
                          QStringLiteral("Tell of a replace cut while its copy was written"));
        return;
    }
    // What was kept lies beside the new item: their folder is told where it
    // is now, renamed or moved while the replace ran or not.
    const QString now = PathText::child(PathText::parent(outcome.keptPath), PathText::lastComponent(destination));
    startDetached(LocalReplace::tell(now, outcome), QStringLiteral("Tell what a replace kept of the old item"));
}

LocalReplace::Outcome PasteEngine::copyJob(const CopyJob &job, const FileCopyPlan &plan,
                                           const ByteProgressReporter::Report &report, LocalReplace::Command *command)
{
    // A command of its own where the caller has none.
    std::shared_ptr<LocalReplace::Command> own;
    if (!command) {
        own = LocalReplace::Command::begin({{job.destination, job.writeTarget, job.answered, !job.replacing}});
        command = own.get();
    }
    const auto ending = qScopeGuard([&own] {
        if (own)
            own->end();
    });
    const LocalReplace::FoundFolder &folder = command->folder();
    // Early answers spare a useless copy; the renames at the end are what guarantee them.
    const QString name = PathText::lastComponent(job.destination);
    if (!job.replacing && folder.status(name))
        throw fileExistsError(job.destination);
    if (folder.status(PathText::lastComponent(job.writeTarget)))
        throw fileExistsError(job.writeTarget);
    // With no answer to go by, "old" is the item as the job begins: what
    // another program writes into it during the copy is kept.
    const LocalReplace::Answered old = !job.replacing ? LocalReplace::Answered{}
        : job.answered                                ? *job.answered
                                                      : LocalReplace::read(folder.pathOf(name));
    try {
        // Written, placed and, where it fails, removed through the folder
        // the command holds: a rename of it meanwhile changes nothing.
        FileCopyPlan::executeRemovingPartialCopyAt(plan, job.source, folder.descriptor(), job.writeTarget, report);
        if (job.replacing)
            return command->replace(job.destination, job.writeTarget, old);
        command->place(job.destination, job.writeTarget);
        return {};
    } catch (const FileOperationError &) {
        command->discard(job.writeTarget);
        throw;
    }
}

bool PasteEngine::landsOnItself(const QString &source, const QString &destinationFolder)
{
    const QString name = PathText::lastComponent(source);
    if (FolderSizeStore::folderKey(PathText::child(destinationFolder, name)) == FolderSizeStore::folderKey(source))
        return true;
    return PathText::child(canonicalFolder(destinationFolder), name) == canonicalItem(source);
}

QList<PasteEngine::CopyJob> PasteEngine::planCopyJobs(const QStringList &sources, const QString &destinationFolder,
                                                      bool replace,
                                                      const std::optional<LocalReplace::AnsweredItems> &answered)
{
    const QString folder = FolderSizeStore::folderKey(destinationFolder);
    const QString realFolder = canonicalFolder(folder);
    QList<CopyJob> jobs;
    for (const QString &rawSource : sources) {
        const QString source = FolderSizeStore::folderKey(rawSource);
        const QString name = PathText::lastComponent(source);
        if (!PathText::isPlainName(name) || landsOnItself(source, folder))
            continue;
        const QString realSource = canonicalItem(source);
        if (FileCopier::isFolder(source) && (realFolder == realSource || isInside(realFolder, realSource)))
            throw FileOperationError(QStringLiteral("“%1” can’t be pasted into itself or into a folder inside it.")
                                         .arg(name),
                                     EINVAL);
        const QString target = PathText::child(folder, name);
        const QString writeTarget = LocalReplace::stagedPath(target);
        if (!FileCopier::exists(target)) {
            jobs.append({source, target, writeTarget, false, std::nullopt});
            continue;
        }
        if (!replace || (answered && !answered->contains(name)))
            continue;
        if (FileCopier::isFolder(target) && isInside(realSource, PathText::child(realFolder, name)))
            throw FileOperationError(
                QStringLiteral("“%1” can’t be replaced because it contains the item being pasted.").arg(name), EINVAL);
        jobs.append({source, target, writeTarget, true,
                     answered ? std::optional(answered->value(name)) : std::nullopt});
    }
    return jobs;
}

QCoro::Task<QList<PasteEngine::CopyJob>> PasteEngine::planCopyJobsOffThread(
    QStringList sources, QString destinationFolder, bool replace, std::optional<LocalReplace::AnsweredItems> answered)
{
    auto planning = offThread<QList<CopyJob>>([sources, destinationFolder, replace, answered] {
        return planCopyJobs(sources, destinationFolder, replace, answered);
    });
    Outcome<QList<CopyJob>> planned = co_await planning;
    co_return valueOf(std::move(planned));
}

QString PasteEngine::progressTitle(const QList<CopyJob> &jobs)
{
    if (jobs.size() == 1)
        return QStringLiteral("Copying \"%1\"").arg(PathText::lastComponent(jobs.first().source));
    return QStringLiteral("Copying %1 items").arg(jobs.size());
}

QCoro::Task<QStringList> PasteEngine::executeCopyJobs(QList<CopyJob> jobs, QUuid toastId)
{
    auto planning = offThread<QList<FileCopyPlan>>([jobs] {
        QList<FileCopyPlan> made;
        made.reserve(jobs.size());
        for (const CopyJob &job : jobs)
            made.append(FileCopyPlan::make(job.source));
        return made;
    });
    Outcome<QList<FileCopyPlan>> planned = co_await planning;
    const QList<FileCopyPlan> plans = valueOf(std::move(planned));
    qint64 total = 0;
    for (const FileCopyPlan &plan : plans)
        total = saturatingAdd(total, plan.totalBytes);
    // One record for every item of the paste, on the disk before the first copy.
    QList<LocalReplace::Command::Planned> items;
    for (const CopyJob &job : std::as_const(jobs))
        items.append({job.destination, job.writeTarget, job.answered, !job.replacing});
    std::shared_ptr<LocalReplace::Command> command;
    if (!items.isEmpty()) {
        auto beginning = offThread<std::shared_ptr<LocalReplace::Command>>([items] {
            return LocalReplace::Command::begin(items);
        });
        Outcome<std::shared_ptr<LocalReplace::Command>> begun = co_await beginning;
        command = valueOf(std::move(begun));
        for (const auto &[path, settled] : command->settledBefore())
            tellReplaced(path, settled);
    }

    ToastCenter &toasts = ToastCenter::shared();
    const QString title = progressTitle(jobs);
    toasts.updateOperation(toastId, [&](ToastProgress &progress) { progress.title = title; });
    toasts.raiseProgress(toastId, 0, total);

    FileSizeCalculator &sizes = FileSizeCalculator::shared();
    ToastCenter *center = &toasts; // lives for the process
    qint64 done = 0;
    QStringList names;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const CopyJob job = jobs.at(i);
        const FileCopyPlan plan = plans.at(i);
        // Reports come from the copying thread; the toast keeps the largest, never past the total.
        const ByteProgressReporter::Report report = [center, toastId, done, total](qint64 bytes) {
            QMetaObject::invokeMethod(
                center, [center, toastId, done, total, bytes] {
                    center->raiseProgress(toastId, saturatingAdd(done, bytes), total);
                },
                Qt::QueuedConnection);
        };
        auto copying = offThread<Copied>([job, plan, report, command] {
            Copied copied;
            copied.replaced = copyJob(job, plan, report, command.get());
            const std::optional<struct stat> placed = command->folder().status(PathText::lastComponent(job.destination));
            copied.isFolder = placed && S_ISDIR(placed->st_mode);
            return copied;
        });
        Outcome<Copied> outcome = co_await copying;
        if (outcome.error) {
            QCoro::Task<> ending = endCommand(command);
            co_await std::move(ending);
        }
        if (outcome.error && jobs.size() > 1)
            throw StoppedCopyError(*outcome.error, names, jobs.size());
        const Copied copied = valueOf(std::move(outcome));
        tellReplaced(job.destination, copied.replaced);

        // Sizes already known for the source are the copy's too.
        if (copied.isFolder) {
            QCoro::Task<std::optional<qint64>> looking = sizes.cachedSize(job.source);
            const std::optional<qint64> known = co_await std::move(looking);
            if (known)
                sizes.remember(*known, job.destination);
            FolderSizeStore *store = &sizes.persistentStore();
            auto carrying = offThread<bool>([store, job, known] {
                if (known)
                    store->store(*known, FileCopier::modificationTime(job.destination), job.destination);
                store->copySubfolderSizes(job.source, job.destination);
                return true;
            });
            co_await carrying;
        }

        done = saturatingAdd(done, plan.totalBytes);
        toasts.raiseProgress(toastId, done, total);
        names.append(PathText::lastComponent(job.destination));
    }
    QCoro::Task<> ending = endCommand(command);
    co_await std::move(ending);
    // Ended, it no longer holds the record's lock; freeing its notes of a great many replaces takes a while.
    releaseOnWorker(std::move(command));
    co_return names;
}
