/*
 * Offers one pane's commands to buttons, menus, keys and drops, and keeps the actions in step with
 * the pane. Signals from the pane, its file services, the clipboard and the application lead to
 * refresh, which reads the pane's queries again and emits changed. Commands that take time come
 * from the pane as tasks and go through run, which starts them and emits finished at their end.
 * Copy calls the pane directly and Rename only emits a request, so neither emits finished. The
 * pane and the alert widget are held by guarded pointers, because either may be destroyed first.
 */
#include "views/pane/PaneActions.h"

#include "platform/DetachedTask.h"
#include "platform/NotificationHub.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteFileService.h"
#include "views/widgets/ClosureMenuItem.h"
#include "views/widgets/SymbolIcons.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

QAction *makeAction(const QString &title, const QString &symbol, const QList<QKeySequence> &shortcuts,
                    QObject *parent)
{
    auto *action = new QAction(SymbolIcons::icon(symbol), title, parent);
    action->setShortcuts(shortcuts);
    // The keys reach the actions through the views that own the focus.
    action->setShortcutContext(Qt::WidgetShortcut);
    // Stays off until refresh has read the pane, which the constructor does as its last step.
    action->setEnabled(false);
    return action;
}

// The alert a failed New Folder shows, in the words of the place that asked.
PaneCommands::FailureAlert newFolderFailureAlert(PaneActions::Asker asker)
{
    // The table and the sidebar share the text that names the failed command.
    return asker == PaneActions::Asker::pane ? PaneCommands::operationFailed() : PaneCommands::createFolderFailed();
}

// What a delete says, in the words of the place that asked.
PaneCommands::DeleteTexts deleteTexts(PaneActions::Asker asker)
{
    return asker == PaneActions::Asker::table ? PaneCommands::tableDeleteTexts() : PaneCommands::paneDeleteTexts();
}

// Wraps a command's task so that its end is announced. The task is taken by value, so the
// coroutine frame owns it while it runs. The actions object may be destroyed during the wait,
// hence the guarded pointer tested afterwards. If the task throws, the exception passes on from
// the co_await and finished is not emitted.
QCoro::Task<> reportingEnd(QCoro::Task<> task, QPointer<PaneActions> actions, PaneActions::Command command)
{
    co_await std::move(task);
    if (actions)
        Q_EMIT actions->finished(command);
}

}

PaneActions::PaneActions(BrowserPaneState *pane, QWidget *alertsOn, QObject *parent)
    : QObject(parent)
    , m_pane(pane)
    , m_alertsOn(alertsOn)
    , m_copy(makeAction(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), {QKeySequence(Qt::CTRL | Qt::Key_C)}, this))
    , m_paste(makeAction(QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard"),
                         {QKeySequence(Qt::CTRL | Qt::Key_V)}, this))
    , m_newFolder(makeAction(QStringLiteral("New Folder"), QStringLiteral("folder.badge.plus"), {}, this))
    , m_delete(makeAction(QStringLiteral("Delete"), QStringLiteral("trash"),
                          {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_Backspace)}, this))
    , m_rename(makeAction(QStringLiteral("Rename"), QStringLiteral("pencil"), {}, this))
{
    connect(m_copy, &QAction::triggered, this, [this] {
        if (m_pane)
            m_pane->copySelection();
    });
    connect(m_paste, &QAction::triggered, this, [this] {
        if (m_pane)
            run(Command::paste, m_pane->paste(alertWindow()), QStringLiteral("Paste failed"));
    });
    connect(m_newFolder, &QAction::triggered, this, [this] { newFolderIn(std::nullopt, Asker::pane); });
    connect(m_delete, &QAction::triggered, this, [this] { deleteSelection(Asker::pane); });
    connect(m_rename, &QAction::triggered, this, [this] {
        // The size test must come before the selection is read, since an empty selection has no
        // first element to dereference.
        if (m_pane && m_pane->browseMode() == BrowseMode::local && m_pane->localSelection().size() == 1)
            Q_EMIT renameRequested(*m_pane->localSelection().cbegin());
    });
    // The clipboard decides Paste: followed when this application changes
    // it and when the application becomes active again, never polled; its
    // formats decide until its file URLs are read, off the window's thread.
    connect(&NotificationHub::instance(), &NotificationHub::clipboardDidChange, this, &PaneActions::refresh);
    connect(&NotificationHub::instance(), &NotificationHub::clipboardFileURLsRead, this, &PaneActions::refresh);
    connect(&NotificationHub::instance(), &NotificationHub::applicationDidBecomeActive, this, &PaneActions::refresh);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refresh();
    });
    watchPane();
    refresh();
}

BrowserPaneState *PaneActions::pane() const
{
    return m_pane;
}

// Drops the connections to the pane and its services and makes them anew, so repeated calls leave
// one connection per signal instead of stacking up refreshes.
void PaneActions::watchPane()
{
    // A service that was swapped out may already be destroyed; its connections are then cut, and
    // disconnecting them again does nothing.
    for (const QMetaObject::Connection &connection : std::as_const(m_paneConnections))
        disconnect(connection);
    m_paneConnections.clear();
    BrowserPaneState *pane = m_pane;
    if (!pane)
        return;
    auto follow = [this](auto *sender, auto signal) {
        m_paneConnections.append(connect(sender, signal, this, &PaneActions::refresh));
    };
    follow(pane, &BrowserPaneState::browseModeChanged);
    follow(pane, &BrowserPaneState::localSelectionChanged);
    follow(pane, &BrowserPaneState::remoteSelectionChanged);
    follow(pane, &BrowserPaneState::currentBackendChanged);
    follow(pane, &BrowserPaneState::showConnectionPickerChanged);
    // Guarded pointers are cleared before destroyed is emitted, so this refresh finds no pane and
    // disables all the actions.
    follow(pane, &BrowserPaneState::destroyed);
    follow(&pane->localFileService(), &LocalFileService::currentPathChanged);
    follow(&pane->localFileService(), &LocalFileService::isShowingRecentsChanged);
    follow(&pane->localFileService(), &LocalFileService::itemsChanged);
    follow(&pane->localFileService(), &LocalFileService::itemsRemoved);
    // A remote pane's folder and listing change through its service, which
    // the pane may swap for another.
    if (const std::shared_ptr<RemoteFileService> &service = pane->remoteFileService()) {
        follow(service.get(), &RemoteFileService::itemsChanged);
        follow(service.get(), &RemoteFileService::currentPathChanged);
    }
    // A new remote service needs its own connections, so everything is bound again before the
    // refresh. watchPane also drops the connection that is making this call, which Qt allows while
    // the slot runs.
    m_paneConnections.append(connect(pane, &BrowserPaneState::remoteFileServiceChanged, this, [this] {
        watchPane();
        refresh();
    }));
}

void PaneActions::refresh()
{
    const BrowserPaneState *pane = m_pane;
    const int count = pane ? pane->selectionCount() : 0;
    m_copy->setEnabled(pane && pane->hasSelection());
    m_delete->setEnabled(pane && pane->hasSelection());
    // The count goes into the title from two items up: three selected give "Delete 3 Items", one
    // or none gives "Delete".
    m_delete->setText(count >= 2 ? QStringLiteral("Delete %1 Items").arg(count) : QStringLiteral("Delete"));
    m_paste->setEnabled(pane && pane->canPaste());
    m_newFolder->setEnabled(pane && pane->canCreateFolder());
    m_rename->setEnabled(pane && pane->browseMode() == BrowseMode::local && pane->singleSelectedName().has_value());
    // Emitted on each refresh, even when nothing differs. A slot on changed must not call refresh,
    // directly or through tableMenuItem, or the two would call each other without end.
    Q_EMIT changed();
}

// The result has one of two owners. Copy, Paste and Rename come back as the shared actions, which
// belong to this object and must not be deleted by the menu. New Folder and Delete come back as
// new items with no parent set here, so the caller has to take ownership.
QAction *PaneActions::tableMenuItem(QAction *(PaneActions::*action)() const)
{
    refresh();
    QAction *item = (this->*action)();
    if (!item->isEnabled())
        return nullptr;
    if (item != m_newFolder && item != m_delete)
        return item;
    // Owned by the menu it is shown in, like every item built for one right click.
    const QPointer<PaneActions> self(this);
    // Decided now and captured as a flag, so the closure needs only the guarded pointer and no
    // action that could be gone when the item is chosen.
    const bool creates = item == m_newFolder;
    auto *tableItem = new ClosureMenuItem(item->text(), item->icon(), [self, creates] {
        if (!self)
            return;
        if (creates)
            self->newFolderIn(std::nullopt, Asker::table);
        else
            self->deleteSelection(Asker::table);
    });
    // Copying the keys lets the menu show them, and the widget context keeps them from competing
    // across the window with the action that has the same keys.
    tableItem->setShortcuts(item->shortcuts());
    tableItem->setShortcutContext(Qt::WidgetShortcut);
    return tableItem;
}

bool PaneActions::triggerShortcut(const QKeyEvent *event)
{
    // Holds the key with its modifiers as a single chord, so Ctrl+Backspace matches the second
    // shortcut of Delete. New Folder and Rename are made without shortcuts and match nothing here.
    const QKeySequence pressed(event->keyCombination());
    for (QAction *action : {m_copy, m_paste, m_newFolder, m_delete, m_rename}) {
        if (!action->shortcuts().contains(pressed))
            continue;
        // The clipboard may have changed in another application since.
        refresh();
        // Paste stays disabled for what can't be pasted here, but a key
        // pressed for it gets the reason rather than nothing.
        if (action == m_paste && !action->isEnabled() && m_pane && m_pane->pasteRefusal())
            run(Command::paste, m_pane->paste(alertWindow()), QStringLiteral("Paste failed"));
        else if (action == m_delete && action->isEnabled())
            deleteSelection(Asker::table);
        else
            action->trigger();
        return true;
    }
    return false;
}

void PaneActions::newFolderIn(const std::optional<QString> &folder, Asker asker)
{
    if (m_pane)
        run(Command::newFolder, m_pane->newFolder(alertWindow(), folder, newFolderFailureAlert(asker)),
            QStringLiteral("Create folder failed"));
}

void PaneActions::deleteSelection(Asker asker)
{
    if (m_pane)
        run(Command::moveToTrash, m_pane->deleteSelection(alertWindow(), deleteTexts(asker)),
            QStringLiteral("Delete failed"));
}

// As with the other commands, without a pane nothing starts and finished is not emitted, so a
// caller cannot count on one finished for each request.
void PaneActions::dropLocalFiles(const QList<QUrl> &urls, const QString &destination)
{
    if (m_pane)
        run(Command::dropCopy, m_pane->dropLocalFiles(urls, destination, alertWindow()), QStringLiteral("Copy failed"));
}

void PaneActions::uploadDroppedFiles(const QList<QUrl> &urls)
{
    if (m_pane)
        run(Command::dropUpload, m_pane->uploadDroppedFiles(urls, alertWindow()), QStringLiteral("Upload failed"));
}

void PaneActions::dropRemoteItems(const RemoteDragData &items)
{
    if (m_pane)
        run(Command::dropDownload, m_pane->dropRemoteItems(items, alertWindow()), QStringLiteral("Download failed"));
}

// The pane has already created the task when this is called. The alert's window is looked up here,
// at the start of the command, not when it fails.
void PaneActions::run(Command command, QCoro::Task<> task, const QString &description)
{
    startDetached(reportingEnd(std::move(task), this, command), description, {QStringLiteral("Operation Failed"),
                                                                              alertWindow()});
}

// Looked up on each call, so alerts follow the widget if it moves to another window. Gives null
// once the widget is destroyed, and the callers pass that on as no window.
QObject *PaneActions::alertWindow() const
{
    return m_alertsOn ? m_alertsOn->window() : nullptr;
}
