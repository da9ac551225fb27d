#include "services/pane/PasteLook.h"

#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/ReleaseOnWorker.h"
#include "services/pane/BrowserPaneState.h"
#include "services/local/FileCopier.h"
#include "services/remote/RemoteCancellation.h"
#include "services/transfers/ClipboardService.h"
#include "services/transfers/ToastCenter.h"

#include <sys/stat.h>

#include <QCoroSignal>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <utility>

using namespace PasteLook;

namespace {

// Whether what is copied onto a name turned from a folder into a file, or
// the other way round, between two looks that both found it.
bool copiedKindChanged(const std::optional<bool> &asked, const std::optional<bool> &now)
{
    return asked && now && *asked != *now;
}

// One line of what changed inside a folder: "\"grf/sub/a.txt\" was added
// here while you were asked about it.", a few paths and how many more.
QString treeChangeNote(const QString &name, const QStringList &relatives, const QString &how)
{
    constexpr qsizetype shown = 3;
    QStringList quoted;
    for (const QString &relative : relatives.mid(0, shown))
        quoted.append(QStringLiteral("\"") + NativePath::displayText(PathText::child(name, relative)) + u'"');
    QString listed = quoted.join(QStringLiteral(", "));
    if (relatives.size() > shown)
        listed += QStringLiteral(" and %1 more").arg(relatives.size() - shown);
    return listed + (relatives.size() == 1 ? QStringLiteral(" was ") : QStringLiteral(" were ")) + how
        + (relatives.size() == 1 ? QStringLiteral(" here while you were asked about it.")
                                 : QStringLiteral(" here while you were asked about them."));
}

// Lines for what changed inside a folder between two reads of its tree.
QStringList treeChanges(const QString &name, const ReplaceSteps::ItemShape &asked, const ReplaceSteps::ItemShape &now)
{
    QStringList changed;
    QStringList added;
    QStringList removed;
    for (const QString &file : ReplaceSteps::sorted(now.files)) {
        if (!asked.files.contains(file))
            added.append(file);
        else if (asked.versions.value(file) != now.versions.value(file))
            changed.append(file);
    }
    for (const QString &folder : ReplaceSteps::sorted(now.folders)) {
        if (!asked.folders.contains(folder))
            added.append(folder);
    }
    for (const QString &file : ReplaceSteps::sorted(asked.files + asked.folders)) {
        if (!now.files.contains(file) && !now.folders.contains(file))
            removed.append(file);
    }
    QStringList notes;
    if (!changed.isEmpty())
        notes.append(treeChangeNote(name, changed, QStringLiteral("changed")));
    if (!added.isEmpty())
        notes.append(treeChangeNote(name, added, QStringLiteral("added")));
    if (!removed.isEmpty())
        notes.append(treeChangeNote(name, removed, QStringLiteral("removed")));
    return notes;
}

// What changed between two looks: the items the question named that
// changed, with a line for each telling how, and the names that came to
// exist there since.
struct ChangesSinceAsked
{
    QStringList names;
    QStringList notes;
    QStringList appeared;

    bool isEmpty() const { return names.isEmpty() && appeared.isEmpty(); }
};

// Where each name is among names, the first place of a name given twice (two
// items of one name copied from two folders), as a search in order finds it:
// a look of a great many names is compared name by name.
QHash<QString, qsizetype> positionsOf(const QStringList &names)
{
    QHash<QString, qsizetype> positions;
    positions.reserve(names.size());
    for (qsizetype index = names.size() - 1; index >= 0; --index)
        positions.insert(names.at(index), index);
    return positions;
}

// Each item that the question named and that another item of its name, or
// another version of it, has taken the place of since, with a line saying
// so; for a folder, what changed inside it, which its own entry need not
// show.
ChangesSinceAsked changedSinceAsked(const CopyOutlook &asked, const CopyOutlook &now)
{
    ChangesSinceAsked changes;
    QStringList appearedNotes;
    const QHash<QString, qsizetype> askedAt = positionsOf(asked.conflicts);
    for (qsizetype index = 0; index < now.conflicts.size(); ++index) {
        const QString &name = now.conflicts.at(index);
        const QString quoted = QStringLiteral("\"") + NativePath::displayText(name) + QStringLiteral("\"");
        const qsizetype before = askedAt.value(name, -1);
        if (before < 0) {
            changes.appeared.append(name);
            appearedNotes.append(quoted + QStringLiteral(" appeared here while you were asked."));
            continue;
        }
        QStringList notes;
        const std::optional<bool> copiedFolder = now.copiedFolders.value(index);
        if (copiedKindChanged(asked.copiedFolders.value(before), copiedFolder))
            notes.append(QStringLiteral("The ") + quoted + QStringLiteral(" you're copying became a ")
                         + (*copiedFolder ? QStringLiteral("folder") : QStringLiteral("file"))
                         + QStringLiteral(" while you were asked about it."));
        const std::optional<ReplaceSteps::ItemShape> askedTree = asked.trees.value(before);
        const std::optional<ReplaceSteps::ItemShape> nowTree = now.trees.value(index);
        const QStringList inside = askedTree && nowTree ? treeChanges(name, *askedTree, *nowTree) : QStringList();
        if (!inside.isEmpty())
            notes += inside;
        else if (asked.versions.value(before) != now.versions.value(index))
            notes.append(quoted + QStringLiteral(" was changed here while you were asked about it."));
        if (notes.isEmpty())
            continue;
        changes.names.append(name);
        changes.notes += notes;
    }
    // What appeared is told after what changed: a title counting both names neither.
    changes.notes += appearedNotes;
    return changes;
}

// The compare on a worker: the trees of large folders take a while to compare.
QCoro::Task<ChangesSinceAsked> compareOnWorker(CopyOutlook asked, CopyOutlook now)
{
    QFuture<ChangesSinceAsked> comparing = QtConcurrent::run(&changedSinceAsked, std::move(asked), std::move(now));
    co_return co_await comparing;
}

// Whether two looks found the same items in the same place, each of its
// kind still: what changed is then only what they hold or their versions.
bool sameItemsAsAsked(const CopyOutlook &asked, const CopyOutlook &now)
{
    if (now.urls != asked.urls || now.destination != asked.destination || now.conflicts.size() != asked.conflicts.size())
        return false;
    const QHash<QString, qsizetype> askedAt = positionsOf(asked.conflicts);
    for (qsizetype index = 0; index < now.conflicts.size(); ++index) {
        const qsizetype before = askedAt.value(now.conflicts.at(index), -1);
        if (before < 0 || now.versions.value(index).isEmpty()
            || now.trees.value(index).has_value() != asked.trees.value(before).has_value()
            || copiedKindChanged(asked.copiedFolders.value(before), now.copiedFolders.value(index)))
            return false;
    }
    return true;
}

// The question asked again: a title of its own naming what changed or came
// to exist there, and Cancel as its default, so a Return meant for the
// question before doesn't answer one the user hasn't read.
AlertRequest askedAgain(AlertRequest request, const ChangesSinceAsked &changes)
{
    const QStringList named = changes.names + changes.appeared;
    const QString how = changes.names.isEmpty() ? QStringLiteral("Appeared") : QStringLiteral("Changed");
    if (named.size() == 1)
        request.messageText = QStringLiteral("\u201C") + NativePath::displayText(named.first()) + QStringLiteral("\u201D ")
            + how + QStringLiteral(" While You Were Asked");
    else if (!named.isEmpty())
        request.messageText = QStringLiteral("%1 Items ").arg(named.size()) + how + QStringLiteral(" While You Were Asked");
    request.defaultButton = int(request.buttons.size()) - 1;
    return request;
}

// At most eight lines, then how many more: a question about a great many
// items that changed stays on the screen with its buttons.
QStringList cappedLines(QStringList lines)
{
    constexpr qsizetype shown = 8;
    if (lines.size() <= shown)
        return lines;
    const qsizetype more = lines.size() - shown;
    lines.resize(shown);
    lines.append(QStringLiteral("…and %1 more.").arg(more));
    return lines;
}

// What the toast says while the items a question named are read again.
QString checkingTitle(const QStringList &names)
{
    if (names.size() == 1)
        return QStringLiteral("Checking \"") + NativePath::displayText(names.first()) + QStringLiteral("\" for changes…");
    return QStringLiteral("Checking %1 items for changes…").arg(names.size());
}

bool stopped(const LookStop &stop)
{
    return stop && stop->load();
}

// What a piece of work the pane waits for gave, once it ended.
template <typename T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr failure;
};

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> work, std::shared_ptr<Outcome<T>> outcome,
                      std::shared_ptr<RemoteCancellation> ended)
{
    try {
        outcome->value = co_await std::move(work);
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    ended->cancel();
}

// Ends the wait when the object goes: from the event loop, never from
// inside the destructor of the window that takes it along.
void endWhenGone(QObject *object, const std::shared_ptr<RemoteCancellation> &ended)
{
    if (!object)
        return;
    RemoteCancellation *waiting = ended.get();
    QObject::connect(object, &QObject::destroyed, waiting, [waiting] {
        QMetaObject::invokeMethod(waiting, [waiting] { waiting->cancel(); }, Qt::QueuedConnection);
    });
}

// The work's result, or nothing once the pane or the window that asked for
// it is gone first: the work is told to stop and left to end on its own.
template <typename T>
QCoro::Task<std::optional<T>> whilePaneLives(QCoro::Task<T> work, QPointer<BrowserPaneState> state,
                                             QPointer<QObject> window, LookStop stop)
{
    const bool hadWindow = !window.isNull();
    const auto gone = [&state, &window, hadWindow] { return !state || (hadWindow && !window); };
    auto outcome = std::make_shared<Outcome<T>>();
    auto ended = std::make_shared<RemoteCancellation>();
    endWhenGone(state.data(), ended);
    endWhenGone(window.data(), ended);
    startDetached(runInto(std::move(work), outcome, ended), QStringLiteral("Looking for items to replace failed"));
    if (!ended->isCancelled() && !gone())
        co_await qCoro(ended.get(), &RemoteCancellation::cancelled);
    if (gone()) {
        stop->store(true);
        co_return std::nullopt;
    }
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    co_return std::move(outcome->value);
}

// The look's coroutine reads what its function captured, and it may run on
// after the wait for it ended with the window: it keeps its function.
QCoro::Task<CopyOutlook> lookKeepingItsFunction(CopyLook look, LookStop stop)
{
    QCoro::Task<CopyOutlook> looking = look(std::move(stop));
    co_return co_await std::move(looking);
}

QCoro::Task<std::optional<CopyOutlook>> lookShowingIt(CopyLook look, LookStop stop, QPointer<BrowserPaneState> state,
                                                      QPointer<QObject> window)
{
    const ToastCenter::Running shown(QStringLiteral("Looking for items to replace…"), ToastProgress::Indicator::bar,
                                     ToastCenter::transferRevealDelay);
    QCoro::Task<CopyOutlook> looking = lookKeepingItsFunction(std::move(look), stop);
    QCoro::Task<std::optional<CopyOutlook>> waiting = whilePaneLives(std::move(looking), state, window, stop);
    co_return co_await std::move(waiting);
}

QCoro::Task<std::pair<CopyOutlook, ChangesSinceAsked>> lookAgain(CopyLook look, CopyOutlook asked, LookStop stop)
{
    QCoro::Task<CopyOutlook> looking = look(stop);
    CopyOutlook now = co_await std::move(looking);
    QCoro::Task<ChangesSinceAsked> comparing = compareOnWorker(std::move(asked), now);
    ChangesSinceAsked changes = co_await std::move(comparing);
    co_return std::make_pair(std::move(now), std::move(changes));
}

QCoro::Task<std::optional<std::pair<CopyOutlook, ChangesSinceAsked>>>
lookAgainShowingIt(CopyLook look, CopyOutlook asked, LookStop stop, QPointer<BrowserPaneState> state,
                   QPointer<QObject> window)
{
    const ToastCenter::Running shown(checkingTitle(asked.conflicts), ToastProgress::Indicator::bar,
                                     ToastCenter::transferRevealDelay);
    QCoro::Task<std::pair<CopyOutlook, ChangesSinceAsked>> looking = lookAgain(look, std::move(asked), stop);
    QCoro::Task<std::optional<std::pair<CopyOutlook, ChangesSinceAsked>>> waiting
        = whilePaneLives(std::move(looking), state, window, stop);
    co_return co_await std::move(waiting);
}

// Of each name, whether the local item copied onto it is a folder, as the
// copy finds it (a link is copied as itself); nothing where it isn't there.
QList<std::optional<bool>> copiedFoldersOf(const QStringList &names, const QList<QUrl> &sources, const LookStop &stop)
{
    // The first source of each name, as a search in order would find it.
    QHash<QString, QString> pathOf;
    pathOf.reserve(sources.size());
    for (auto source = sources.crbegin(); source != sources.crend(); ++source) {
        const QString path = NativePath::pathFromUrl(*source);
        pathOf.insert(PathText::lastComponent(path), path);
    }
    QList<std::optional<bool>> folders;
    folders.reserve(names.size());
    for (const QString &name : names) {
        if (stopped(stop))
            break;
        const QString path = pathOf.value(name);
        if (path.isEmpty()) {
            folders.append(std::nullopt);
            continue;
        }
        // One status tells both whether it is there and whether it is a folder.
        const QByteArray native = NativePath::encode(path);
        FileCopier::checkpoint("look", native);
        struct stat status;
        folders.append(::lstat(native.constData(), &status) == 0 ? std::optional<bool>(S_ISDIR(status.st_mode))
                                                                  : std::nullopt);
    }
    return folders;
}

}

QCoro::Task<std::optional<CopyDecision>> PasteLook::confirmReplacing(QPointer<BrowserPaneState> state, CopyLook look,
                                                                     ReplacePrompt prompt, QPointer<QObject> window)
{
    const LookStop stop = std::make_shared<std::atomic_bool>(false);
    const auto endedWithPane = [] {
        LOG_INFO(QStringLiteral("The look for items to replace ended with its pane: nothing was asked"));
    };
    QCoro::Task<std::optional<CopyOutlook>> looking = lookShowingIt(look, stop, state, window);
    std::optional<CopyOutlook> first = co_await std::move(looking);
    if (!first) {
        endedWithPane();
        co_return std::nullopt;
    }
    CopyOutlook asked = std::move(*first);
    // What the question now asked tells of having changed; nothing before the first answer.
    std::optional<ChangesSinceAsked> told;
    while (!asked.conflicts.isEmpty()) {
        AlertRequest request = prompt(asked.conflicts, asked.destination);
        if (told)
            request = askedAgain(std::move(request), *told);
        const QStringList notes = cappedLines((told ? told->notes : QStringList()) + asked.kindNotes);
        if (!notes.isEmpty())
            request.informativeText += QStringLiteral("\n\n") + notes.join(u'\n');
        QCoro::Task<int> question = AlertPresenter::current().showAlert(request, window.data());
        const int answer = co_await std::move(question);
        if (answer != 0 || !state) {
            releaseOnWorker(std::move(asked));
            co_return std::nullopt;
        }
        const bool answeredOnChanges = told && !told->names.isEmpty();
        QCoro::Task<std::optional<std::pair<CopyOutlook, ChangesSinceAsked>>> lookingAgain
            = lookAgainShowingIt(look, asked, stop, state, window);
        std::optional<std::pair<CopyOutlook, ChangesSinceAsked>> looked = co_await std::move(lookingAgain);
        if (!looked) {
            endedWithPane();
            releaseOnWorker(std::move(asked));
            co_return std::nullopt;
        }
        CopyOutlook now = std::move(looked->first);
        ChangesSinceAsked changes = std::move(looked->second);
        if (now.urls == asked.urls && now.destination == asked.destination && changes.isEmpty()) {
            // The versions read alike; what they prove is what the look the
            // user answered on proves, a reading begun before the answer.
            CopyDecision decision = CopyDecision::of(now, true);
            decision.readAt = asked.readAt;
            releaseOnWorker(std::move(asked));
            co_return decision;
        }
        if (answeredOnChanges && sameItemsAsAsked(asked, now)) {
            QStringList shown;
            for (const QString &name : std::as_const(changes.names))
                shown.append(NativePath::displayText(name));
            LOG_INFO(QStringLiteral("Replacing as answered, though ") + shown.join(QStringLiteral(", "))
                     + QStringLiteral(" changed again while asked: what changed since is kept"));
            releaseOnWorker(std::move(now));
            co_return CopyDecision::of(asked, true);
        }
        releaseOnWorker(std::exchange(asked, std::move(now)));
        told = std::move(changes);
    }
    co_return CopyDecision::of(asked, false);
}

PasteLook::LocalLook PasteLook::lookAtLocal(const QString &folder, const QStringList &names, const LookStop &stop)
{
    LocalLook look;
    look.readAt = LocalReplace::readingStart();
    for (const QString &name : names) {
        if (stopped(stop))
            break;
        const QString path = PathText::child(folder, name);
        const QString version = LocalReplace::version(path);
        if (version.isEmpty())
            continue;
        look.names.append(name);
        look.versions.append(version);
        look.trees.append(LocalReplace::tree(path));
    }
    return look;
}

CopyLook PasteLook::localCopyLook(QList<QUrl> urls, QString destination)
{
    const QUrl target = NativePath::fileUrl(destination);
    return [urls, destination, target](LookStop stop) -> QCoro::Task<CopyOutlook> {
        QCoro::Task<QStringList> conflicting = ClipboardService::conflictingNames(urls, target, stop);
        const QStringList conflicts = co_await std::move(conflicting);
        QFuture<CopyOutlook> reading = QtConcurrent::run(&localCopyOutlook, urls, destination, conflicts, stop);
        co_return co_await reading;
    };
}

PasteLook::CopyOutlook PasteLook::localCopyOutlook(QList<QUrl> urls, QString destination, QStringList conflicts,
                                                   LookStop stop)
{
    // A folder's tree too: what the replace deletes with it.
    const LocalLook found = lookAtLocal(destination, conflicts, stop);
    CopyOutlook outlook{urls, destination, conflicts};
    outlook.readAt = found.readAt;
    outlook.copiedFolders = copiedFoldersOf(conflicts, urls, stop);
    // A name gone since the names were looked up stays a conflict as it was found: gone, versionless.
    const QHash<QString, qsizetype> foundAt = positionsOf(found.names);
    outlook.versions.reserve(conflicts.size());
    outlook.trees.reserve(conflicts.size());
    for (const QString &name : std::as_const(conflicts)) {
        const qsizetype at = foundAt.value(name, -1);
        outlook.versions.append(at >= 0 ? found.versions.at(at) : QString());
        outlook.trees.append(at >= 0 ? found.trees.at(at) : std::nullopt);
    }
    return outlook;
}

CopyLook PasteLook::localNamesLook(QStringList names, QString destination)
{
    return [names, destination](LookStop stop) -> QCoro::Task<CopyOutlook> {
        QFuture<LocalLook> checking = QtConcurrent::run(&lookAtLocal, destination, names, stop);
        LocalLook existing = co_await checking;
        CopyOutlook outlook{{}, destination, std::move(existing.names), std::move(existing.versions)};
        outlook.trees = std::move(existing.trees);
        outlook.readAt = existing.readAt;
        co_return outlook;
    };
}
