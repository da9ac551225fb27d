// The pane commands behind the header buttons: operations of
// BrowserPaneState, kept apart from the state's own data.

#include "services/pane/PaneCommands.h"

#include "platform/PathText.h"
#include "platform/Trash.h"
#include "services/local/LocalFileService.h"
#include "platform/AppLogger.h"
#include "services/pane/BrowserPaneState.h"
#include "services/transfers/ClipboardService.h"
#include "services/pane/FolderTreeService.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteFileService.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <utility>

using StatePointer = QPointer<BrowserPaneState>;
using WindowPointer = QPointer<QObject>;

QString PaneCommands::itemPath(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

// ---- alerts

AlertRequest PaneCommands::replacePrompt(const QStringList &conflictingNames)
{
    const qsizetype count = conflictingNames.size();
    AlertRequest request{AlertRequest::Style::warning, {}, {}, {QStringLiteral("Replace"), QStringLiteral("Cancel")}, 0};
    if (count == 1) {
        request.messageText = QStringLiteral("Replace Existing File?");
        request.informativeText = QStringLiteral("\"%1\" already exists in this location. Do you want to replace it?")
                                      .arg(conflictingNames.first());
        return request;
    }
    request.messageText = QStringLiteral("Replace %1 Existing Items?").arg(count);
    QString listed = conflictingNames.mid(0, 3).join(QStringLiteral(", "));
    if (count > 3)
        listed += QStringLiteral(", and %1 more").arg(count - 3);
    request.informativeText = listed + QStringLiteral(" already exist in this location. Do you want to replace them?");
    return request;
}

AlertRequest PaneCommands::deleteConfirmation(const QStringList &names, bool anyFolder, const QString &verb)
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
    if (anyFolder) {
        request.informativeText = QStringLiteral("Are you sure you want to delete these %1 items?\n\nAll selected files "
                                                 "and folders (including their contents) will be %2.")
                                      .arg(count)
                                      .arg(verb);
    } else {
        request.informativeText =
            QStringLiteral("Are you sure you want to delete these %1 files?\n\nThese files will be %2.").arg(count).arg(verb);
    }
    return request;
}

AlertRequest PaneCommands::deleteFailedAlert(const QStringList &failedNames)
{
    const QString text = failedNames.size() == 1
        ? QStringLiteral("Could not delete \"%1\".").arg(failedNames.first())
        : QStringLiteral("Could not delete %1 items: ").arg(failedNames.size()) + failedNames.join(QStringLiteral(", "));
    return {AlertRequest::Style::critical, QStringLiteral("Delete Failed"), text, {QStringLiteral("OK")}, -1};
}

AlertRequest PaneCommands::operationFailedAlert(const QString &errorText)
{
    return {AlertRequest::Style::warning, QStringLiteral("Operation Failed"), errorText, {QStringLiteral("OK")}, -1};
}

// ---- helpers

namespace {

QCoro::Task<> nothing()
{
    co_return;
}

QCoro::Task<> showOperationFailed(QString errorText, WindowPointer window)
{
    co_await AlertPresenter::current().showAlert(PaneCommands::operationFailedAlert(errorText), window.data());
}

// The name a folder is shown by; the root keeps "/".
QString folderDisplayName(const QString &path)
{
    return PathText::lastComponent(path);
}

QCoro::Task<> reloadTree(StatePointer state, QString path)
{
    if (!state)
        co_return;
    const std::shared_ptr<FolderTreeService> tree = state->folderTreeService();
    if (tree)
        co_await tree->reloadChildren(path);
}

void changeTransferCount(const StatePointer &state, int delta)
{
    if (state)
        state->setActiveTransferCount(state->activeTransferCount() + delta);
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

template <typename Item>
QStringList namesOf(const QList<Item> &items)
{
    QStringList names;
    for (const Item &item : items)
        names.append(item.name);
    return names;
}

template <typename Item>
bool anyFolder(const QList<Item> &items)
{
    return std::any_of(items.begin(), items.end(), [](const Item &item) { return item.isDirectory; });
}

// ---- paste

QCoro::Task<> performLocalPaste(StatePointer state, QString destination, bool replace, WindowPointer window)
{
    QPointer<LocalFileService> service = &state->localFileService();
    changeTransferCount(state, +1);
    QStringList names;
    std::optional<QString> failure;
    try {
        names = co_await ClipboardService::pasteFromClipboard(QUrl::fromLocalFile(destination), replace);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        LOG_ERROR_CAUSE(QStringLiteral("Paste failed"), *failure);
        changeTransferCount(state, -1);
        co_await showOperationFailed(*failure, window);
        co_return;
    }
    if (service)
        co_await service->loadDirectory();
    if (state) {
        QSet<QString> pasted;
        for (const QString &name : std::as_const(names))
            pasted.insert(PaneCommands::itemPath(destination, name));
        state->setLocalSelection(pasted);
        co_await reloadTree(state, destination);
    }
    changeTransferCount(state, -1);
}

QCoro::Task<> pasteInto(StatePointer state, QString destination, WindowPointer window);

// What was confirmed is replacing these items in this folder: the answer
// acts on them even if the pane has moved on, and asks again if the
// clipboard changed, or another of its items came to exist in the folder,
// while the question was open.
QCoro::Task<> confirmReplace(StatePointer state, QStringList names, QList<QUrl> sources, QString destination,
                             WindowPointer window)
{
    const int answer = co_await AlertPresenter::current().showAlert(PaneCommands::replacePrompt(names), window.data());
    if (answer != 0 || !state)
        co_return;
    QCoro::Task<QStringList> looking = ClipboardService::conflictingNames(sources, QUrl::fromLocalFile(destination));
    const QStringList conflicts = co_await std::move(looking);
    if (!state)
        co_return;
    const bool onlyNamed = std::all_of(conflicts.cbegin(), conflicts.cend(),
                                       [&names](const QString &name) { return names.contains(name); });
    if (ClipboardService::readFileURLs() != sources || !onlyNamed) {
        co_await pasteInto(state, destination, window);
        co_return;
    }
    co_await performLocalPaste(state, destination, true, window);
}

QCoro::Task<> pasteInto(StatePointer state, QString destination, WindowPointer window)
{
    const QList<QUrl> sources = ClipboardService::readFileURLs();
    QCoro::Task<QStringList> looking = ClipboardService::conflictingNames(sources, QUrl::fromLocalFile(destination));
    const QStringList conflicts = co_await std::move(looking);
    if (!conflicts.isEmpty())
        co_await confirmReplace(state, conflicts, sources, destination, window);
    else
        co_await performLocalPaste(state, destination, false, window);
}

QCoro::Task<> upload(StatePointer state, QList<QUrl> urls, std::shared_ptr<RemoteFileService> service,
                     WindowPointer window)
{
    changeTransferCount(state, +1);
    std::optional<QString> failure;
    try {
        co_await service->upload(urls);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        LOG_ERROR_CAUSE(QStringLiteral("Upload failed"), *failure);
        changeTransferCount(state, -1);
        co_await showOperationFailed(*failure, window);
        co_return;
    }
    ClipboardService::clear();
    changeTransferCount(state, -1);
}

// ---- delete

QCoro::Task<> moveToTrash(StatePointer state, QList<FileItem> items, WindowPointer window)
{
    QStringList moved;
    QStringList failed;
    for (const FileItem &item : std::as_const(items)) {
        const QString path = item.id;
        // A move across devices copies: keep it off the GUI thread.
        // The future is a local, not a temporary of the co_await expression:
        // GCC 12 destroys such temporaries (the lambda and its capture) twice.
        QFuture<QString> move = QtConcurrent::run([path] {
            QString why;
            return Trash::moveToTrash(path, &why) ? QString() : why.isEmpty() ? QStringLiteral("unknown error") : why;
        });
        const QString reason = co_await move;
        if (reason.isEmpty()) {
            LOG_INFO(QStringLiteral("Moved to trash: ") + path);
            moved.append(item.id);
        } else {
            LOG_ERROR(QStringLiteral("Failed to delete %1: %2").arg(item.name, reason));
            failed.append(item.name);
        }
    }
    if (!state)
        co_return;
    state->setLocalSelection(withoutIds(state->localSelection(), moved));
    QPointer<LocalFileService> service = &state->localFileService();
    co_await service->loadDirectory();
    co_await reloadTree(state, PathText::parent(items.first().id));
    if (!failed.isEmpty() && state)
        co_await AlertPresenter::current().showAlert(PaneCommands::deleteFailedAlert(failed), window.data());
}

QCoro::Task<> deleteRemote(StatePointer state, std::shared_ptr<RemoteFileService> service,
                           QList<RemoteFileItem> items, QString folderPath, WindowPointer window)
{
    std::optional<QString> failure;
    try {
        co_await service->deleteItems(items);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure)
        LOG_ERROR_CAUSE(QStringLiteral("Delete failed"), *failure);
    else if (state)
        state->setRemoteSelection(withoutIds(state->remoteSelection(), [&] {
            QStringList ids;
            for (const RemoteFileItem &item : std::as_const(items))
                ids.append(item.id);
            return ids;
        }()));
    if (anyFolder(items))
        co_await reloadTree(state, folderPath);
    if (failure)
        co_await showOperationFailed(*failure, window);
}

QCoro::Task<> confirmLocalDelete(StatePointer state, QList<FileItem> items, WindowPointer window)
{
    const AlertRequest request =
        PaneCommands::deleteConfirmation(namesOf(items), anyFolder(items), QString::fromLatin1(PaneCommands::trashVerb));
    const int answer = co_await AlertPresenter::current().showAlert(request, window.data());
    if (answer == 0 && state)
        co_await moveToTrash(state, items, window);
}

QCoro::Task<> confirmRemoteDelete(StatePointer state, std::shared_ptr<RemoteFileService> service,
                                  QList<RemoteFileItem> items, QString folderPath, WindowPointer window)
{
    const AlertRequest request = PaneCommands::deleteConfirmation(namesOf(items), anyFolder(items),
                                                                  QString::fromLatin1(PaneCommands::remoteDeleteVerb));
    const int answer = co_await AlertPresenter::current().showAlert(request, window.data());
    if (answer == 0)
        co_await deleteRemote(state, service, items, folderPath, window);
}

// ---- new folder

QCoro::Task<> createLocalFolder(StatePointer state, WindowPointer window, QString displayName, QSet<QString> names)
{
    const std::optional<QString> name =
        co_await AlertPresenter::current().askNewFolderName(window.data(), displayName, names);
    if (!name || !state)
        co_return;
    QPointer<LocalFileService> service = &state->localFileService();
    QString newPath;
    std::optional<QString> failure;
    try {
        newPath = co_await service->createFolder(*name);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        LOG_ERROR_CAUSE(QStringLiteral("Create folder failed"), *failure);
        co_await showOperationFailed(*failure, window);
        co_return;
    }
    if (!state)
        co_return;
    state->setLocalSelection({newPath});
    co_await reloadTree(state, PathText::parent(newPath));
}

QCoro::Task<> createRemoteFolder(StatePointer state, WindowPointer window, QString displayName, QSet<QString> names,
                                 std::shared_ptr<RemoteFileService> service, QString folderPath)
{
    const std::optional<QString> name =
        co_await AlertPresenter::current().askNewFolderName(window.data(), displayName, names);
    if (!name)
        co_return;
    std::optional<QString> failure;
    try {
        co_await service->createFolder(*name);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        LOG_ERROR_CAUSE(QStringLiteral("Create remote folder failed"), *failure);
        co_await showOperationFailed(*failure, window);
        co_return;
    }
    co_await reloadTree(state, folderPath);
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
    // Remote items on the clipboard do not enable the header's Paste: it
    // pastes file URLs only, and would otherwise copy nothing.
    return !m_localFileService->isShowingRecents() && ClipboardService::hasFileURLs();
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
        return folderDisplayName(m_remoteFileService->backend()->currentPath());
    }
    if (m_localFileService->isShowingRecents())
        return std::nullopt;
    return folderDisplayName(m_localFileService->currentPath());
}

QStringList BrowserPaneState::clipboardFileNames() const
{
    QStringList names;
    const QList<QUrl> urls = ClipboardService::readFileURLs();
    for (const QUrl &url : urls)
        names.append(PathText::lastComponent(url.toLocalFile()));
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
    if (m_browseMode == BrowseMode::local)
        return pasteInto(this, m_localFileService->currentPath(), window);
    if (!m_remoteFileService)
        return nothing();
    const QList<QUrl> urls = ClipboardService::readFileURLs();
    if (urls.isEmpty())
        return nothing();
    return upload(this, urls, m_remoteFileService, window);
}

QCoro::Task<> BrowserPaneState::deleteSelection(QObject *window)
{
    if (m_browseMode == BrowseMode::local) {
        const QList<FileItem> items = selectedItems(m_localFileService->items(), m_localSelection);
        if (items.isEmpty())
            return nothing();
        return confirmLocalDelete(this, items, window);
    }
    if (!m_remoteFileService)
        return nothing();
    const QList<RemoteFileItem> items = selectedItems(m_remoteFileService->items(), m_remoteSelection);
    if (items.isEmpty())
        return nothing();
    return confirmRemoteDelete(this, m_remoteFileService, items, m_remoteFileService->backend()->currentPath(), window);
}

QCoro::Task<> BrowserPaneState::newFolder(QObject *window)
{
    if (m_browseMode == BrowseMode::remote) {
        if (!m_remoteFileService)
            return nothing();
        const QString folderPath = m_remoteFileService->backend()->currentPath();
        return createRemoteFolder(this, window, folderDisplayName(folderPath), m_remoteFileService->itemNames(),
                                  m_remoteFileService, folderPath);
    }
    return createLocalFolder(this, window, folderDisplayName(m_localFileService->currentPath()),
                             m_localFileService->itemNames());
}
