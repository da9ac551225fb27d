/*
 * Builds the right-click menus of a remote table and runs the commands behind them. menuAt picks
 * the row menu or the empty-space menu, and the entries come from the selection, the backend's
 * capability bits and the pane's shared actions. Commands that wait for the server run as detached
 * coroutines that own copies of what they need, so they can go on after the table has closed.
 * Their remote steps pass through reported, which turns an exception into a log line, an alert and
 * a false result.
 */
#include "views/remote/RemoteTableCommands.h"

#include "platform/DesktopLaunch.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/Formatting.h"
#include "platform/TerminalLauncher.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFileService.h"
#include "views/pane/PaneActions.h"
#include "views/remote/RemoteFileTableModel.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/remote/RemoteFolderSizeManager.h"
#include "views/widgets/ClosureMenuItem.h"
#include "views/widgets/NativeContextMenu.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/TableHandler.h"

#include <QDir>
#include <QPointer>

namespace {

QAction *menuItem(const QString &title, const QString &symbol, ClosureMenuItem::Handler handler)
{
    return new ClosureMenuItem(title, SymbolIcons::icon(symbol), std::move(handler));
}

// Runs a remote step; on failure logs "what: text" and shows the alert
// titled title. Returns whether the step succeeded.
QCoro::Task<bool> reported(QCoro::Task<> step, QString what, QString title, QPointer<QObject> window)
{
    // The text is taken inside the catch block, where the error is still the current one, and used
    // after the block has ended.
    QString failure;
    try {
        co_await std::move(step);
        co_return true;
    } catch (...) {
        // A cancelled step gives false with neither a log line nor an alert, and callers that test
        // the result stop as they do after a failure.
        if (currentErrorIsCancellation())
            co_return false;
        failure = currentErrorText();
    }
    LOG_ERROR(what + QStringLiteral(": ") + failure);
    RemoteTableCommands::showAlert(title, failure, window);
    co_return false;
}

} // namespace

// The table is also the QObject parent and deletes this object with itself, which is why the
// methods use m_table without a null check.
RemoteTableCommands::RemoteTableCommands(RemoteFileTableView *table)
    : QObject(table)
    , m_table(table)
{
    // The view keeps this closure, so it holds a guarded pointer and gives an empty menu once the
    // commands are gone.
    const QPointer<RemoteTableCommands> self(this);
    NativeContextMenu::installOnView(table, [self](const QPoint &position) {
        return self ? self->menuAt(position) : QList<QAction *>();
    });
}

bool RemoteTableCommands::has(int capability) const
{
    // With capabilities 6 (binary 110), asking for 2 gives true and asking for 1 gives false. A
    // mask of several bits would be true as soon as one of them is present.
    return (m_table->fileService()->backend()->capabilities() & capability) != 0;
}

void RemoteTableCommands::showAlert(const QString &title, const QString &text, QObject *window,
                                    AlertRequest::Style style)
{
    const AlertRequest request{style, title, text, {QStringLiteral("OK")}, -1};
    // The lambda captures nothing on purpose. A coroutine copies its by-value parameters into its
    // own frame, whereas captures stay in the lambda object, which is gone when this function
    // returns. The other detached tasks here follow the same rule.
    auto show = [](AlertRequest request, QPointer<QObject> window) -> QCoro::Task<> {
        QCoro::Task<int> shown = AlertPresenter::current().showAlert(request, window.data());
        co_await std::move(shown);
    };
    startDetached(show(request, window), QStringLiteral("Showing an alert failed"));
}

// Menus

QList<QAction *> RemoteTableCommands::menuAt(const QPoint &viewportPosition)
{
    // The pane's activation handler runs before the row is looked up, so whatever it changes is in
    // place when the menu is built.
    callHandler(m_table->params().onActivate);
    const int row = m_table->rowAt(viewportPosition.y());
    // rowAt gives -1 where there is no row. The model's answer, not the number, decides between
    // the two menus.
    if (!m_table->tableModel()->itemAtRow(row))
        return emptySpaceMenu();
    return rowMenu(row);
}

QList<QAction *> RemoteTableCommands::emptySpaceMenu()
{
    // An entry that can't be offered is a null pointer here, and the selection is left as it was.
    return NativeContextMenu::fromSections({{newFolderItem()}, {pasteItem()}, {openTerminalItem()}});
}

// The handlers capture copies of the items, so a chosen entry acts on what was selected when the
// menu opened, even if the listing has been reloaded since. The guarded pointers turn a late click
// into nothing once the table or its commands are gone.
QList<QAction *> RemoteTableCommands::rowMenu(int row)
{
    // A right click outside the selection makes the clicked row the selection.
    if (!m_table->selectionModel()->isRowSelected(row, {}))
        m_table->selectionModel()->select(m_table->tableModel()->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A click inside a selection of several rows keeps them all, and the menu then leaves out the
    // entries meant for a single item.
    const QList<RemoteFileItem> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return {};
    const QPointer<RemoteFileTableView> table(m_table);
    const QPointer<RemoteTableCommands> self(this);
    using namespace RemoteCapability;

    QList<QAction *> single;
    if (selected.size() == 1) {
        const RemoteFileItem item = selected.first();
        single << menuItem(QStringLiteral("Open"),
                           item.opensAsFolder() ? QStringLiteral("folder") : QStringLiteral("arrow.up.forward.app"),
                           [table, item] {
                               if (table)
                                   callHandler(table->params().onNavigate, item);
                           });
        if (has(RemoteCapability::rename))
            single << menuItem(QStringLiteral("Rename"), QStringLiteral("pencil"), [table, item] {
                if (table)
                    table->beginRenameLater(item);
            });
        if (has(RemoteCapability::openInBrowser))
            single << menuItem(QStringLiteral("Open in Browser"), QStringLiteral("globe"), [self, item] {
                if (self)
                    self->openInBrowser(item);
            });
    }
    const QList<QAction *> clipboard{paneAction(&PaneActions::copyAction), pasteItem()};

    QList<QAction *> sizes;
    // This asks isDirectory and not opensAsFolder, so an item that merely opens as a folder gets
    // no size entry.
    if (selected.size() == 1 && selected.first().isDirectory && has(folderSizes)) {
        const RemoteFileItem item = selected.first();
        QAction *calculate = menuItem(QStringLiteral("Calculate Size"), QStringLiteral("arrow.down.circle"),
                                      [self, item] {
                                          if (self)
                                              self->calculateSize(item);
                                      });
        const RemoteFolderSizeManager *manager = m_table->params().sizeManager;
        // A folder that is already being calculated keeps its entry, greyed out, so it can't be
        // started a second time from here.
        calculate->setEnabled(!manager || !manager->calculating().contains(item.id));
        sizes << calculate;
    }
    if (has(cloudSync)) {
        // A folder counts for both tests, as its contents are not looked at here. One selected
        // folder therefore offers both entries, while a single cloud-only file offers just
        // Download Now.
        const bool anyCloudOnly = std::any_of(selected.cbegin(), selected.cend(), [](const RemoteFileItem &item) {
            return item.isDirectory || item.syncStatus == RemoteSyncStatus::cloudOnly;
        });
        const bool anyLocal = std::any_of(selected.cbegin(), selected.cend(), [](const RemoteFileItem &item) {
            // For a file, having no sync status is what counts as local. Hidden files are left
            // out, so a selection of nothing else gets no Remove Download.
            return item.isDirectory || (!item.syncStatus && !item.isHidden);
        });
        if (anyCloudOnly)
            sizes << menuItem(QStringLiteral("Download Now"), QStringLiteral("icloud.and.arrow.down"),
                              [self, selected] {
                                  if (self)
                                      self->downloadNow(selected);
                              });
        if (anyLocal)
            sizes << menuItem(QStringLiteral("Remove Download"), QStringLiteral("xmark.icloud"), [self, selected] {
                if (self)
                    self->removeDownload(selected);
            });
    }
    sizes << openTerminalItem();

    // Without the capability the list holds one null entry instead of being empty.
    const QList<QAction *> deletion{has(deleteItems) ? paneAction(&PaneActions::deleteAction) : nullptr};
    return NativeContextMenu::fromSections({single, clipboard, {newFolderItem()}, sizes, deletion});
}

// Takes a pointer to one of the PaneActions getters, so the null check for a table without pane
// actions stands in one place. The result is null in that case.
QAction *RemoteTableCommands::paneAction(QAction *(PaneActions::*action)() const) const
{
    PaneActions *actions = m_table->params().actions;
    return actions ? actions->tableMenuItem(action) : nullptr;
}

QAction *RemoteTableCommands::newFolderItem() const
{
    return has(RemoteCapability::createFolder) ? paneAction(&PaneActions::newFolderAction) : nullptr;
}

QAction *RemoteTableCommands::pasteItem() const
{
    return paneAction(&PaneActions::pasteAction);
}

// Needs both the capability bit and an ssh command from the backend, otherwise the entry is null.
// openTerminal tests the same two again when it runs.
QAction *RemoteTableCommands::openTerminalItem()
{
    const std::shared_ptr<RemoteBackend> &backend = m_table->fileService()->backend();
    if (!has(RemoteCapability::openTerminal) || !backend->sshCommand())
        return nullptr;
    const QPointer<RemoteTableCommands> self(this);
    return menuItem(QStringLiteral("Open Terminal"), QStringLiteral("terminal"), [self] {
        if (self)
            self->openTerminal();
    });
}

// Commands

void RemoteTableCommands::openInBrowser(const RemoteFileItem &item)
{
    // The shared pointer keeps the backend alive until the answer is there, even if the pane drops
    // it meanwhile.
    auto task = [](std::shared_ptr<RemoteBackend> backend, RemoteFileItem item,
                   QPointer<QObject> window) -> QCoro::Task<> {
        QUrl url;
        // reported takes a step without a result, so the address comes back through a reference.
        // It refers to the url in the outer coroutine's frame, which outlives the step because it
        // waits for it.
        auto asking = [](std::shared_ptr<RemoteBackend> backend, RemoteFileItem item, QUrl &url) -> QCoro::Task<> {
            // A link to a folder has its folder's page, as it opens as that folder.
            url = co_await backend->webURL(item.path, item.opensAsFolder());
        };
        QCoro::Task<bool> step = reported(asking(backend, item, url), QStringLiteral("Open in Browser failed"),
                                          QStringLiteral("Couldn't Open in Browser"), window);
        // After a failure url is still empty and the alert has been shown, so nothing is opened.
        if (co_await std::move(step))
            DesktopLaunch::open(url, QStringLiteral("Couldn't Open in Browser"), window.data());
    };
    startDetached(task(m_table->fileService()->backend(), item, m_table->window()),
                  QStringLiteral("Open in Browser failed"));
}

void RemoteTableCommands::calculateSize(const RemoteFileItem &item)
{
    // A table without a size manager ignores the command.
    if (RemoteFolderSizeManager *manager = m_table->params().sizeManager)
        manager->calculate(item, m_table->fileService());
}

void RemoteTableCommands::downloadNow(const QList<RemoteFileItem> &items)
{
    if (items.isEmpty())
        return;
    auto task = [](std::shared_ptr<RemoteFileService> service, QList<RemoteFileItem> items,
                   QPointer<RemoteFolderSizeManager> manager, QPointer<QObject> window) -> QCoro::Task<> {
        QCoro::Task<bool> step = reported(service->downloadNow(items), QStringLiteral("Download Now failed"),
                                          QStringLiteral("Couldn't Download"), window);
        // The result is not tested: a step that failed may have got part of the way, so the folder
        // figures are dropped in either case.
        co_await std::move(step);
        if (manager)
            manager->invalidate(items);
    };
    startDetached(task(m_table->fileService(), items, m_table->params().sizeManager, m_table->window()),
                  QStringLiteral("Download Now failed"));
}

// One item is named and several are counted, as in Remove Download of 3 Items? The order of the
// buttons is part of the contract: removeDownload takes index 0 of a two-button question as
// consent.
AlertRequest RemoteTableCommands::removeDownloadQuestion(const QList<RemoteFileItem> &items, qint64 bytes)
{
    AlertRequest request;
    request.style = AlertRequest::Style::informational;
    request.messageText = QStringLiteral("Remove Download of ")
        + (items.size() == 1 ? QStringLiteral("\u201C") + items.first().name + QStringLiteral("\u201D")
                             : QString::number(items.size()) + QStringLiteral(" Items"))
        + QStringLiteral("?");
    // Zero bytes makes this a notice with one button instead of a question.
    if (bytes < 1) {
        request.informativeText
            = QStringLiteral("Nothing in the selection is downloaded to this computer, so there is nothing to remove.");
        request.buttons = {QStringLiteral("OK")};
        return request;
    }
    request.informativeText = Formatting::byteCount(bytes)
        + QStringLiteral(" will be deleted from this computer's disk. The files stay in the cloud and download again "
                         "when you open them.");
    request.buttons = {QStringLiteral("Remove Download"), QStringLiteral("Cancel")};
    return request;
}

// Measures what is on disk, asks with that figure, removes, then drops the folder figures. A
// failed measurement or a declined question ends the chain before anything is removed.
void RemoteTableCommands::removeDownload(const QList<RemoteFileItem> &items)
{
    if (items.isEmpty())
        return;
    if (!m_table->fileService()->backend()->removesDownloads()) {
        // Nothing would act on the answer: say so now, as Download Now does, rather than ask first.
        auto refused = [](std::shared_ptr<RemoteFileService> service, QList<RemoteFileItem> items,
                          QPointer<QObject> window) -> QCoro::Task<> {
            QCoro::Task<bool> step = reported(service->removeDownloads(items), QStringLiteral("Remove download failed"),
                                              QStringLiteral("Couldn't Remove Download"), window);
            co_await std::move(step);
        };
        startDetached(refused(m_table->fileService(), items, m_table->window()), QStringLiteral("Remove download failed"));
        return;
    }
    auto task = [](std::shared_ptr<RemoteFileService> service, QList<RemoteFileItem> items,
                   QPointer<RemoteFolderSizeManager> manager, QPointer<QObject> window) -> QCoro::Task<> {
        // Filled through a reference by the measuring step, which ends before this frame does.
        qint64 bytes = 0;
        auto measuring = [](std::shared_ptr<RemoteFileService> service, QList<RemoteFileItem> items,
                            qint64 &bytes) -> QCoro::Task<> { bytes = co_await service->measureOnDiskSize(items); };
        QCoro::Task<bool> measured = reported(measuring(service, items, bytes), QStringLiteral("Measuring downloads failed"),
                                              QStringLiteral("Couldn't Remove Download"), window);
        // Going on after a failure would leave bytes at 0, and the question would then claim that
        // nothing is downloaded.
        if (!co_await std::move(measured))
            co_return;
        const AlertRequest question = removeDownloadQuestion(items, bytes);
        QCoro::Task<int> asking = AlertPresenter::current().showAlert(question, window.data());
        const int answer = co_await std::move(asking);
        // The lone OK of the notice is also index 0, so the number of buttons has to be tested
        // too, or dismissing the notice would count as a yes.
        if (question.buttons.size() < 2 || answer != 0)
            co_return;
        QCoro::Task<bool> removing = reported(service->removeDownloads(items), QStringLiteral("Remove download failed"),
                                              QStringLiteral("Couldn't Remove Download"), window);
        // As with downloads, the figures are dropped even when the removal failed.
        co_await std::move(removing);
        if (manager)
            manager->invalidate(items);
    };
    startDetached(task(m_table->fileService(), items, m_table->params().sizeManager, m_table->window()),
                  QStringLiteral("Remove download failed"));
}

void RemoteTableCommands::openTerminal()
{
    const std::shared_ptr<RemoteBackend> &backend = m_table->fileService()->backend();
    // This method is public, so it can't count on the menu entry's own test having run.
    if (!has(RemoteCapability::openTerminal) || !backend->sshCommand())
        return;
    // An argument list with the folder quoted for the remote shell: no local
    // shell reads it, and the remote one sees the folder as one word.
    // The pane's own folder: another pane may show another folder of this connection.
    const QStringList command = backend->terminalArguments(m_table->fileService()->currentPath());
    if (command.isEmpty())
        return;
    // The local process starts in the home folder, while the remote folder travels inside the
    // arguments.
    const TerminalLauncher::Result result = TerminalLauncher::run(QDir::homePath(), command);
    // The arguments are joined with spaces just for the log. The line no longer shows where one
    // ends and the next begins, so it is not the exact command.
    if (result.started)
        LOG_INFO(QStringLiteral("Opening terminal with command: ") + command.join(u' '));
    else
        DesktopLaunch::reportFailure(QStringLiteral("Failed to open Terminal"), QStringLiteral("Couldn't Open Terminal"),
                                     result.error, m_table->window());
}
