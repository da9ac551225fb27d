/*
 * Builds the context menus of a local file table and runs the commands behind them. A right click
 * reaches menuAt, which chooses between the row menu and the empty-space menu; both are put
 * together as sections of actions and handed to NativeContextMenu::fromSections. The helpers that
 * make single items return null when their command does not apply, so a section can hold null
 * entries. What a menu offers is decided from the table's params while it is built, but the
 * closures read the params again when an item is picked, because they can change while the menu is
 * open.
 */
#include "views/local/FileTableCommands.h"

#include "platform/DesktopLaunch.h"
#include "platform/TerminalLauncher.h"
#include "services/local/FolderSizeManager.h"
#include "platform/AppLogger.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/pane/PaneActions.h"
#include "views/widgets/ClosureMenuItem.h"
#include "views/widgets/NativeContextMenu.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/TableHandler.h"

#include <QPointer>

namespace {

// Handlers given to this run later, when the user picks the item. They therefore capture QPointers
// and copies of the items, not references into the table.
QAction *menuItem(const QString &title, const QString &symbol, ClosureMenuItem::Handler handler)
{
    return new ClosureMenuItem(title, SymbolIcons::icon(symbol), std::move(handler));
}

} // namespace

FileTableCommands::FileTableCommands(FileTableView *table)
    : QObject(table)
    , m_table(table)
{
    // The table is this object's parent, so m_table outlives every call made here. The callback is
    // held by the view's menu hook instead, hence the guarded pointer: once this object is gone,
    // the hook yields an empty list.
    const QPointer<FileTableCommands> self(this);
    NativeContextMenu::installOnView(table, [self](const QPoint &position) {
        return self ? self->menuAt(position) : QList<QAction *>();
    });
}

// Menus

QList<QAction *> FileTableCommands::menuAt(const QPoint &viewportPosition)
{
    // Runs before anything is built, so the menu reflects the params as they stand after the
    // handler.
    callHandler(m_table->params().onActivate);
    // rowAt gives -1 below the last row. Any row for which the model has no item gets the empty
    // space's menu too.
    const int row = m_table->rowAt(viewportPosition.y());
    if (!m_table->tableModel()->itemAtRow(row))
        return NativeContextMenu::fromSections(emptySpaceMenuSections());
    return rowMenu(row);
}

QList<QList<QAction *>> FileTableCommands::emptySpaceMenuSections()
{
    // Without a current folder all four entries are null, so a caller that uses the sections
    // directly has to expect that.
    return {{newFolderMenuItem()}, {pasteMenuItem()}, {openInOtherPaneMenuItem(), openTerminalMenuItem()}};
}

QList<QAction *> FileTableCommands::rowMenu(int row)
{
    // A right click outside the selection makes the clicked row the selection.
    if (!m_table->selectionModel()->isRowSelected(row, {})) {
        // Column 0 is enough to name the row, as the Rows flag extends the selection to every
        // column.
        m_table->selectionModel()->select(m_table->tableModel()->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Read only after the selection was adjusted, so that the clicked row is included.
    const QList<FileItem> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return {};
    const FileTableView::Params &params = m_table->params();
    // The params reference above serves only while the menu is built. The closures capture these
    // guarded pointers, since the table may be deleted before an item is picked.
    const QPointer<FileTableView> table(m_table);
    const QPointer<FileTableCommands> self(this);

    QList<QAction *> single;
    if (selected.size() == 1) {
        // The closures keep their own copy, so a listing that changes under the open menu does not
        // alter which item they act on.
        const FileItem item = selected.first();
        single << menuItem(QStringLiteral("Open"),
                           item.opensAsFolder() ? QStringLiteral("folder") : QStringLiteral("arrow.up.forward.app"),
                           [table, item] {
                               if (table)
                                   callHandler(table->params().onNavigate, item);
                           });
        if (params.onShowInEnclosingFolder) {
            single << menuItem(QStringLiteral("Show in Enclosing Folder"), QStringLiteral("arrow.turn.left.up"),
                               [table, item] {
                                   if (table)
                                       callHandler(table->params().onShowInEnclosingFolder, item);
                               });
        }
        // May append null, when there is no pane or its action is disabled.
        single << paneAction(&PaneActions::renameAction);
    }

    const QList<QAction *> clipboard{paneAction(&PaneActions::copyAction), pasteMenuItem()};

    // Files in a mixed selection are left out: two folders and three files give "Calculate Size of
    // 2 Folders", one folder and three files plain "Calculate Size".
    QList<FileItem> folders;
    for (const FileItem &item : selected) {
        if (item.isDirectory)
            folders.append(item);
    }
    QList<QAction *> sizes;
    if (!folders.isEmpty()) {
        const QString title = folders.size() == 1 ? QStringLiteral("Calculate Size")
                                                  : QStringLiteral("Calculate Size of %1 Folders").arg(folders.size());
        sizes << menuItem(title, QStringLiteral("arrow.down.circle"), [self, folders] {
            if (self)
                self->calculateSizes(folders);
        });
    }
    // Offered for a lone folder only, and not while the manager already lists that folder's id as
    // in progress.
    if (selected.size() == 1 && selected.first().isDirectory && params.sizeManager
        && !params.sizeManager->subfolderProgress().contains(selected.first().id)) {
        const FileItem folder = selected.first();
        sizes << menuItem(QStringLiteral("Calculate Subfolder Sizes"), QStringLiteral("arrow.down.circle.dotted"),
                          [table, folder] {
                              if (table && table->params().sizeManager)
                                  table->params().sizeManager->calculateSubfolderSizes(folder);
                          });
    }
    sizes << openInOtherPaneMenuItem() << openTerminalMenuItem();

    const QList<QAction *> deletion{paneAction(&PaneActions::deleteAction)};

    return NativeContextMenu::fromSections({single, clipboard, {newFolderMenuItem()}, sizes, deletion});
}

QAction *FileTableCommands::paneAction(QAction *(PaneActions::*action)() const) const
{
    // Taking the getter rather than an action lets the null check come first, so callers need not
    // know whether the table has a pane.
    PaneActions *actions = m_table->params().actions;
    return actions ? actions->tableMenuItem(action) : nullptr;
}

QAction *FileTableCommands::commandItem(const QString &title, const QString &symbol, void (FileTableCommands::*command)())
{
    const QPointer<FileTableCommands> self(this);
    return menuItem(title, symbol, [self, command] {
        // QPointer has no ->* operator, so the member pointer is applied to the raw pointer.
        if (self)
            (self.data()->*command)();
    });
}

QAction *FileTableCommands::pasteMenuItem() const
{
    // Pasting needs a destination, which Recents does not have; copying and deleting carry no such
    // condition.
    return m_table->params().currentFolder ? paneAction(&PaneActions::pasteAction) : nullptr;
}

QAction *FileTableCommands::newFolderMenuItem() const
{
    return m_table->params().currentFolder ? paneAction(&PaneActions::newFolderAction) : nullptr;
}

QAction *FileTableCommands::openInOtherPaneMenuItem()
{
    const FileTableView::Params &params = m_table->params();
    if (!params.currentFolder || !params.openInOtherPane)
        return nullptr;
    // Title and symbol are fixed now, but the target is looked up again when the command runs.
    return commandItem(params.openInOtherPane->title, params.openInOtherPane->symbol,
                       &FileTableCommands::openCurrentFolderInOtherPane);
}

QAction *FileTableCommands::openTerminalMenuItem()
{
    if (!m_table->params().currentFolder)
        return nullptr;
    return commandItem(QStringLiteral("Open Terminal"), QStringLiteral("terminal"), &FileTableCommands::openTerminal);
}

// Commands

void FileTableCommands::calculateSizes(const QList<FileItem> &folders)
{
    FolderSizeManager *manager = m_table->params().sizeManager;
    if (!manager)
        return;
    // Takes the list as it comes; rowMenu has already dropped everything that is not a directory.
    for (const FileItem &folder : folders)
        manager->calculateSize(folder);
}

void FileTableCommands::openCurrentFolderInOtherPane()
{
    const FileTableView::Params &params = m_table->params();
    // Checks again what the menu checked, as the folder or the action may have gone since, and
    // also that there is a function to call.
    if (params.currentFolder && params.openInOtherPane && params.openInOtherPane->navigate)
        params.openInOtherPane->navigate(*params.currentFolder);
}

void FileTableCommands::openTerminal()
{
    const std::optional<QString> folder = m_table->params().currentFolder;
    if (!folder)
        return;
    // A start that works is only logged; a failure is reported to the user, with the table's
    // window passed along.
    const TerminalLauncher::Result result = TerminalLauncher::openAt(*folder);
    if (result.started)
        LOG_INFO(QStringLiteral("Opening terminal at: ") + *folder);
    else
        DesktopLaunch::reportFailure(QStringLiteral("Failed to open Terminal"), QStringLiteral("Couldn't Open Terminal"),
                                     result.error, m_table->window());
}
