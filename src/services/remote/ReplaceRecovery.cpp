#include "services/remote/ReplaceRecovery.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/MountTable.h"
#include "platform/NativePath.h"
#include "platform/OwnThread.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"
#include "services/local/LocalReplace.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/StagedLeftovers.h"
#include "services/remote/StagedReplace.h"
#include "services/transfers/PasteEngine.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

// How often a command waiting for a retry of this process to end looks again.
constexpr std::chrono::milliseconds settlingPoll{50};

// Conveniences of this run only: the records themselves are on the disk.
struct RecoveryState
{
    QSet<QString> told;       // record ids the user has heard of
    QSet<QString> toldElsewhere; // record ids of another server the user has heard of
    QSet<QString> toldUnreadable; // record files the user has heard of
    QSet<QString> toldUnlocked; // record ids whose lock could not be opened the user has heard of
    QSet<QString> recovering; // connection ids with a recovery under way
    QSet<QString> settling;   // record ids a recovery of this process settles now
    // By backend, while it lives.
    struct Watch
    {
        bool watching = false;
        bool retrying = false;
        // A sweep of staged names that may still come back is due later, or runs now.
        bool sweepDue = false;
        bool sweeping = false;
        // Added to the late window while sweeps keep failing, doubling up to retryLimit.
        std::chrono::milliseconds sweepBackoff{0};
        std::chrono::milliseconds nextDelay = ReplaceRecovery::retryInterval;
        // A settle of this session met a refusal that stays while the
        // session lasts (the server can't do what it needs): the next
        // session tries again, no timer before it.
        bool refusedForSession = false;
    };
    QHash<const RemoteBackend *, Watch> backends;
};

RecoveryState &state()
{
    static RecoveryState recoveryState;
    return recoveryState;
}

RecoveryState::Watch &watchOf(const std::shared_ptr<RemoteBackend> &backend)
{
    const RemoteBackend *key = backend.get();
    if (!state().backends.contains(key))
        QObject::connect(backend.get(), &QObject::destroyed, [key] { state().backends.remove(key); });
    return state().backends[key];
}

QCoro::Task<> tell(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

// What follows a settle that couldn't run.
QString whenSettled(bool lostConnection)
{
    return QStringLiteral("It will be put in order ") + StagedReplace::whenSettledText(lostConnection);
}

// Built outside the coroutine: GCC 12 destroys a braced temporary in a coroutine body twice.
AlertRequest unsettledAlert(const ReplaceJournal::Record &record, const QString &cause, bool lostConnection)
{
    const QString item = StagedReplace::itemText(record);
    const QString folder = StagedReplace::folderText(record);
    if (StagedReplace::isPartialUpload(record))
        return {AlertRequest::Style::warning,
                QStringLiteral("Couldn't Remove a Partial Upload of “") + item + QStringLiteral("”"),
                QStringLiteral("What arrived of “") + item + QStringLiteral("” in “") + folder
                    + QStringLiteral("” before its upload stopped couldn’t be removed yet: ") + cause
                    + QStringLiteral("\n\nIt will be removed ") + StagedReplace::whenSettledText(lostConnection),
                {QStringLiteral("OK")},
                -1};
    return {AlertRequest::Style::warning,
            QStringLiteral("Couldn't Finish Replacing “") + item + QStringLiteral("”"),
            QStringLiteral("“") + item + QStringLiteral("” in “") + folder
                + QStringLiteral("” was being replaced when it was interrupted, and it couldn’t be put in order yet: ")
                + cause + QStringLiteral("\n\n") + whenSettled(lostConnection),
            {QStringLiteral("OK")},
            -1};
}

AlertRequest elsewhereAlert(const ReplaceJournal::Record &record, const RemoteBackend &backend)
{
    const QString item = StagedReplace::itemText(record);
    // An earlier version's record may carry credentials in its server's address.
    const QString server = ReplaceJournal::normalisedServer(record.server);
    const QString what = StagedReplace::isPartialUpload(record) ? QStringLiteral("An upload of “")
                                                                : QStringLiteral("A replace of “");
    return {AlertRequest::Style::warning,
            QStringLiteral("“") + item + QStringLiteral("” Is Unfinished on Another Server"),
            what + item + QStringLiteral("” in “") + StagedReplace::folderText(record) + QStringLiteral("” on ")
                + server + QStringLiteral(" was interrupted, and the connection “") + backend.displayName()
                + QStringLiteral("” now leads to ") + ReplaceJournal::normalisedServer(backend.serverIdentity())
                + QStringLiteral(". Nothing is changed there.\n\nIt will be put in order once the connection leads to ")
                + server + QStringLiteral(" again."),
            {QStringLiteral("OK")},
            -1};
}

// Of a record that can't be read: text says what it may have left, and where to look.
AlertRequest unreadableAlert(const QString &text)
{
    return {AlertRequest::Style::warning, QStringLiteral("A Record of an Interrupted Replace Can’t Be Read"), text,
            {QStringLiteral("OK")}, -1};
}

// Of a remote replace's record: its item's server shows what is left.
QString unreadableText(const QString &file)
{
    return QStringLiteral("The record “") + file
        + QStringLiteral("” can’t be read, so the item it describes can’t be put in order: it may still have hidden copies "
                         "beside it or inside it.\n\nThe record is kept. Look at the item on its server, then remove the "
                         "record.");
}

// Why a record's lock cannot be had, as a clause: "the lock of its record in “<folder>” can’t be opened (<why>)".
QString unlockedText(const QString &detail)
{
    return QStringLiteral("the lock of its record in “") + ReplaceJournal::folder() + QStringLiteral("” can’t be opened (")
        + detail + u')';
}

AlertRequest unlockedAlert(const ReplaceJournal::Record &record, const QString &detail)
{
    QString earlier = StagedReplace::earlierText(record);
    earlier[0] = earlier[0].toUpper();
    return {AlertRequest::Style::warning,
            QStringLiteral("“") + StagedReplace::itemText(record) + QStringLiteral("” Can’t Be Put in Order"),
            earlier + QStringLiteral(" was interrupted, and it can’t be put in order: ") + unlockedText(detail)
                + QStringLiteral(".\n\nIt will be put in order once the program may write to “") + ReplaceJournal::folder()
                + QStringLiteral("” again."),
            {QStringLiteral("OK")},
            -1};
}

// A record ended because its server refuses copies: once, since the record is gone.
AlertRequest refusedAlert(const ReplaceJournal::Record &record, const QString &text)
{
    const QString item = StagedReplace::itemText(record);
    return {AlertRequest::Style::warning,
            QStringLiteral("“") + item + QStringLiteral("” Can’t Be Replaced on This Server"),
            QStringLiteral("A replace of “") + item + QStringLiteral("” in “") + StagedReplace::folderText(record)
                + QStringLiteral("” was interrupted, and it can’t be finished: ") + text,
            {QStringLiteral("OK")},
            -1};
}

void tellOnce(AlertRequest request)
{
    startDetached(tell(std::move(request)), QStringLiteral("Telling of an interrupted replace"));
}

// What the disk holds for the connection, read on a worker thread.
struct Found
{
    QList<ReplaceJournal::Record> records;
    QStringList unreadable;
};

// Every connection's: a record is settled by whichever connection reaches its server.
QCoro::Task<Found> readPending()
{
    QFuture<Found> reading = QtConcurrent::run([] {
        Found found;
        found.records = ReplaceJournal::pending(&found.unreadable);
        return found;
    });
    co_return co_await reading;
}

using Claim = ReplaceJournal::ClaimResult;

void tellUnreadable(const QString &file)
{
    if (!state().toldUnreadable.contains(file)) {
        state().toldUnreadable.insert(file);
        tellOnce(unreadableAlert(unreadableText(file)));
    }
}

void tellUnlocked(const ReplaceJournal::Record &record, const QString &detail)
{
    if (!state().toldUnlocked.contains(record.id)) {
        state().toldUnlocked.insert(record.id);
        tellOnce(unlockedAlert(record, detail));
    }
}

// Handed over outside the future: a future's result may outlive the wait
// for it, and with it a copy of a lock the settle lets go of.
QCoro::Task<Claim> claim(QString recordId)
{
    const auto claimed = std::make_shared<Claim>();
    QFuture<void> claiming = QtConcurrent::run([recordId, claimed] { *claimed = ReplaceJournal::claim(recordId); });
    co_await claiming;
    co_return std::exchange(*claimed, Claim());
}

bool touches(const QString &one, const QString &other)
{
    const QString a = PathText::withoutTrailingSlashes(one);
    const QString b = PathText::withoutTrailingSlashes(other);
    const auto holds = [](const QString &folder, const QString &path) {
        return folder == u'/' || path.startsWith(folder + u'/');
    };
    return a == b || holds(a, b) || holds(b, a);
}

// Whether a command on path changes the record's item or one of its hidden names.
bool concerns(const ReplaceJournal::Record &record, const QString &path)
{
    const QStringList hidden = ReplaceJournal::hiddenNames(record);
    return touches(record.target, path)
        || std::any_of(hidden.begin(), hidden.end(), [&path](const QString &name) { return touches(name, path); });
}

// The staged names of ended records of the backend's server that ended long
// enough ago for any late request to have landed (due), and whether others
// are still too young (waiting).
struct Remembered
{
    QList<StagedLeftovers::Entry> due;
    bool waiting = false;
};

QCoro::Task<Remembered> rememberedOf(std::shared_ptr<RemoteBackend> backend)
{
    QFuture<QList<StagedLeftovers::Entry>> reading = QtConcurrent::run(&StagedLeftovers::entries);
    const QList<StagedLeftovers::Entry> entries = co_await reading;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 window = StagedLeftovers::currentLateWindow().count();
    Remembered remembered;
    for (const StagedLeftovers::Entry &entry : entries) {
        if (!ReplaceRecovery::isOfServer(entry.record, *backend))
            continue;
        // An end dated in the future (a clock set back) waits no longer.
        if (entry.ended <= now && now - entry.ended < window)
            remembered.waiting = true;
        else
            remembered.due.append(entry);
    }
    co_return remembered;
}

// Looks once more where ended records had their staged copies, and removes
// each that came back and that no record owns: the server is listed first
// and the records read afterwards, so a replace starting meanwhile (which
// records itself before its first object goes up) is seen as the owner.
// Returns whether names are left to look at later. Never throws: a sweep
// that cannot run now runs at the next one.
QCoro::Task<bool> sweep(std::shared_ptr<RemoteBackend> backend)
{
    if (watchOf(backend).sweeping)
        co_return false;
    watchOf(backend).sweeping = true;
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    bool waiting = false;
    QStringList done;
    try {
        const Remembered remembered = co_await rememberedOf(backend);
        waiting = remembered.waiting;
        QMap<QString, QList<StagedLeftovers::Entry>> byFolder;
        for (const StagedLeftovers::Entry &entry : remembered.due)
            byFolder[PathText::parent(entry.record.staged)].append(entry);
        for (auto folder = byFolder.cbegin(); folder != byFolder.cend(); ++folder) {
            // A folder gone is as good as the names gone from it.
            const QString path = folder.key();
            const QList<RemoteFileItem> listed = co_await ReplaceSteps::listOrNothing(backend, path);
            QList<std::pair<StagedLeftovers::Entry, QList<RemoteFileItem>>> back;
            for (const StagedLeftovers::Entry &entry : folder.value()) {
                QList<RemoteFileItem> items;
                for (const RemoteFileItem &item : listed) {
                    if (item.path == entry.record.staged)
                        items.append(item);
                }
                if (items.isEmpty())
                    done.append(entry.record.id);
                else
                    back.append({entry, items});
            }
            if (back.isEmpty())
                continue;
            QList<StagedLeftovers::Entry> candidates;
            for (const auto &pair : std::as_const(back))
                candidates.append(pair.first);
            QFuture<QList<bool>> reading = QtConcurrent::run([candidates] {
                QList<bool> owned;
                for (const StagedLeftovers::Entry &entry : candidates)
                    owned.append(StagedLeftovers::isOwned(entry));
                return owned;
            });
            const QList<bool> owned = co_await reading;
            for (qsizetype index = 0; index < back.size(); ++index) {
                // Its record's settle deals with it, and remembers it again as it ends.
                if (owned.at(index))
                    continue;
                const auto &[entry, items] = back.at(index);
                for (const RemoteFileItem &item : items) {
                    ReplaceSteps::refuseAfterStop(*backend, stop);
                    co_await ReplaceSteps::deleteIfThere(backend, item.path, item.isDirectory);
                }
                LOG_INFO(QStringLiteral("Removed what came back under the hidden name ") + NativePath::displayText(entry.record.staged)
                         + QStringLiteral(" after the replace of ") + NativePath::displayText(entry.record.target)
                         + QStringLiteral(" had ended"));
                done.append(entry.record.id);
            }
        }
    } catch (...) {
        LOG_WARN(QStringLiteral("Couldn't look for staged copies of ended replaces yet: ") + currentErrorText());
        waiting = true;
    }
    if (!done.isEmpty()) {
        QFuture<void> forgetting = QtConcurrent::run([done] { StagedLeftovers::forget(done); });
        co_await forgetting;
    }
    RecoveryState::Watch &watch = watchOf(backend);
    watch.sweeping = false;
    if (!waiting)
        watch.sweepBackoff = std::chrono::milliseconds(0);
    co_return waiting;
}

QCoro::Task<> sweepNow(std::shared_ptr<RemoteBackend> backend)
{
    // A session's end waits for the deletions under way, as for a settle.
    const RemoteBackend::TransferHold hold = backend->holdForTransfer();
    if (co_await sweep(backend))
        ReplaceRecovery::sweepLater(backend);
}

QCoro::Task<> recoverOrRetry(std::shared_ptr<RemoteBackend> backend)
{
    const bool done = co_await ReplaceRecovery::recover(backend);
    if (!done)
        ReplaceRecovery::retryLater(backend);
}

void start(const std::shared_ptr<RemoteBackend> &backend)
{
    startDetached(recoverOrRetry(backend), QStringLiteral("Finishing interrupted replaces"));
}

void startSweep(const std::shared_ptr<RemoteBackend> &backend)
{
    startDetached(sweepNow(backend), QStringLiteral("Looking for staged copies of ended replaces"));
}

// Runs run on the backend after delay, once however often it is asked for
// meanwhile (pending says it was), while the backend lives and its session runs.
void onceLater(const std::shared_ptr<RemoteBackend> &backend, bool RecoveryState::Watch::*pending,
               std::chrono::milliseconds delay, void (*run)(const std::shared_ptr<RemoteBackend> &))
{
    watchOf(backend).*pending = true;
    const std::weak_ptr<RemoteBackend> weak = backend;
    QTimer::singleShot(delay, backend.get(), [weak, pending, run] {
        const std::shared_ptr<RemoteBackend> backend = weak.lock();
        if (!backend)
            return;
        watchOf(backend).*pending = false;
        if (backend->isConnected() && !backend->hasEnded())
            run(backend);
    });
}

}

bool ReplaceRecovery::isOfServer(const ReplaceJournal::Record &record, const RemoteBackend &backend)
{
    return ReplaceJournal::isOfServer(record, backend.connectionId(), backend.serverIdentity());
}

void ReplaceRecovery::markTold(const QString &recordId)
{
    state().told.insert(recordId);
}

QCoro::Task<bool> ReplaceRecovery::recover(std::shared_ptr<RemoteBackend> backend)
{
    const QString connectionId = backend->connectionId();
    if (state().recovering.contains(connectionId))
        co_return false;
    state().recovering.insert(connectionId);
    // A session's end waits for the settling under way, as for a transfer's own cleanup.
    const RemoteBackend::TransferHold hold = backend->holdForTransfer();
    const Found found = co_await readPending();
    for (const QString &file : found.unreadable)
        tellUnreadable(file);
    bool settled = true;
    for (const ReplaceJournal::Record &listed : found.records) {
        if (!isOfServer(listed, *backend)) {
            // Another connection's record of another server is that connection's.
            if (listed.connectionId != connectionId)
                continue;
            LOG_INFO(QStringLiteral("Left the record of an interrupted replace of ") + NativePath::displayText(listed.target)
                     + QStringLiteral(" for its server ") + ReplaceJournal::normalisedServer(listed.server));
            if (!state().toldElsewhere.contains(listed.id)) {
                state().toldElsewhere.insert(listed.id);
                tellOnce(elsewhereAlert(listed, *backend));
            }
            continue;
        }
        // A record a live process holds is that process's to finish.
        Claim claimed = co_await claim(listed.id);
        if (claimed.outcome == ReplaceJournal::ClaimOutcome::unreadable)
            tellUnreadable(ReplaceJournal::recordFile(listed.id));
        if (claimed.outcome == ReplaceJournal::ClaimOutcome::unopenable) {
            settled = false;
            tellUnlocked(listed, claimed.detail);
        }
        if (!claimed.claimed)
            continue;
        const ReplaceJournal::Record record = claimed.claimed->record;
        state().settling.insert(record.id);
        std::optional<QString> stuck;
        bool lostConnection = false;
        try {
            co_await StagedReplace::settle(backend, record, claimed.claimed->owner);
            state().told.remove(record.id);
        } catch (const ReplaceSteps::CopyRefused &refused) {
            state().told.remove(record.id);
            tellOnce(refusedAlert(record, refused.userMessage()));
        } catch (const AppError &error) {
            stuck = currentErrorText();
            lostConnection = StagedReplace::isLostConnection();
            if (error.kind() == ErrorKind::unsupported)
                watchOf(backend).refusedForSession = true;
        } catch (...) {
            stuck = currentErrorText();
            lostConnection = StagedReplace::isLostConnection();
        }
        state().settling.remove(record.id);
        claimed.claimed.reset();
        if (stuck) {
            settled = false;
            const QString cause = *stuck;
            LOG_ERROR_CAUSE(QStringLiteral("An interrupted replace couldn't be finished yet: ") + record.target, cause);
            // Not at a session's end: the next session tries again, and tells then.
            if (!backend->hasEnded() && !state().told.contains(record.id)) {
                state().told.insert(record.id);
                tellOnce(unsettledAlert(record, cause, lostConnection));
            }
        }
    }
    // After the settles, which remember the staged names of the records they end.
    if (co_await sweep(backend))
        sweepLater(backend);
    state().recovering.remove(connectionId);
    if (settled)
        watchOf(backend).nextDelay = retryInterval;
    co_return settled;
}

namespace {

// How long a record on a network or FUSE mount is given to reach its
// folder before the user hears that its replace waits for the share.
constexpr std::chrono::milliseconds shareAnswerLimit{3000};

// What a settle at the start did is the user's to see and hear: a pane
// showing the folder lists it again, and what was kept is told.
void showSettled(const LocalReplace::Settled &settled)
{
    for (const auto &[path, outcome] : settled.outcomes) {
        // A new item in place, or never begun: nothing was left to do.
        if (outcome.isNew && !outcome.copyCut)
            continue;
        if (outcome.copyCut) {
            // Told here only: a newer paste that settles it replaces the item after all.
            startDetached(LocalReplace::tell(path, outcome), QStringLiteral("Tell of a replace cut while its copy was written"));
            continue;
        }
        LOG_INFO(QStringLiteral("Finished an interrupted replace of ") + NativePath::displayText(path));
        PasteEngine::tellReplaced(path, outcome);
    }
    Q_EMIT NotificationHub::instance().folderChanged(settled.folder);
}

void showPending(const LocalReplace::Pending &pending)
{
    for (const LocalReplace::Settled &settled : pending.settled)
        showSettled(settled);
    for (const QString &text : pending.unreadable)
        tellOnce(unreadableAlert(text));
    for (const QString &text : pending.notFound + pending.notWritable)
        tellOnce({AlertRequest::Style::warning, QStringLiteral("An Interrupted Replace Can’t Be Finished Yet"), text,
                  {QStringLiteral("OK")}, -1});
}

// Runs the settle of one record on a network or FUSE mount on a thread of
// its own, which nothing waits for: while the share is silent the thread
// stays in the kernel (for ever on a hard mount), where no thread pool's
// end and no Quit may join it; the process's exit ends it there. What it
// settles is shown once it ends, while the program still runs; where it
// hasn't reached its folder after shareAnswerLimit, the user hears once
// that the replace waits for the share.
void settleApart(const QString &folder, std::function<LocalReplace::Pending(const std::function<void()> &answered)> work)
{
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    const bool started = runOnOwnThread([work = std::move(work), answered] {
        LocalReplace::Pending pending;
        try {
            pending = work([answered] { *answered = true; });
        } catch (...) {
            LOG_ERROR(QStringLiteral("An interrupted replace on a share couldn't be finished: ") + currentErrorText());
        }
        *answered = true;
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [pending] { showPending(pending); }, Qt::QueuedConnection);
    });
    if (!started) {
        // The record stays for a later start, which tries again.
        LOG_WARN(QStringLiteral("An interrupted replace on a share waits for a later start: no thread could be made for it"));
        return;
    }
    QTimer::singleShot(shareAnswerLimit, QCoreApplication::instance(), [answered, folder] {
        if (*answered)
            return;
        const QString shown = NativePath::displayText(folder);
        LOG_WARN(QStringLiteral("An interrupted replace waits for the share its folder is on: ") + shown);
        tellOnce({AlertRequest::Style::warning, QStringLiteral("An Interrupted Replace Waits for a Share"),
                  QStringLiteral("A replace in “") + shown
                      + QStringLiteral("” was interrupted, and it can’t be finished yet: the network or FUSE share that "
                                       "folder is on doesn’t answer. It will be finished once the share answers, while "
                                       "the program runs or at a later start."),
                  {QStringLiteral("OK")}, -1});
    });
}

// An earlier version's record of a local replace, settled and ended where
// it is claimed; the claim goes with it.
std::optional<LocalReplace::Settled> settleEarlierRecord(const std::shared_ptr<ReplaceJournal::Claimed> &taking)
{
    const ReplaceJournal::Claimed taken = std::exchange(*taking, ReplaceJournal::Claimed());
    try {
        const LocalReplace::Settled settled = LocalReplace::settle(taken.record);
        ReplaceJournal::finish(taken.owner);
        return settled;
    } catch (...) {
        LOG_ERROR_CAUSE(QStringLiteral("An interrupted replace couldn't be finished yet: ") + taken.record.target,
                        currentErrorText());
        return std::nullopt;
    }
}

}

QCoro::Task<> ReplaceRecovery::settleLocal()
{
    try {
        QFuture<LocalReplace::Pending> settling = QtConcurrent::run([] { return LocalReplace::settlePending(); });
        const LocalReplace::Pending pending = co_await settling;
        showPending(pending);
        // The local ones are settled: those on shares go apart, and nothing waits for them.
        for (const std::pair<QString, QString> &served : pending.served) {
            settleApart(served.second, [id = served.first](const std::function<void()> &answered) {
                return LocalReplace::settleServed(id, answered);
            });
        }

        // Records of earlier versions, one per item.
        const Found found = co_await readPending();
        for (const ReplaceJournal::Record &listed : found.records) {
            if (!ReplaceJournal::isLocal(listed))
                continue;
            Claim claimed = co_await claim(listed.id);
            if (claimed.outcome == ReplaceJournal::ClaimOutcome::unreadable)
                tellUnreadable(ReplaceJournal::recordFile(listed.id));
            if (!claimed.claimed)
                continue;
            // The lock goes with the settle and ends with the record, on the worker.
            const auto taking = std::make_shared<ReplaceJournal::Claimed>(std::move(*claimed.claimed));
            claimed.claimed.reset();
            const QString folder = PathText::parent(listed.target);
            QFuture<bool> checking = QtConcurrent::run(
                [folder] { return MountTable::leadsIntoServed(MountTable::read(), folder); });
            if (co_await checking) {
                settleApart(folder, [taking](const std::function<void()> &) {
                    LocalReplace::Pending pending;
                    if (const std::optional<LocalReplace::Settled> settled = settleEarlierRecord(taking))
                        pending.settled.append(*settled);
                    return pending;
                });
                continue;
            }
            QFuture<std::optional<LocalReplace::Settled>> running =
                QtConcurrent::run([taking] { return settleEarlierRecord(taking); });
            const std::optional<LocalReplace::Settled> settled = co_await running;
            if (settled)
                showSettled(*settled);
        }
    } catch (...) {
        LOG_ERROR(QStringLiteral("Looking for interrupted local replaces failed: ") + currentErrorText());
    }
}

QCoro::Task<ReplaceRecovery::Settled> ReplaceRecovery::settleBefore(std::shared_ptr<RemoteBackend> backend, QString path)
{
    Settled settled = nothing;
    const Found found = co_await readPending();
    const QString name = NativePath::displayText(PathText::lastComponent(PathText::withoutTrailingSlashes(path)));
    for (const ReplaceJournal::Record &listed : found.records) {
        if (!isOfServer(listed, *backend) || !concerns(listed, path))
            continue;
        const QString earlier = StagedReplace::earlierText(listed);
        Claim claimed = co_await claim(listed.id);
        // A retry of this process settles it now: its end decides.
        while (claimed.outcome == ReplaceJournal::ClaimOutcome::held && state().settling.contains(listed.id)) {
            co_await QCoro::sleepFor(settlingPoll);
            claimed = co_await claim(listed.id);
        }
        if (claimed.outcome == ReplaceJournal::ClaimOutcome::unreadable)
            tellUnreadable(ReplaceJournal::recordFile(listed.id));
        if (claimed.outcome == ReplaceJournal::ClaimOutcome::unopenable)
            throw RemoteError(QStringLiteral("“") + name + QStringLiteral("” can’t be changed now: ") + earlier
                                  + QStringLiteral(" was interrupted, and ") + unlockedText(claimed.detail)
                                  + QStringLiteral(". Try again once the program may write to “") + ReplaceJournal::folder()
                                  + QStringLiteral("”."),
                              ErrorKind::other);
        if (claimed.outcome == ReplaceJournal::ClaimOutcome::held)
            throw RemoteError(QStringLiteral("“") + name + QStringLiteral("” can’t be changed now: ") + earlier
                                  + QStringLiteral(" is still running, in this window or another one. Try again once it "
                                                   "has ended."),
                              ErrorKind::other);
        if (!claimed.claimed)
            continue;
        const ReplaceJournal::Record record = claimed.claimed->record;
        try {
            co_await StagedReplace::settle(backend, record, claimed.claimed->owner);
            state().told.remove(record.id);
            settled = std::max(settled, StagedReplace::isPartialUpload(record) ? onlyPartialUploads : aReplace);
        } catch (const ReplaceSteps::CopyRefused &refused) {
            // Ended: the newer command goes ahead on what the settle left.
            state().told.remove(record.id);
            tellOnce(refusedAlert(record, refused.userMessage()));
            settled = aReplace;
        } catch (...) {
            const QString cause = currentErrorText();
            const bool lostConnection = StagedReplace::isLostConnection();
            LOG_ERROR_CAUSE(QStringLiteral("An interrupted replace couldn't be finished before a newer command: ")
                                + record.target,
                            cause);
            // The text below tells of it: a retry does not tell again.
            state().told.insert(record.id);
            retryLater(backend);
            throw RemoteError(QStringLiteral("“") + name + QStringLiteral("” can’t be changed yet: ") + earlier
                                  + QStringLiteral(" stopped part-way and couldn’t be put in order now: ")
                                  + StagedReplace::sentence(cause) + u' ' + whenSettled(lostConnection),
                              ErrorKind::other);
        }
    }
    co_return settled;
}

void ReplaceRecovery::watch(const std::shared_ptr<RemoteBackend> &backend)
{
    RecoveryState::Watch &watch = watchOf(backend);
    if (!watch.watching) {
        watch.watching = true;
        const std::weak_ptr<RemoteBackend> weak = backend;
        QObject::connect(backend.get(), &RemoteBackend::sessionStarted, backend.get(), [weak] {
            if (const std::shared_ptr<RemoteBackend> started = weak.lock()) {
                watchOf(started).refusedForSession = false;
                start(started);
            }
        });
    }
    if (backend->isConnected())
        start(backend);
}

void ReplaceRecovery::retryLater(const std::shared_ptr<RemoteBackend> &backend)
{
    RecoveryState::Watch &watch = watchOf(backend);
    if (watch.retrying || watch.refusedForSession)
        return;
    const std::chrono::milliseconds delay = watch.nextDelay;
    watch.nextDelay = std::min(delay * 2, retryLimit);
    onceLater(backend, &RecoveryState::Watch::retrying, delay, &start);
}

QCoro::Task<> ReplaceRecovery::rememberStaged(std::shared_ptr<RemoteBackend> backend, ReplaceJournal::Record record)
{
    if (!StagedLeftovers::concerns(record))
        co_return;
    QFuture<void> remembering = QtConcurrent::run([record] { StagedLeftovers::remember(record); });
    co_await remembering;
    sweepLater(backend);
}

void ReplaceRecovery::sweepLater(const std::shared_ptr<RemoteBackend> &backend)
{
    RecoveryState::Watch &watch = watchOf(backend);
    if (watch.sweepDue)
        return;
    // A moment past the window, so that what was remembered just now is due.
    const std::chrono::milliseconds delay =
        StagedLeftovers::currentLateWindow() + watch.sweepBackoff + std::chrono::milliseconds(500);
    watch.sweepBackoff = std::min(std::max(watch.sweepBackoff * 2, retryInterval), retryLimit);
    onceLater(backend, &RecoveryState::Watch::sweepDue, delay, &startSweep);
}
