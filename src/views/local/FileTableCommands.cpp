#include "views/local/FileTableCommands.h"

#include "models/FolderTreeItem.h"
#include "platform/PathText.h"
#include "platform/NotificationHub.h"
#include "platform/TerminalLauncher.h"
#include "platform/Trash.h"
#include "services/local/FileOperationError.h"
#include "services/local/FolderSizeManager.h"
#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "services/transfers/ClipboardService.h"
#include "services/pane/PaneCommands.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/widgets/ClosureMenuItem.h"
#include "views/widgets/NativeContextMenu.h"
#include "views/widgets/SymbolIcons.h"

#include <QCoroFuture>
#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <sys/stat.h>
#include <cstring>

namespace {

QAction *menuItem(const QString &title, const QString &symbol, ClosureMenuItem::Handler handler)
{
    return new ClosureMenuItem(title, SymbolIcons::icon(symbol), std::move(handler));
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Creating never follows the name out of the folder, and reports the system's reason.
QString makeFolder(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

struct TrashOutcome
{
    FileItem item;
    QString error; // empty when moved
};

QList<TrashOutcome> moveAllToTrash(const QList<FileItem> &items)
{
    QList<TrashOutcome> results;
    for (const FileItem &item : items) {
        QString error;
        if (!Trash::moveToTrash(item.id, &error) && error.isEmpty())
            error = QStringLiteral("The item could not be moved to the Trash.");
        results.append({item, error});
    }
    return results;
}

} // namespace

FileTableCommands::FileTableCommands(FileTableView *table)
    : QObject(table)
    , m_table(table)
{
    const QPointer<FileTableCommands> self(this);
    NativeContextMenu::install(table->viewport(), [self](const QPoint &position) {
        return self ? self->menuAt(position) : QList<QAction *>();
    });
}

QString FileTableCommands::deleteFailureText(const QStringList &names)
{
    if (names.size() == 1)
        return QStringLiteral("Could not delete ") + quoted(names.first()) + QLatin1Char('.');
    return QStringLiteral("Could not delete %1 items:\n").arg(names.size()) + names.join(QStringLiteral(", "));
}

// Menus

QList<QAction *> FileTableCommands::menuAt(const QPoint &viewportPosition)
{
    const FileTableView::Params &params = m_table->params();
    if (params.onActivate)
        params.onActivate();
    const int row = m_table->rowAt(viewportPosition.y());
    if (!m_table->tableModel()->itemAtRow(row))
        return NativeContextMenu::fromSections(emptySpaceMenuSections());
    return rowMenu(row);
}

QList<QList<QAction *>> FileTableCommands::emptySpaceMenuSections()
{
    return {{newFolderMenuItem()}, {pasteMenuItem()}, {openInOtherPaneMenuItem(), openTerminalMenuItem()}};
}

QList<QAction *> FileTableCommands::rowMenu(int row)
{
    // A right click outside the selection makes the clicked row the selection.
    if (!m_table->selectionModel()->isRowSelected(row, {})) {
        m_table->selectionModel()->select(m_table->tableModel()->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    const QList<FileItem> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return {};
    const FileTableView::Params &params = m_table->params();
    const QPointer<FileTableView> table(m_table);
    const QPointer<FileTableCommands> self(this);

    QList<QAction *> single;
    if (selected.size() == 1) {
        const FileItem item = selected.first();
        single << menuItem(QStringLiteral("Open"),
                           item.isDirectory ? QStringLiteral("folder") : QStringLiteral("arrow.up.forward.app"),
                           [table, item] {
                               if (table && table->params().onNavigate)
                                   table->params().onNavigate(item);
                           });
        if (params.onShowInEnclosingFolder) {
            single << menuItem(QStringLiteral("Show in Enclosing Folder"), QStringLiteral("arrow.turn.left.up"),
                               [table, item] {
                                   if (table && table->params().onShowInEnclosingFolder)
                                       table->params().onShowInEnclosingFolder(item);
                               });
        }
        single << menuItem(QStringLiteral("Rename"), QStringLiteral("pencil"), [table, item] {
            if (table)
                table->beginRenameLater(item);
        });
    }

    const QList<QAction *> clipboard{
        commandItem(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), &FileTableCommands::copySelection),
        pasteMenuItem()};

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

    const QString deleteTitle = selected.size() == 1 ? QStringLiteral("Delete")
                                                     : QStringLiteral("Delete %1 Items").arg(selected.size());
    const QList<QAction *> deletion{menuItem(deleteTitle, QStringLiteral("trash"), [self, selected] {
        if (self)
            self->confirmDelete(selected);
    })};

    return NativeContextMenu::fromSections({single, clipboard, {newFolderMenuItem()}, sizes, deletion});
}

bool FileTableCommands::canPaste() const
{
    return m_table->params().currentFolder
        && (ClipboardService::hasFileURLs() || ClipboardService::hasRemoteItems());
}

QAction *FileTableCommands::commandItem(const QString &title, const QString &symbol, void (FileTableCommands::*command)())
{
    const QPointer<FileTableCommands> self(this);
    return menuItem(title, symbol, [self, command] {
        if (self)
            (self.data()->*command)();
    });
}

QAction *FileTableCommands::pasteMenuItem()
{
    if (!canPaste())
        return nullptr;
    return commandItem(QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard"), &FileTableCommands::pasteFromClipboard);
}

QAction *FileTableCommands::newFolderMenuItem()
{
    if (!m_table->params().currentFolder)
        return nullptr;
    return commandItem(QStringLiteral("New Folder"), QStringLiteral("folder.badge.plus"),
                       &FileTableCommands::createNewFolder);
}

QAction *FileTableCommands::openInOtherPaneMenuItem()
{
    const FileTableView::Params &params = m_table->params();
    if (!params.currentFolder || !params.openInOtherPane)
        return nullptr;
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

void FileTableCommands::copySelection()
{
    const QList<FileItem> selected = m_table->selectedItems();
    if (!selected.isEmpty())
        ClipboardService::copyLocalItems(selected);
}

void FileTableCommands::pasteFromClipboard()
{
    paste();
}

// Every awaited call is made into a local first: GCC 12 releases the
// temporaries of a call written inside a co_await expression twice.
QCoro::Task<> FileTableCommands::paste()
{
    const std::optional<QString> destination = m_table->params().currentFolder;
    if (!destination)
        co_return;
    const QString folder = *destination;
    const QPointer<FileTableCommands> self(this);

    if (ClipboardService::hasRemoteItems()) {
        const std::optional<RemoteDragData> remote = ClipboardService::readRemoteItems();
        const auto handler = m_table->params().onPasteRemoteFiles;
        if (!remote || !handler)
            co_return;
        // The remote items stay on the clipboard until they are really here.
        QCoro::Task<bool> download = handler(*remote);
        const bool downloaded = co_await std::move(download);
        if (downloaded && ClipboardService::readRemoteItems() == remote)
            ClipboardService::clear();
        if (self)
            Q_EMIT pasteFinished({}, downloaded ? QString() : QStringLiteral("The items could not be downloaded."));
        co_return;
    }

    const QList<QUrl> sources = ClipboardService::readFileURLs();
    // Nothing to paste changes nothing: no reload, and the selection stays.
    if (sources.isEmpty())
        co_return;
    QCoro::Task<QStringList> looking = ClipboardService::conflictingNames(sources, QUrl::fromLocalFile(folder));
    const QStringList conflicts = co_await std::move(looking);
    if (!self)
        co_return;
    bool overwrite = false;
    if (!conflicts.isEmpty()) {
        QCoro::Task<int> question
            = AlertPresenter::current().showAlert(PaneCommands::replacePrompt(conflicts), m_table->window());
        const int answer = co_await std::move(question);
        if (!self || answer != 0)
            co_return;
        overwrite = true;
    }

    QStringList names;
    QString error;
    try {
        QCoro::Task<QStringList> pasting = ClipboardService::pasteFromClipboard(QUrl::fromLocalFile(folder), overwrite);
        names = co_await std::move(pasting);
    } catch (const FileOperationError &failure) {
        error = failure.userMessage();
    }
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        LOG_ERROR(QStringLiteral("Paste failed: ") + error);
        showError(QStringLiteral("Couldn't Paste"), error);
        Q_EMIT pasteFinished({}, error);
        co_return;
    }
    if (m_table->params().onRefresh)
        m_table->params().onRefresh();
    m_table->selectItems(names, folder);
    Q_EMIT pasteFinished(names, {});
}

void FileTableCommands::createNewFolder()
{
    askAndCreateFolder();
}

QCoro::Task<> FileTableCommands::askAndCreateFolder()
{
    const std::optional<QString> folder = m_table->params().currentFolder;
    if (!folder)
        co_return;
    QSet<QString> existing;
    for (const FileItem &item : m_table->params().content.allItems())
        existing.insert(item.name);
    const QString displayName = FolderTreeItem::displayName(QUrl::fromLocalFile(*folder));
    const QPointer<FileTableCommands> self(this);
    QCoro::Task<std::optional<QString>> prompt
        = AlertPresenter::current().askNewFolderName(m_table->window(), displayName, existing);
    const std::optional<QString> name = co_await std::move(prompt);
    if (!self || !name)
        co_return;
    if (const QString problem = PathText::folderNameProblem(*name); !problem.isEmpty()) {
        // The prompt refuses such names already; a folder is never made outside this one.
        showError(QStringLiteral("Couldn't Create Folder"), problem);
        co_return;
    }
    const QString path = QDir(*folder).filePath(*name);
    QFuture<QString> creating = QtConcurrent::run(makeFolder, path);
    const QString error = co_await creating;
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        LOG_ERROR(QStringLiteral("Create folder failed: ") + error);
        showError(QStringLiteral("Couldn't Create Folder"), error);
        Q_EMIT folderCreated(path, error);
        co_return;
    }
    LOG_INFO(QStringLiteral("Created folder: ") + path);
    if (m_table->params().onRefresh)
        m_table->params().onRefresh();
    m_table->selectItems({*name}, *folder);
    Q_EMIT folderCreated(path, {});
}

void FileTableCommands::confirmDelete(const QList<FileItem> &items)
{
    if (!items.isEmpty())
        askAndTrash(items);
}

QCoro::Task<> FileTableCommands::askAndTrash(QList<FileItem> items)
{
    QStringList names;
    bool anyFolder = false;
    for (const FileItem &item : items) {
        names.append(item.name);
        anyFolder = anyFolder || item.isDirectory;
    }
    const AlertRequest request
        = PaneCommands::deleteConfirmation(names, anyFolder, QString::fromLatin1(PaneCommands::trashVerb));
    const QPointer<FileTableCommands> self(this);
    QCoro::Task<int> question = AlertPresenter::current().showAlert(request, m_table->window());
    const int answer = co_await std::move(question);
    if (!self || answer != 0)
        co_return;

    // A move to the Trash may copy across devices: never on the GUI thread.
    QFuture<QList<TrashOutcome>> moving = QtConcurrent::run(moveAllToTrash, items);
    const QList<TrashOutcome> outcomes = co_await moving;
    QStringList failures;
    for (const TrashOutcome &outcome : outcomes) {
        if (outcome.error.isEmpty()) {
            LOG_INFO(QStringLiteral("Moved to trash: ") + outcome.item.path().toString());
        } else {
            LOG_ERROR(QStringLiteral("Failed to delete ") + outcome.item.name + QStringLiteral(": ") + outcome.error);
            failures.append(outcome.item.name);
        }
    }
    if (!self)
        co_return;
    if (m_table->params().onRefresh)
        m_table->params().onRefresh();
    if (!failures.isEmpty())
        showError(QStringLiteral("Delete Failed"), deleteFailureText(failures), true);
    Q_EMIT trashFinished(failures);
}

void FileTableCommands::calculateSizes(const QList<FileItem> &folders)
{
    FolderSizeManager *manager = m_table->params().sizeManager;
    if (!manager)
        return;
    for (const FileItem &folder : folders) {
        if (!manager->calculating().contains(folder.id) && !manager->sizes().contains(folder.id))
            manager->runCalculation(folder.id);
    }
}

void FileTableCommands::openCurrentFolderInOtherPane()
{
    const FileTableView::Params &params = m_table->params();
    if (params.currentFolder && params.openInOtherPane && params.openInOtherPane->navigate)
        params.openInOtherPane->navigate(*params.currentFolder);
}

void FileTableCommands::openTerminal()
{
    const std::optional<QString> folder = m_table->params().currentFolder;
    if (!folder)
        return;
    const TerminalLauncher::Result result = TerminalLauncher::openAt(*folder);
    if (result.started)
        LOG_INFO(QStringLiteral("Opening terminal at: ") + *folder);
    else
        LOG_ERROR(QStringLiteral("Failed to open Terminal: ") + result.error);
}

void FileTableCommands::showError(const QString &message, const QString &informative, bool critical)
{
    AlertRequest request;
    request.style = critical ? AlertRequest::Style::critical : AlertRequest::Style::warning;
    request.messageText = message;
    request.informativeText = informative;
    request.buttons = {QStringLiteral("OK")};
    [](AlertRequest request, QPointer<QWidget> window) -> QCoro::Task<> {
        QCoro::Task<int> shown = AlertPresenter::current().showAlert(request, window.data());
        co_await std::move(shown);
    }(request, m_table->window());
}
