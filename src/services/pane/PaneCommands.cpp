// The pane commands: operations of BrowserPaneState, kept apart from the
// state's own data.

#include "services/pane/PaneCommands.h"

#include "models/FolderTreeItem.h"
#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"
#include "platform/ReleaseOnWorker.h"
#include "platform/Trash.h"
#include "services/local/LocalFileService.h"
#include "platform/AppLogger.h"
#include "services/pane/BrowserPaneState.h"
#include "services/transfers/ClipboardService.h"
#include "services/transfers/StoppedCopyError.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/PasteLook.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteTransfers.h"
#include "services/remote/StagedReplace.h"
#include "services/local/DirectoryListing.h"
#include "services/local/LocalReplace.h"
#include "services/remote/ReplaceSteps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

using StatePointer = QPointer<BrowserPaneState>;
using WindowPointer = QPointer<QObject>;
using PasteLook::CopyDecision;
using PasteLook::CopyLook;
using PasteLook::CopyOutlook;
using PasteLook::ReplacePrompt;
using PasteLook::confirmReplacing;

QString PaneCommands::itemPath(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

// ---- alerts

namespace {

// "a, b, c, and 2 more": the first three names, then how many are left.
QString listedNames(const QStringList &names)
{
    QString listed = names.mid(0, 3).join(QStringLiteral(", "));
    if (names.size() > 3)
        listed += QStringLiteral(", and %1 more").arg(names.size() - 3);
    return listed;
}

// The question of both prompts, ending in where, when it names a place.
QString replaceQuestion(const QStringList &names, const QString &where)
{
    if (names.size() == 1)
        return QStringLiteral("\"") + names.first() + QStringLiteral("\" already exists") + where
            + QStringLiteral(". Do you want to replace it?");
    return listedNames(names) + QStringLiteral(" already exist") + where
        + QStringLiteral(". Do you want to replace them?");
}

}

AlertRequest PaneCommands::replacePrompt(const QStringList &conflictingNames, const QString &folderName)
{
    const qsizetype count = conflictingNames.size();
    const QString title = count == 1 ? QStringLiteral("Replace Existing File?")
                                     : QStringLiteral("Replace %1 Existing Items?").arg(count);
    return {AlertRequest::Style::warning, title,
            replaceQuestion(conflictingNames, QStringLiteral(" in \"") + folderName + QStringLiteral("\"")),
            {QStringLiteral("Replace"), QStringLiteral("Cancel")}, 0};
}

AlertRequest PaneCommands::dropReplacePrompt(const QStringList &conflictingNames)
{
    return {AlertRequest::Style::warning, QStringLiteral("Replace Existing Files?"),
            replaceQuestion(conflictingNames, QString()), {QStringLiteral("Replace"), QStringLiteral("Cancel")}, 0};
}

AlertRequest PaneCommands::deleteConfirmation(const QStringList &names, bool anyFolder, const QString &verb,
                                              const std::optional<QString> &folderName)
{
    AlertRequest request{AlertRequest::Style::warning, {}, {}, {QStringLiteral("Delete"), QStringLiteral("Cancel")}, 0};
    const qsizetype count = names.size();
    if (count == 1) {
        const QString question = QStringLiteral("Are you sure you want to delete \"%1\"?\n\n").arg(names.first());
        if (anyFolder) {
            request.messageText = QStringLiteral("Delete Folder?");
            request.informativeText =
                question + QStringLiteral("This folder and all its contents (subfolders and files) will be %1.").arg(verb);
        } else {
            request.messageText = QStringLiteral("Delete File?");
            request.informativeText = question + QStringLiteral("This file will be %1.").arg(verb);
        }
        return request;
    }
    request.messageText = QStringLiteral("Delete %1 Items?").arg(count);
    // Several items are counted, not named: their folder says which pane's items they are.
    const QString where = folderName ? QStringLiteral(" in \"%1\"").arg(*folderName) : QString();
    if (anyFolder) {
        request.informativeText = QStringLiteral("Are you sure you want to delete these %1 items%2?\n\nAll selected "
                                                 "files and folders (including their contents) will be %3.")
                                      .arg(QString::number(count), where, verb);
    } else {
        request.informativeText = QStringLiteral("Are you sure you want to delete these %1 files%2?\n\nThese files "
                                                 "will be %3.")
                                      .arg(QString::number(count), where, verb);
    }
    return request;
}

namespace {

// A reason as the end of a sentence.
QString sentence(const QString &reason)
{
    return reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.');
}

// The first names and how many more there are: an alert's text stays a few
// lines long however many items failed, so the alert fits on the screen.
QString firstNames(const QList<PaneCommands::TrashFailure> &failures)
{
    constexpr qsizetype shown = 8;
    QStringList names;
    for (const PaneCommands::TrashFailure &failure : failures.mid(0, shown))
        names.append(failure.name);
    QString text = names.join(QStringLiteral(", "));
    if (failures.size() > shown)
        text += QStringLiteral(" and %1 more").arg(failures.size() - shown);
    return text;
}

// Why the items failed: the one reason they share, else each reason once,
// the first few of them.
QString failureReasons(const QList<PaneCommands::TrashFailure> &failures)
{
    constexpr qsizetype shown = 3;
    QStringList reasons;
    for (const PaneCommands::TrashFailure &failure : failures) {
        if (!reasons.contains(failure.reason))
            reasons.append(failure.reason);
    }
    QStringList sentences;
    for (const QString &reason : reasons.mid(0, shown))
        sentences.append(sentence(reason));
    if (reasons.size() > shown)
        sentences.append(QStringLiteral("And %1 other reasons.").arg(reasons.size() - shown));
    return sentences.join(QLatin1Char(' '));
}

// namesAfter: what stands between "Could not delete <n> items:" and the names.
AlertRequest deleteFailedSummary(const QList<PaneCommands::TrashFailure> &failures, const QString &namesAfter)
{
    const QString text = failures.size() == 1
        ? QStringLiteral("Could not delete \"%1\": ").arg(failures.first().name) + sentence(failures.first().reason)
        : QStringLiteral("Could not delete %1 items:").arg(failures.size()) + namesAfter + firstNames(failures)
            + QStringLiteral("\n\n") + failureReasons(failures);
    return {AlertRequest::Style::critical, QStringLiteral("Delete Failed"), text, {QStringLiteral("OK")}, -1};
}

QString movedToTrashPath(const QString &path)
{
    return QStringLiteral("Moved to trash: ") + NativePath::displayText(path);
}

QString movedToTrashUrl(const QString &path)
{
    return QStringLiteral("Moved to trash: ") + NativePath::fileUrl(path).toString(QUrl::FullyEncoded);
}

}

AlertRequest PaneCommands::deleteFailedAlert(const QList<TrashFailure> &failures)
{
    return deleteFailedSummary(failures, QStringLiteral(" "));
}

AlertRequest PaneCommands::tableDeleteFailedAlert(const QList<TrashFailure> &failures)
{
    return deleteFailedSummary(failures, QStringLiteral("\n"));
}

AlertRequest PaneCommands::FailureAlert::with(const QString &errorText) const
{
    return {style, title, errorText, {QStringLiteral("OK")}, -1};
}

PaneCommands::FailureAlert PaneCommands::operationFailed()
{
    return {};
}

PaneCommands::FailureAlert PaneCommands::createFolderFailed()
{
    return {AlertRequest::Style::warning, QStringLiteral("Couldn't Create Folder")};
}

PaneCommands::FailureAlert PaneCommands::deleteFailed()
{
    return {AlertRequest::Style::critical, QStringLiteral("Delete Failed")};
}

PaneCommands::DeleteTexts PaneCommands::paneDeleteTexts()
{
    return {deleteFailedAlert, movedToTrashPath, operationFailed()};
}

PaneCommands::DeleteTexts PaneCommands::tableDeleteTexts()
{
    return {tableDeleteFailedAlert, movedToTrashUrl, deleteFailed()};
}

// ---- helpers

namespace {

QCoro::Task<> nothing()
{
    co_return;
}

QCoro::Task<> showFailure(QString errorText, PaneCommands::FailureAlert alert, WindowPointer window)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(alert.with(errorText), window.data());
    co_await std::move(shown);
}

// How a step of a command ended: its result, or the text of its failure
// (empty when it was cancelled).
template <typename T>
struct StepOutcome
{
    std::optional<T> result;
    QString failure;
};

// Runs the step of a command whose failure ends the command: the failure is
// logged as "<what>: <text>" and handed back for the caller to show once it
// has tidied up; a cancellation ends quietly. Nothing the step throws leaves here.
template <typename T>
QCoro::Task<StepOutcome<T>> tryStep(QCoro::Task<T> step, QString what)
{
    StepOutcome<T> outcome;
    try {
        outcome.result = co_await std::move(step);
        co_return outcome;
    } catch (...) {
        if (!currentErrorIsCancellation())
            outcome.failure = currentErrorText();
    }
    if (!outcome.failure.isEmpty())
        LOG_ERROR_CAUSE(what, outcome.failure);
    co_return outcome;
}

// A step as above whose failure is shown at once, in the given alert
// ("Operation Failed" unless the asker has words of its own).
template <typename T>
QCoro::Task<std::optional<T>> attempt(QCoro::Task<T> step, QString what, WindowPointer window,
                                      PaneCommands::FailureAlert alert = PaneCommands::operationFailed())
{
    QCoro::Task<StepOutcome<T>> trying = tryStep(std::move(step), std::move(what));
    StepOutcome<T> outcome = co_await std::move(trying);
    if (!outcome.failure.isEmpty()) {
        QCoro::Task<> shown = showFailure(outcome.failure, alert, window);
        co_await std::move(shown);
    }
    co_return std::move(outcome.result);
}

// The name a remote folder is shown by; the root keeps "/".
QString folderDisplayName(const QString &path)
{
    return PathText::lastComponent(path);
}

// The name a local folder is shown by, as the sidebar shows it: a volume's
// label for its mount point, else the last component.
QString localFolderDisplayName(const QString &path)
{
    return FolderTreeItem::displayName(NativePath::fileUrl(path));
}

// The questions before a paste replaces anything, naming the folder as the
// pane shows it (its path where it has no name of its own, as a server's
// root); a drop names no place.
QString questionFolderName(const QString &shown, const QString &path)
{
    return NativePath::displayText(shown.isEmpty() ? path : shown);
}

AlertRequest localPastePrompt(const QStringList &names, const QString &folder)
{
    return PaneCommands::replacePrompt(names, questionFolderName(localFolderDisplayName(folder), folder));
}

AlertRequest remotePastePrompt(const QStringList &names, const QString &folder)
{
    return PaneCommands::replacePrompt(names, questionFolderName(folderDisplayName(folder), folder));
}

AlertRequest dropPrompt(const QStringList &names, const QString &)
{
    return PaneCommands::dropReplacePrompt(names);
}

QCoro::Task<> reloadTree(StatePointer state, QString path)
{
    if (!state)
        co_return;
    const std::shared_ptr<FolderTreeService> tree = state->folderTreeService();
    if (tree)
        co_await tree->reloadChildren(path);
}

QCoro::Task<> reloadListing(StatePointer state)
{
    if (!state)
        co_return;
    QPointer<LocalFileService> service = &state->localFileService();
    QCoro::Task<> loading = service->loadDirectory();
    co_await std::move(loading);
}

void changeTransferCount(const StatePointer &state, int delta)
{
    if (state)
        state->setActiveTransferCount(state->activeTransferCount() + delta);
}

// Runs a job over count items at once when they are few, else on a worker:
// a Delete or a paste of a few items is under way the moment it is asked
// for, and one of a great many never holds the window up.
template <typename Job>
QCoro::Task<std::invoke_result_t<Job>> atOnceOrOnWorker(qsizetype count, Job job)
{
    constexpr qsizetype atOnce = 10000;
    if (count < atOnce)
        co_return job();
    QCoro::Task<std::invoke_result_t<Job>> running = resultFromWorker(std::move(job));
    co_return co_await std::move(running);
}

// Takes the ids out of a selection; an empty selection is not written.
QSet<QString> withoutIds(QSet<QString> selection, const QStringList &ids)
{
    for (const QString &id : ids)
        selection.remove(id);
    return selection;
}

template <typename Item>
QList<Item> selectedItems(const QList<Item> &listing, const QSet<QString> &selection)
{
    QList<Item> selected;
    for (const Item &item : listing) {
        if (selection.contains(item.id))
            selected.append(item);
    }
    return selected;
}

// The names as people read them (a local name's stray bytes marked).
template <typename Item>
QStringList namesOf(const QList<Item> &items)
{
    QStringList names;
    for (const Item &item : items) {
        if constexpr (std::is_same_v<Item, FileItem>)
            names.append(item.displayName());
        else
            names.append(item.name);
    }
    return names;
}

template <typename Item>
bool anyFolder(const QList<Item> &items)
{
    return std::any_of(items.begin(), items.end(), [](const Item &item) { return item.isDirectory; });
}

// ---- copies into a local folder: paste and drop

// What a copy copies: the items of a drop, or what the clipboard held when
// the command was given. The question names these, and the answer is about
// them, whatever is copied elsewhere while it is open.
struct CopySources
{
    bool fromClipboard = true;
    QList<QUrl> urls;
};

// Items arrived in a local folder: the listing and the tree are read again,
// the new items selected when they are in the folder shown (or always), and
// the transfer no longer counted.
QCoro::Task<> finishArrival(StatePointer state, QString destination, QStringList names, bool selectAlways)
{
    QCoro::Task<> reloading = reloadListing(state);
    co_await std::move(reloading);
    const auto selecting = [&state, &destination, selectAlways] {
        return state && (selectAlways || state->localFileService().currentPath() == destination);
    };
    if (selecting()) {
        const auto idsOf = [destination, names] {
            QSet<QString> arrived;
            arrived.reserve(names.size());
            for (const QString &name : names)
                arrived.insert(PaneCommands::itemPath(destination, name));
            return arrived;
        };
        QCoro::Task<QSet<QString>> making = atOnceOrOnWorker(names.size(), idsOf);
        const QSet<QString> arrived = co_await std::move(making);
        if (selecting())
            state->setLocalSelection(arrived);
    }
    QCoro::Task<> tree = reloadTree(state, destination);
    co_await std::move(tree);
    changeTransferCount(state, -1);
}

// Copies exactly the items the user was asked about (urls), whatever the
// clipboard holds by now; of each item replaced, only what still reads as
// answered goes.
QCoro::Task<> performLocalCopy(StatePointer state, CopySources sources, QList<QUrl> urls, QString destination,
                               bool replace, LocalReplace::AnsweredItems answered, WindowPointer window)
{
    changeTransferCount(state, +1);
    const QUrl target = NativePath::fileUrl(destination);
    QCoro::Task<QStringList> copying = sources.fromClipboard
        ? ClipboardService::pasteFromClipboard(urls, target, replace, std::move(answered))
        : ClipboardService::paste(urls, target, replace, std::move(answered));
    std::optional<QStringList> names;
    QString failure;
    try {
        names = co_await std::move(copying);
    } catch (const StoppedCopyError &stopped) {
        // What landed before the stop is there to see, and the user is told what was left out.
        names = stopped.copiedNames();
        if (stopped.kind() != ErrorKind::cancelled)
            failure = stopped.userMessage();
    } catch (...) {
        if (!currentErrorIsCancellation())
            failure = currentErrorText();
    }
    if (names && (failure.isEmpty() || !names->isEmpty())) {
        // A paste selects what it brought; a drop only when it landed in the folder shown.
        QCoro::Task<> arriving = finishArrival(state, destination, *names, sources.fromClipboard);
        co_await std::move(arriving);
    } else {
        changeTransferCount(state, -1);
    }
    if (failure.isEmpty())
        co_return;
    LOG_ERROR_CAUSE(sources.fromClipboard ? QStringLiteral("Paste failed") : QStringLiteral("Copy failed"), failure);
    QCoro::Task<> shown = showFailure(failure, PaneCommands::operationFailed(), window);
    co_await std::move(shown);
}

// The answer acts on the named items even if the pane has moved on.
QCoro::Task<> copyIntoLocalFolder(StatePointer state, CopySources sources, QString destination, WindowPointer window)
{
    const CopyLook look = PasteLook::localCopyLook(sources.urls, destination);
    const ReplacePrompt prompt = sources.fromClipboard ? localPastePrompt : dropPrompt;
    QCoro::Task<std::optional<CopyDecision>> asking = confirmReplacing(state, look, prompt, window);
    std::optional<CopyDecision> decision = co_await std::move(asking);
    if (!decision)
        co_return;
    // It holds the trees of the folders replaced, a hundred thousand names
    // and versions in a large replace: however the copy ends, the window
    // doesn't wait for them to be freed.
    const ReleasedOnWorker released(decision);
    const auto answering = [answered = *decision] { return answered.answeredItems(); };
    QCoro::Task<LocalReplace::AnsweredItems> making = atOnceOrOnWorker(decision->names.size(), answering);
    LocalReplace::AnsweredItems answered = co_await std::move(making);
    QCoro::Task<> copying = performLocalCopy(state, sources, decision->urls, destination, decision->replace,
                                             std::move(answered), window);
    co_await std::move(copying);
}

// A paste of what the clipboard holds now, read off the window's thread:
// another program's copy may name a great many files.
QCoro::Task<> pasteIntoLocalFolder(StatePointer state, QString destination, WindowPointer window)
{
    QCoro::Task<QList<QUrl>> reading = ClipboardService::fileURLs();
    QList<QUrl> urls = co_await std::move(reading);
    QCoro::Task<> copying = copyIntoLocalFolder(state, CopySources{true, std::move(urls)}, destination, window);
    co_await std::move(copying);
}

// Remote items leave the clipboard only once they are here, and only if the
// clipboard still holds them.
QCoro::Task<> downloadIntoLocalFolder(BrowserPaneState::RemoteItemsDownload download, RemoteDragData items,
                                      QString destination, bool fromClipboard)
{
    QCoro::Task<bool> downloading = download(items, destination, !fromClipboard);
    const bool downloaded = co_await std::move(downloading);
    if (downloaded && fromClipboard && ClipboardService::readRemoteItems() == std::optional<RemoteDragData>(items))
        ClipboardService::clear();
}

// Built outside the coroutine: GCC 12 destroys a braced temporary in a coroutine body twice.
AlertRequest refusalAlert(const QString &text)
{
    return {AlertRequest::Style::warning, QStringLiteral("Couldn't Copy Items"), text, {QStringLiteral("OK")}, -1};
}

QCoro::Task<> showRefusal(QString text, WindowPointer window)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(refusalAlert(text), window.data());
    co_await std::move(shown);
}

// The names of the local items that the folder already holds, hidden ones
// too, and a note for each one held as the other kind. Compared under the
// name each item gets on the server, which is not always its local one (a
// server that only holds UTF-8 replaces stray bytes). A file meets only a
// file and a folder only a folder where the server keeps both side by side
// under one name; elsewhere the other kind is what an upload would replace.
void findRemoteConflicts(const QList<LocalUploadSource> &sources, const QList<RemoteFileItem> &contents,
                         const RemoteBackend &backend, CopyOutlook &outlook)
{
    for (const LocalUploadSource &source : sources) {
        const QString name = backend.uploadName(source.name);
        const std::optional<RemoteFileItem> met = RemoteTransfers::itemMet(name, source.isFolder, contents, backend);
        if (!met)
            continue;
        outlook.conflicts.append(name);
        outlook.versions.append(StagedReplace::versionOf(*met));
        outlook.met.append(*met);
        // Made in place: GCC 12 at -O3 takes a moved nullopt for uninitialised.
        outlook.trees.emplaceBack();
        outlook.copiedFolders.append(source.exists ? std::optional<bool>(source.isFolder) : std::nullopt);
        if (met->isDirectory == source.isFolder && !met->isSymlink)
            continue;
        const QString quoted = QStringLiteral("\"") + NativePath::displayText(name) + QStringLiteral("\" here is ");
        if (met->isSymlink) {
            // Replaced as itself, whatever it leads to: that stays, and the question says so.
            const QString link = backend.connectionType() == RemoteConnectionType::googleDrive ? QStringLiteral("shortcut")
                                                                                               : QStringLiteral("link");
            outlook.kindNotes.append(quoted + QStringLiteral("a ") + link + QStringLiteral(", and the ")
                                     + (source.isFolder ? QStringLiteral("folder") : QStringLiteral("file"))
                                     + QStringLiteral(" you're copying takes its place; what the ") + link
                                     + QStringLiteral(" leads to stays as it is."));
        } else if (met->isDirectory) {
            outlook.kindNotes.append(quoted + QStringLiteral("a folder, and the file you're copying takes its place."));
        } else {
            outlook.kindNotes.append(quoted + QStringLiteral("a file, and the folder you're copying takes its place."));
        }
    }
}

// Asks before replacing remote items, with the question of local pastes; the
// remote folder is the destination, so the question comes again when the pane
// moved to another folder while it was open. Conflicts are judged on the
// folder's full contents as the server lists them, whatever the pane shows of
// it, and the upload replaces exactly the items the answer was given on.
QCoro::Task<std::optional<int>> confirmAndUpload(StatePointer state, CopySources sources,
                                                 std::shared_ptr<RemoteFileService> service, WindowPointer window)
{
    const CopyLook look = [sources, service](PasteLook::LookStop stop) -> QCoro::Task<CopyOutlook> {
        const QList<QUrl> now = sources.urls;
        const QString folder = service->currentPath();
        const QList<RemoteFileItem> contents = co_await service->folderContents(folder);
        // Whether each item is a file or a folder, on a worker: the local side may be a slow mount.
        QFuture<QList<LocalUploadSource>> probing = QtConcurrent::run(&LocalUploadSource::probeAll, now);
        const QList<LocalUploadSource> probed = co_await probing;
        CopyOutlook outlook{now, folder, {}, {}};
        findRemoteConflicts(probed, contents, *service->backend(), outlook);
        // The tree of each folder met: what its replace deletes, and all it may.
        for (qsizetype index = 0; index < outlook.met.size() && !*stop; ++index) {
            const RemoteFileItem &met = outlook.met.at(index);
            if (met.isDirectory)
                outlook.trees[index] = co_await ReplaceSteps::remoteShape(service->backend(), met.path, true);
        }
        co_return outlook;
    };
    QCoro::Task<std::optional<CopyDecision>> asking = confirmReplacing(state, look, remotePastePrompt, window);
    std::optional<CopyDecision> decision = co_await std::move(asking);
    if (!decision || decision->urls.isEmpty())
        co_return std::nullopt;
    changeTransferCount(state, +1);
    std::exception_ptr failure;
    int count = 0;
    try {
        RemoteTransfers::AnsweredTrees answered;
        for (qsizetype index = 0; index < decision->met.size(); ++index) {
            if (const std::optional<ReplaceSteps::ItemShape> &tree = decision->trees.value(index))
                answered.insert(decision->met.at(index).path, *tree);
        }
        count = co_await service->upload(decision->urls, decision->replace, decision->met, std::move(answered));
    } catch (...) {
        failure = std::current_exception();
    }
    releaseOnWorker(std::move(*decision));
    changeTransferCount(state, -1);
    if (failure)
        std::rethrow_exception(failure);
    co_return count;
}

QCoro::Task<> upload(StatePointer state, CopySources sources, std::shared_ptr<RemoteFileService> service,
                     WindowPointer window)
{
    QCoro::Task<std::optional<std::optional<int>>> uploading
        = attempt(confirmAndUpload(state, sources, service, window), QStringLiteral("Upload failed"), window);
    const std::optional<std::optional<int>> uploaded = co_await std::move(uploading);
    if (uploaded && *uploaded && sources.fromClipboard)
        ClipboardService::clear();
}

// An upload of what the clipboard holds now, read off the window's thread.
QCoro::Task<> uploadClipboard(StatePointer state, std::shared_ptr<RemoteFileService> service, WindowPointer window)
{
    QCoro::Task<QList<QUrl>> reading = ClipboardService::fileURLs();
    QList<QUrl> urls = co_await std::move(reading);
    if (urls.isEmpty())
        co_return;
    QCoro::Task<> uploading = upload(state, CopySources{true, std::move(urls)}, service, window);
    co_await std::move(uploading);
}

// ---- downloads of remote items into a local folder

// The local name each remote item is written under: the last component of its path.
QStringList localNamesOf(const RemoteDragData &data)
{
    QStringList names;
    for (const RemoteDragItem &item : data.items)
        names.append(PathText::lastComponent(item.path));
    return names;
}


// ---- delete

class TrashRun;

// The trashes of local items this process is running: a second Delete of a
// row whose item is on its way leaves that item to the first.
QList<std::shared_ptr<TrashRun>> &runningTrashes()
{
    static QList<std::shared_ptr<TrashRun>> runs;
    return runs;
}

// How many trashes began in this process; each run keeps its number.
quint64 &trashesStarted()
{
    static quint64 count = 0;
    return count;
}

// One trash of local items. The moves run in order on a worker; the GUI
// thread takes what has finished in batches, at most one per
// trashBatchInterval, so whatever has left the folder leaves the caches and
// the listing (through one notification of the hub per batch) while the
// rest goes, and no batch holds the window up.
class TrashRun
{
public:
    // Made on a worker: a large trash indexes its items there.
    TrashRun(QList<FileItem> items, PaneCommands::DeleteTexts texts)
        : m_items(std::move(items))
        , m_texts(texts)
    {
        m_placeOfId.reserve(m_items.size());
        for (qsizetype place = 0; place < m_items.size(); ++place)
            m_placeOfId.insert(m_items.at(place).id, place);
    }

    // On the GUI thread: whether the item is among those this run has still to move.
    bool isMoving(const QString &id) const { return moves(m_placeOfId, m_collected, id); }
    // What a worker needs to tell the same: the index never changes once made.
    using Moving = std::pair<QHash<QString, qsizetype>, qsizetype>;
    Moving movingNow() const { return {m_placeOfId, m_collected}; }
    static bool moves(const QHash<QString, qsizetype> &placeOfId, qsizetype collected, const QString &id)
    {
        const auto found = placeOfId.constFind(id);
        return found != placeOfId.cend() && *found >= collected;
    }
    static bool movesAny(const QList<Moving> &runs, const QString &id)
    {
        return std::any_of(runs.cbegin(), runs.cend(), [&id](const Moving &run) { return moves(run.first, run.second, id); });
    }

    // On the worker. The log lines are written here too: a long trash logs
    // one per item.
    void moveAll(const std::shared_ptr<TrashRun> &self)
    {
        for (const FileItem &item : std::as_const(m_items)) {
            QString why;
            const Trash::Result result = Trash::moveItemToTrash(item.nativePath(), &why);
            // An item another program removed before its turn leaves the
            // list as a moved one does, and is no failure to tell of.
            const bool left = result != Trash::Result::failed;
            const QString reason = left ? QString() : why.isEmpty() ? QStringLiteral("unknown error") : why;
            if (result == Trash::Result::moved)
                LOG_INFO(m_texts.movedLine(item.id));
            else if (result == Trash::Result::alreadyGone)
                LOG_INFO(QStringLiteral("Already gone before its move to the Trash: ") + item.id);
            else
                LOG_ERROR(QStringLiteral("Failed to delete ") + item.name + QStringLiteral(": ") + reason);
            bool post = false;
            {
                const std::lock_guard guard(m_lock);
                m_reasons.append(reason);
                post = !std::exchange(m_collectionPosted, true);
            }
            if (post)
                QMetaObject::invokeMethod(&NotificationHub::instance(), [self] { self->scheduleCollection(self); },
                                          Qt::QueuedConnection);
        }
    }

    // On the GUI thread: what finished since the last collection.
    void collect()
    {
        QStringList reasons;
        {
            const std::lock_guard guard(m_lock);
            reasons = m_reasons.mid(m_collected);
            m_collectionPosted = false;
        }
        m_sinceCollection.start();
        QStringList moved;
        for (const QString &reason : std::as_const(reasons)) {
            const FileItem &item = m_items.at(m_collected++);
            if (reason.isEmpty())
                moved.append(item.id);
            else
                m_failed.append({item.displayName(), reason});
        }
        if (moved.isEmpty())
            return;
        m_moved.append(moved);
        Q_EMIT NotificationHub::instance().pathsRemoved(moved);
    }

    const QList<FileItem> &items() const { return m_items; }
    quint64 number = 0; // among the trashes of this process, once it runs
    const QStringList &moved() const { return m_moved; }
    const QList<PaneCommands::TrashFailure> &failed() const { return m_failed; }

private:
    // On the GUI thread, once per batch: the batch is collected a
    // trashBatchInterval after the last one.
    void scheduleCollection(const std::shared_ptr<TrashRun> &self)
    {
        using PaneCommands::trashBatchInterval;
        const std::chrono::milliseconds since{m_sinceCollection.isValid() ? m_sinceCollection.elapsed()
                                                                           : trashBatchInterval.count()};
        QTimer::singleShot(std::max(trashBatchInterval - since, std::chrono::milliseconds(0)),
                           &NotificationHub::instance(), [self] { self->collect(); });
    }

    const QList<FileItem> m_items;
    const PaneCommands::DeleteTexts m_texts;
    QHash<QString, qsizetype> m_placeOfId; // written only by the constructor
    std::mutex m_lock;
    QStringList m_reasons; // per finished item, in order: empty when it moved or was already gone
    bool m_collectionPosted = false;
    qsizetype m_collected = 0; // GUI thread only, like what follows
    QElapsedTimer m_sinceCollection;
    QStringList m_moved;
    QList<PaneCommands::TrashFailure> m_failed;
};

// Whatever leaves its place while a question is up: a command asked about
// it has nothing left to act on there.
class RemovedWhileAsked
{
public:
    RemovedWhileAsked()
        : m_connection(QObject::connect(&NotificationHub::instance(), &NotificationHub::pathsRemoved,
                                        [this](const QStringList &paths) {
                                            for (const QString &path : paths)
                                                m_removed.insert(path);
                                        }))
    {
    }
    ~RemovedWhileAsked() { QObject::disconnect(m_connection); }
    RemovedWhileAsked(const RemovedWhileAsked &) = delete;
    RemovedWhileAsked &operator=(const RemovedWhileAsked &) = delete;

    enum Asking { answered, keepAsking };
    // The items that are still there; once the question is answered, what
    // leaves later is no longer followed.
    QList<FileItem> stillThere(QList<FileItem> items, Asking asking = answered)
    {
        if (asking == answered)
            QObject::disconnect(m_connection);
        if (!m_removed.isEmpty())
            items.removeIf([this](const FileItem &item) { return PathText::isAtOrBelowAny(item.id, m_removed); });
        if (asking == answered)
            m_removed.clear();
        return items;
    }

private:
    QSet<QString> m_removed;
    QMetaObject::Connection m_connection;
};

QCoro::Task<> moveToTrash(StatePointer state, QList<FileItem> items, WindowPointer window,
                          PaneCommands::DeleteTexts texts)
{
    // The items no earlier trash is moving, and the run that moves them, are
    // worked out on a worker: the GUI thread only registers the run.
    const quint64 startedBefore = trashesStarted();
    QList<TrashRun::Moving> earlier;
    std::shared_ptr<TrashRun> run;
    QSet<QString> selected;
    // The items, the run's index of them and the selection they were may
    // each be a hundred thousand long: however the trash ends, the window
    // doesn't wait for them to be freed.
    const ReleasedOnWorker released(items, earlier, run, selected);
    for (const std::shared_ptr<TrashRun> &running : std::as_const(runningTrashes()))
        earlier.append(running->movingNow());
    const auto prepare = [items, earlier, texts]() -> std::shared_ptr<TrashRun> {
        QList<FileItem> ours = items;
        if (!earlier.isEmpty())
            ours.removeIf([&earlier](const FileItem &item) { return TrashRun::movesAny(earlier, item.id); });
        if (ours.isEmpty())
            return nullptr;
        return std::make_shared<TrashRun>(std::move(ours), texts);
    };
    QCoro::Task<std::shared_ptr<TrashRun>> preparing = atOnceOrOnWorker(items.size(), prepare);
    run = co_await std::move(preparing);
    if (!run)
        co_return;
    // A trash that began while this one was prepared keeps what it took.
    QList<std::shared_ptr<TrashRun>> since = runningTrashes();
    since.removeIf([startedBefore](const std::shared_ptr<TrashRun> &other) { return other->number <= startedBefore; });
    if (!since.isEmpty()) {
        QList<FileItem> ours = run->items();
        ours.removeIf([&since](const FileItem &item) {
            return std::any_of(since.cbegin(), since.cend(),
                               [&item](const std::shared_ptr<TrashRun> &other) { return other->isMoving(item.id); });
        });
        if (ours.size() != run->items().size()) {
            QCoro::Task<> rest = moveToTrash(state, std::move(ours), window, texts);
            co_await std::move(rest);
            co_return;
        }
    }
    const QString folder = PathText::parent(run->items().first().id);
    run->number = ++trashesStarted();
    runningTrashes().append(run);
    // A move across devices copies: the whole loop stays off the GUI thread.
    // The future is a local, not a temporary of the co_await expression:
    // GCC 12 destroys such temporaries (the lambda and its capture) twice.
    QFuture<void> moving = QtConcurrent::run([run] { run->moveAll(run); });
    co_await moving;
    run->collect();
    runningTrashes().removeOne(run);
    if (!state)
        co_return;
    // The items that went leave the selection; the selection of a great
    // many is worked out on a worker, and taken unless it changed meanwhile.
    selected = state->localSelection();
    const auto leaving = [selected, moved = run->moved()] { return withoutIds(selected, moved); };
    QCoro::Task<QSet<QString>> working = atOnceOrOnWorker(selected.size(), leaving);
    const QSet<QString> left = co_await std::move(working);
    if (!state)
        co_return;
    // Unchanged, it is still the very set taken: equal at once.
    state->setLocalSelection(state->localSelection() == selected ? left
                                                                 : withoutIds(state->localSelection(), run->moved()));
    QCoro::Task<> reloading = reloadListing(state);
    co_await std::move(reloading);
    QCoro::Task<> tree = reloadTree(state, folder);
    co_await std::move(tree);
    if (!run->failed().isEmpty() && state) {
        QCoro::Task<int> shown = AlertPresenter::current().showAlert(texts.failedAlert(run->failed()), window.data());
        co_await std::move(shown);
    }
}

QCoro::Task<> deleteRemote(StatePointer state, std::shared_ptr<RemoteFileService> service,
                           QList<RemoteFileItem> items, QString folderPath, WindowPointer window,
                           PaneCommands::FailureAlert failure)
{
    QCoro::Task<std::optional<int>> deleting
        = attempt(service->deleteItems(items), QStringLiteral("Delete failed"), window, failure);
    const bool deleted = (co_await std::move(deleting)).has_value();
    if (deleted && state) {
        QStringList ids;
        for (const RemoteFileItem &item : std::as_const(items))
            ids.append(item.id);
        state->setRemoteSelection(withoutIds(state->remoteSelection(), ids));
    }
    if (anyFolder(items)) {
        QCoro::Task<> tree = reloadTree(state, folderPath);
        co_await std::move(tree);
    }
}

template <typename Item, typename Delete>
QCoro::Task<> confirmDelete(QList<Item> items, QString verb, std::optional<QString> folderName, WindowPointer window,
                            Delete deletion)
{
    // A great many are named on a worker, and let go of there. The deletion
    // is handed them, and holds no copy of its own: what it holds (a pane's
    // service) is let go of here, on the thread it lives on.
    const ReleasedOnWorker released(items);
    const auto asking = [items, verb, folderName] {
        return PaneCommands::deleteConfirmation(namesOf(items), anyFolder(items), verb, folderName);
    };
    QCoro::Task<AlertRequest> requesting = atOnceOrOnWorker(items.size(), asking);
    const AlertRequest request = co_await std::move(requesting);
    QCoro::Task<int> question = AlertPresenter::current().showAlert(request, window.data());
    if (co_await std::move(question) != 0)
        co_return;
    QCoro::Task<> deleting = deletion(items);
    co_await std::move(deleting);
}

// The folder local items are in, when they all are in one (Recents may
// gather them from several). Each item's folder is compared in place.
std::optional<QString> sharedLocalFolder(const QList<FileItem> &items)
{
    if (items.isEmpty())
        return std::nullopt;
    const QString folder = PathText::parent(items.first().id);
    for (const FileItem &item : items) {
        const qsizetype slash = item.id.lastIndexOf(QLatin1Char('/'));
        if (QStringView(item.id).left(std::max<qsizetype>(slash, 1)) != folder)
            return std::nullopt;
    }
    return folder;
}

// Asks about the selected local items and moves them to the Trash. The
// listing and the selection are the ones of the moment Delete was pressed;
// a large selection is gathered on a worker.
QCoro::Task<> deleteLocalSelection(StatePointer state, QList<FileItem> listing, QSet<QString> selection,
                                   WindowPointer window, PaneCommands::DeleteTexts texts)
{
    QList<FileItem> items;
    // The listing of the moment may be its last copy by the end, the selection too.
    const ReleasedOnWorker released(listing, selection, items);
    // What an earlier trash moves from here on has left, and is neither
    // asked about nor moved again, however long the question stays up.
    const auto removed = std::make_shared<RemovedWhileAsked>();
    // Rows whose items have left, or are on their way with an earlier
    // Delete, are not asked about again: that trash moves them.
    const QSet<QString> left = state ? state->localFileService().pendingRemovals() : QSet<QString>();
    QList<TrashRun::Moving> going;
    for (const std::shared_ptr<TrashRun> &running : std::as_const(runningTrashes()))
        going.append(running->movingNow());
    const auto gather = [listing, selection, left, going] {
        QList<FileItem> items = selectedItems(listing, selection);
        if (!left.isEmpty() || !going.isEmpty())
            items.removeIf([&](const FileItem &item) { return left.contains(item.id) || TrashRun::movesAny(going, item.id); });
        std::optional<QString> folder = sharedLocalFolder(items);
        return std::make_pair(std::move(items), std::move(folder));
    };
    QCoro::Task<std::pair<QList<FileItem>, std::optional<QString>>> gathering
        = atOnceOrOnWorker(listing.size(), gather);
    auto [gathered, folder] = co_await std::move(gathering);
    if (!state)
        co_return;
    items = removed->stillThere(std::move(gathered), RemovedWhileAsked::keepAsking);
    if (items.isEmpty())
        co_return;
    const std::optional<QString> folderName = folder ? std::optional(localFolderDisplayName(*folder)) : std::nullopt;
    QCoro::Task<> asking = confirmDelete(items, QString::fromLatin1(PaneCommands::trashVerb), folderName, window,
                                         [state, window, texts, removed](const QList<FileItem> &asked) {
                                             return moveToTrash(state, removed->stillThere(asked), window, texts);
                                         });
    co_await std::move(asking);
}

// ---- new folder

// Every name in a local folder, hidden ones too; empty when it can't be listed.
QSet<QString> localEntryNames(const QString &folder)
{
    QSet<QString> names;
    const DirectoryListing::Result listing = DirectoryListing::read(folder, true);
    for (const FileItem &item : listing.items)
        names.insert(item.name);
    return names;
}

// The names already in a remote folder, hidden ones too, whatever the pane shows.
QCoro::Task<QSet<QString>> remoteEntryNames(std::shared_ptr<RemoteFileService> service, QString folder)
{
    const QList<RemoteFileItem> items = co_await service->folderContents(folder);
    QSet<QString> names;
    for (const RemoteFileItem &item : items)
        names.insert(item.name);
    co_return names;
}

// The prompt and the creation of New Folder; the prompt trims the name and
// answers nothing for an empty one. The folder is the pane's own or a row of
// its sidebar; the names of the folder shown come from its listing, those of
// another folder are read, off the GUI thread. The new folder is selected
// when selectNew says so (a command on the folder shown, not a sidebar row).
QCoro::Task<> createLocalFolder(StatePointer state, WindowPointer window, QString folder, bool selectNew,
                                PaneCommands::FailureAlert failure)
{
    if (!state)
        co_return;
    const LocalFileService &shown = state->localFileService();
    QSet<QString> names;
    if (!shown.isShowingRecents() && shown.currentPath() == folder) {
        names = shown.itemNames();
    } else {
        QFuture<QSet<QString>> listing = QtConcurrent::run(&localEntryNames, folder);
        names = co_await listing;
    }
    QCoro::Task<std::optional<QString>> prompt
        = AlertPresenter::current().askNewFolderName(window.data(), NativePath::displayText(localFolderDisplayName(folder)), names);
    const std::optional<QString> name = co_await std::move(prompt);
    if (!name || !state)
        co_return;
    QPointer<LocalFileService> service = &state->localFileService();
    QCoro::Task<std::optional<QString>> creating
        = attempt(service->createFolder(*name, folder), QStringLiteral("Create folder failed"), window, failure);
    const std::optional<QString> newPath = co_await std::move(creating);
    if (!newPath || !state)
        co_return;
    if (selectNew && state->localFileService().currentPath() == folder)
        state->setLocalSelection({*newPath});
    QCoro::Task<> tree = reloadTree(state, folder);
    co_await std::move(tree);
}

QCoro::Task<> createRemoteFolder(StatePointer state, WindowPointer window, std::shared_ptr<RemoteFileService> service,
                                 QString folder, PaneCommands::FailureAlert failure)
{
    // The command belongs to the session it began in: once that ends (the
    // pane's Disconnect), nothing of it comes up any more.
    const std::shared_ptr<RemoteCancellation> stop = service->backend()->sessionStop();
    QCoro::Task<StepOutcome<QSet<QString>>> listing
        = tryStep(remoteEntryNames(service, folder), QStringLiteral("Create remote folder failed"));
    const StepOutcome<QSet<QString>> listed = co_await std::move(listing);
    if (stop->isCancelled())
        co_return;
    if (!listed.failure.isEmpty()) {
        QCoro::Task<> shown = showFailure(listed.failure, failure, window);
        co_await std::move(shown);
    }
    if (!listed.result)
        co_return;
    const QSet<QString> names = *listed.result;
    QCoro::Task<std::optional<QString>> prompt
        = AlertPresenter::current().askNewFolderName(window.data(), NativePath::displayText(folderDisplayName(folder)), names);
    const std::optional<QString> name = co_await std::move(prompt);
    if (!name)
        co_return;
    QCoro::Task<std::optional<QString>> creating
        = attempt(service->createFolder(*name, folder), QStringLiteral("Create remote folder failed"), window, failure);
    if (!co_await std::move(creating))
        co_return;
    QCoro::Task<> tree = reloadTree(state, folder);
    co_await std::move(tree);
}

}

// ---- queries

bool BrowserPaneState::hasConnectedRemote() const
{
    return !m_showConnectionPicker && m_remoteFileService && m_currentBackend && m_currentBackend->isConnected();
}

bool BrowserPaneState::canPaste() const
{
    if (m_browseMode == BrowseMode::remote)
        return hasConnectedRemote() && ClipboardService::hasFileURLs();
    // Remote items on the clipboard enable Paste only where they can be
    // downloaded; otherwise pasting them would copy nothing.
    return !m_localFileService->isShowingRecents()
        && (ClipboardService::hasFileURLs() || (m_remoteItemsDownload && ClipboardService::hasRemoteItems()));
}

std::optional<QString> BrowserPaneState::pasteRefusal() const
{
    if (m_browseMode != BrowseMode::remote || !hasConnectedRemote() || ClipboardService::hasFileURLs()
        || !ClipboardService::hasRemoteItems())
        return std::nullopt;
    return QString::fromUtf8(PaneCommands::remoteToRemoteRefusal);
}

bool BrowserPaneState::canCreateFolder() const
{
    if (m_browseMode == BrowseMode::remote)
        return hasConnectedRemote();
    return !m_localFileService->isShowingRecents();
}

bool BrowserPaneState::hasSelection() const
{
    if (m_browseMode == BrowseMode::remote)
        return hasConnectedRemote() && !m_remoteSelection.isEmpty();
    return !m_localSelection.isEmpty();
}

int BrowserPaneState::selectionCount() const
{
    return int(m_browseMode == BrowseMode::remote ? m_remoteSelection.size() : m_localSelection.size());
}

std::optional<QString> BrowserPaneState::singleSelectedName() const
{
    const bool remote = m_browseMode == BrowseMode::remote;
    const QSet<QString> &selection = remote ? m_remoteSelection : m_localSelection;
    if (selection.size() != 1)
        return std::nullopt;
    QStringList names;
    if (remote) {
        if (m_remoteFileService)
            names = namesOf(selectedItems(m_remoteFileService->items(), selection));
    } else {
        names = namesOf(selectedItems(m_localFileService->items(), selection));
    }
    if (names.isEmpty())
        return std::nullopt;
    return names.first();
}

std::optional<QString> BrowserPaneState::currentFolderDisplayName() const
{
    if (m_browseMode == BrowseMode::remote) {
        if (!hasConnectedRemote())
            return std::nullopt;
        return folderDisplayName(m_remoteFileService->currentPath());
    }
    if (m_localFileService->isShowingRecents())
        return std::nullopt;
    return localFolderDisplayName(m_localFileService->currentPath());
}

QStringList BrowserPaneState::clipboardFileNames() const
{
    QStringList names;
    const QList<QUrl> urls = ClipboardService::readFileURLs();
    for (const QUrl &url : urls)
        names.append(PathText::lastComponent(NativePath::pathFromUrl(url)));
    return names;
}

// ---- commands

void BrowserPaneState::copySelection()
{
    if (m_browseMode == BrowseMode::local) {
        const QList<FileItem> items = selectedItems(m_localFileService->items(), m_localSelection);
        if (!items.isEmpty())
            ClipboardService::copyLocalItems(items);
        return;
    }
    if (!m_remoteFileService)
        return;
    const QList<RemoteFileItem> items = selectedItems(m_remoteFileService->items(), m_remoteSelection);
    if (items.isEmpty())
        return;
    const std::shared_ptr<RemoteBackend> &backend = m_remoteFileService->backend();
    ClipboardService::copyRemoteItems(items, backend->connectionType(), backend->connectionId());
}

QCoro::Task<> BrowserPaneState::paste(QObject *window)
{
    if (m_browseMode == BrowseMode::local) {
        if (m_remoteItemsDownload) {
            if (const std::optional<RemoteDragData> items = ClipboardService::readRemoteItems())
                return downloadIntoLocalFolder(m_remoteItemsDownload, *items, m_localFileService->currentPath(), true);
        }
        return pasteIntoLocalFolder(this, m_localFileService->currentPath(), window);
    }
    if (!m_remoteFileService)
        return nothing();
    if (const std::optional<QString> refusal = pasteRefusal())
        return showRefusal(*refusal, window);
    return uploadClipboard(this, m_remoteFileService, window);
}

QCoro::Task<> BrowserPaneState::uploadDroppedFiles(QList<QUrl> urls, QObject *window)
{
    // Only files of this computer travel up; anything else a drop may carry is left out.
    urls.removeIf([](const QUrl &url) { return !url.isLocalFile(); });
    if (urls.isEmpty() || !m_remoteFileService)
        return nothing();
    return upload(this, CopySources{false, std::move(urls)}, m_remoteFileService, window);
}

QCoro::Task<> BrowserPaneState::dropRemoteItems(RemoteDragData items, QObject *window)
{
    if (m_browseMode == BrowseMode::remote)
        return showRefusal(QString::fromUtf8(PaneCommands::remoteToRemoteRefusal), window);
    // The download installed by the pane carries its window.
    if (!m_remoteItemsDownload || m_localFileService->isShowingRecents())
        return nothing();
    return downloadIntoLocalFolder(m_remoteItemsDownload, std::move(items), m_localFileService->currentPath(), false);
}

QCoro::Task<> BrowserPaneState::dropLocalFiles(QList<QUrl> urls, QString destination, QObject *window)
{
    if (urls.isEmpty())
        return nothing();
    return copyIntoLocalFolder(this, CopySources{false, std::move(urls)}, std::move(destination), window);
}

QCoro::Task<> BrowserPaneState::deleteSelection(QObject *window, PaneCommands::DeleteTexts texts)
{
    const StatePointer state(this);
    const WindowPointer alertWindow(window);
    if (m_browseMode == BrowseMode::local) {
        if (m_localSelection.isEmpty())
            return nothing();
        return deleteLocalSelection(state, m_localFileService->items(), m_localSelection, alertWindow, texts);
    }
    if (!m_remoteFileService)
        return nothing();
    const QList<RemoteFileItem> items = selectedItems(m_remoteFileService->items(), m_remoteSelection);
    if (items.isEmpty())
        return nothing();
    const std::shared_ptr<RemoteFileService> service = m_remoteFileService;
    const QString folderPath = service->currentPath();
    const bool toTrash = RemoteCapability::has(service->backend()->capabilities(), RemoteCapability::deleteToTrash);
    const QString verb = QString::fromLatin1(toTrash ? PaneCommands::remoteTrashVerb : PaneCommands::remoteDeleteVerb);
    return confirmDelete(items, verb, folderDisplayName(folderPath), alertWindow,
                         [state, service, folderPath, alertWindow,
                          failure = texts.failure](const QList<RemoteFileItem> &asked) {
                             return deleteRemote(state, service, asked, folderPath, alertWindow, failure);
                         });
}

QCoro::Task<> BrowserPaneState::newFolder(QObject *window, std::optional<QString> folder,
                                          PaneCommands::FailureAlert failure)
{
    if (m_browseMode == BrowseMode::remote) {
        if (!m_remoteFileService)
            return nothing();
        return createRemoteFolder(this, window, m_remoteFileService,
                                  folder.value_or(m_remoteFileService->currentPath()), std::move(failure));
    }
    // A folder made from a sidebar row is neither opened nor selected, even in the folder shown.
    const bool selectNew = !folder.has_value();
    return createLocalFolder(this, window, folder.value_or(m_localFileService->currentPath()), selectNew,
                             std::move(failure));
}

// ---- remote items arriving in a local folder

namespace {

const QString connectionNotOpen = QStringLiteral("The items come from a connection that isn't open in this window.");

// The refusal of items from a connection no window has open, said and logged.
QCoro::Task<> refuseNotOpen(QPointer<QObject> window)
{
    LOG_WARN(QStringLiteral("No active connection found for dropped files"));
    QCoro::Task<> refusing = showRefusal(connectionNotOpen, window);
    co_await std::move(refusing);
}

} // namespace

std::optional<QString> PaneCommands::remoteItemsProblem(const RemoteDragData &data, const QString &paneConnectionId)
{
    const bool paneOwn = !paneConnectionId.isEmpty() && paneConnectionId == data.connectionId;
    // Whichever window holds the session: drops between windows find it too.
    const bool open = bool(RemoteConnectionRegistry::shared().manager(data.connectionType, data.connectionId));
    if (!paneOwn && !open)
        return connectionNotOpen;
    for (const RemoteDragItem &item : data.items) {
        // The path's last component names the local copy: both must be plain names.
        if (!PathText::isPlainName(item.name) || !PathText::isPlainName(PathText::lastComponent(item.path)))
            return QStringLiteral("\u201C") + PathText::lastComponent(item.path)
                + QStringLiteral("\u201D can't be copied here: it isn't a valid file name.");
    }
    if (data.items.isEmpty())
        return QStringLiteral("There are no items to copy.");
    return std::nullopt;
}

QCoro::Task<bool> PaneCommands::downloadRemoteItems(QPointer<BrowserPaneState> state, RemoteDragData data,
                                                    QString destination, bool dropped, QPointer<QObject> window)
{
    if (!state)
        co_return false;
    const std::shared_ptr<RemoteFileService> own = state->remoteFileService();
    const QString ownId = own ? own->backend()->connectionId() : QString();
    if (const std::optional<QString> problem = remoteItemsProblem(data, ownId)) {
        if (*problem == connectionNotOpen) {
            QCoro::Task<> refusing = refuseNotOpen(window);
            co_await std::move(refusing);
            co_return false;
        }
        LOG_WARN(QStringLiteral("Refused dropped remote items: ") + *problem);
        QCoro::Task<> refusing = showRefusal(*problem, window);
        co_await std::move(refusing);
        co_return false;
    }
    // The pane's own transfers when it shows that connection, else transfers over the open session.
    const bool fromOwn = own && ownId == data.connectionId;
    const std::shared_ptr<RemoteTransfers> transfers = fromOwn
        ? own->transfers()
        : RemoteConnectionRegistry::shared().transfers(data.connectionType, data.connectionId);
    const QList<RemoteFileItem> listed = fromOwn ? own->items() : QList<RemoteFileItem>();
    if (!transfers) {
        QCoro::Task<> refusing = refuseNotOpen(window);
        co_await std::move(refusing);
        co_return false;
    }
    const QStringList names = localNamesOf(data);
    // The names are looked up on a worker: the destination may be a slow mount.
    const CopyLook look = PasteLook::localNamesLook(names, destination);
    const ReplacePrompt prompt = dropped ? dropPrompt : localPastePrompt;
    QCoro::Task<std::optional<CopyDecision>> asking = confirmReplacing(state, look, prompt, window);
    const std::optional<CopyDecision> decision = co_await std::move(asking);
    if (!decision)
        co_return false;
    // Each row copies what it shows, also where a folder and a file share a path.
    QStringList paths;
    for (const RemoteDragItem &item : std::as_const(data.items))
        paths.append(transfers->backend()->downloadPath(item.path, item.isDirectory));
    changeTransferCount(state, +1);
    QCoro::Task<StepOutcome<QStringList>> downloading = tryStep(
        transfers->copyToLocalFolder(paths, destination, decision->replace, listed, decision->answeredItems()),
        QStringLiteral("Download failed"));
    const StepOutcome<QStringList> written = co_await std::move(downloading);
    // After a failure too, and before it is shown: the items that arrived
    // before it are in the folder, and the transfer is over while the alert is open.
    QCoro::Task<> arriving = finishArrival(state, destination, written.result.value_or(QStringList()), false);
    co_await std::move(arriving);
    if (!written.failure.isEmpty()) {
        QCoro::Task<> shown = showFailure(written.failure, PaneCommands::operationFailed(), window);
        co_await std::move(shown);
    }
    co_return written.result.has_value();
}
