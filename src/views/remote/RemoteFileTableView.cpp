/*
 * Shows the listing of a remote folder as a table and turns clicks, drops and name edits into
 * calls to handlers, the file service or the size manager. State comes in through update(), which
 * compares the new Params with copies of what the table last showed and reloads or redraws only
 * what differs. Going up and renaming run as detached coroutines that may outlive the view, so
 * they check it again after waiting. A reload that arrives during a name edit is put off until
 * endRenameEditing().
 */
#include "views/remote/RemoteFileTableView.h"

#include "models/RemoteDragData.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/PathText.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteFileService.h"
#include "views/local/FileTableDelegate.h"
#include "views/local/FileTableSelection.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneEmphasis.h"
#include "views/remote/RemoteFileTableDelegate.h"
#include "views/remote/RemoteFileTableModel.h"
#include "views/remote/RemoteFolderSizeManager.h"
#include "views/remote/RemoteTableCommands.h"
#include "views/widgets/TableHandler.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>

#include <cmath>

// The model is built from m_fileService because the fileService argument has been moved from by
// then. This relies on m_fileService being declared before m_model in the class.
RemoteFileTableView::RemoteFileTableView(std::shared_ptr<RemoteFileService> fileService, const Params &params,
                                         QWidget *parent)
    : FileTableBase(new RemoteFileTableDelegate, parent)
    , m_fileService(std::move(fileService))
    , m_model(new RemoteFileTableModel(m_fileService->backend()->capabilities(),
                                       m_fileService->backend()->connectionId(), this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setUpFileTable();

    connect(m_model, &RemoteFileTableModel::renameRequested, this,
            [this](const RemoteFileItem &, const QString &text) { takeTypedName(text); });
    m_delegate->onSizeButton = [this](const QModelIndex &index) {
        RemoteFolderSizeManager *manager = m_params.sizeManager;
        const std::optional<RemoteFileItem> item = m_model->itemAtRow(index.row());
        if (!manager || !item)
            return;
        // Asks whether a size is known, not how large it is: a folder known to hold 0 bytes is
        // measured again, while one without a size goes to calculate().
        if (manager->size(*item, m_fileService->backend()->connectionId()))
            manager->recalculate(*item, m_fileService);
        else
            manager->calculate(*item, m_fileService);
    };
    m_commands = new RemoteTableCommands(this);
    m_headerOrder = FileSortOrder();
    setSortIndicatorFor(m_headerOrder);
    // Comes last because it needs the model and the delegate in place. m_lastZoomLevel starts at
    // -1, so at zoom 1.0 this first call loads the rows and sets the column widths even for an
    // empty listing.
    update(params);
}

RemoteFileTableView::~RemoteFileTableView() = default;

RemoteFileTableDelegate *RemoteFileTableView::tableDelegate() const
{
    return static_cast<RemoteFileTableDelegate *>(m_delegate);
}

PaneActions *RemoteFileTableView::paneActions() const
{
    return m_params.actions;
}

QString RemoteFileTableView::columnIdAt(int column) const
{
    return m_model->columnId(column);
}

// The fixed floors are the ones applyZoom() uses and don't shrink with the zoom; only the modified
// column follows font and zoom. 0 means that no floor is set here.
int RemoteFileTableView::leastColumnWidth(const QString &columnId) const
{
    if (columnId == RemoteFileTableModel::sizeColumn)
        return 96;
    if (columnId == RemoteFileTableModel::onDiskColumn)
        return 64;
    if (columnId == RemoteFileTableModel::permissionsColumn)
        return 80;
    if (columnId == RemoteFileTableModel::modifiedColumn)
        return int(std::ceil(modifiedColumnWidth(font(), m_params.zoomLevel)));
    return 0;
}

std::optional<bool> RemoteFileTableView::rowIsFolder(int row) const
{
    if (const std::optional<RemoteFileItem> item = m_model->itemAtRow(row))
        return item->isDirectory;
    return std::nullopt;
}

void RemoteFileTableView::navigateToRow(int row)
{
    if (const std::optional<RemoteFileItem> item = m_model->itemAtRow(row))
        callHandler(m_params.onNavigate, *item);
}

void RemoteFileTableView::reportSortOrder(const FileSortOrder &order)
{
    callHandler(m_params.onSortChange, order);
}

void RemoteFileTableView::spinnerTurned()
{
    viewport()->update();
}

void RemoteFileTableView::update(const Params &params)
{
    const QPointer<RemoteFolderSizeManager> previousManager = m_params.sizeManager;
    m_params = params;
    onActivate = m_params.onActivate;
    setPaneEmphasized(PaneEmphasis::isEmphasized(this));
    if (m_params.sizeManager != previousManager) {
        if (previousManager)
            previousManager->disconnect(this);
        m_model->setSizeManager(m_params.sizeManager);
        if (m_params.sizeManager)
            connect(m_params.sizeManager, &RemoteFolderSizeManager::revisionChanged, this,
                    &RemoteFileTableView::updateSpinner);
    }

    // The m_last values describe what the rows show, not the latest Params. They stay old while a
    // reload is put off, and loadItems() later reads m_params, so the newest of several updates
    // wins.
    if (m_params.items != m_lastItems || m_params.zoomLevel != m_lastZoomLevel) {
        // A name being edited keeps its row until the edit ends.
        if (m_renamingItemID)
            m_hasDeferredReload = true;
        else
            loadItems();
    } else if (m_params.sizeRevision != m_lastSizeRevision) {
        m_lastSizeRevision = m_params.sizeRevision;
        m_model->refreshSizeColumns();
    }
    // Busy paths skipped during an edit need no flag: m_lastBusyPaths stays old, so a later
    // update() still sees the difference, unless the deferred load has taken them along.
    if (m_params.busyPaths != m_lastBusyPaths && !m_renamingItemID) {
        m_lastBusyPaths = m_params.busyPaths;
        m_model->setBusyPaths(m_lastBusyPaths);
        m_model->refreshNameColumn();
    }
    updateSpinner();
    noteShownFolder(m_params.folder);
    if (!m_isUpdating)
        pushSelection();
}

void RemoteFileTableView::loadItems()
{
    // Must be tested before m_lastZoomLevel is overwritten below. Widths the user dragged thus
    // survive a new listing and are reset only by a new zoom.
    if (m_params.zoomLevel != m_lastZoomLevel)
        applyZoom();
    // The earlier value is put back instead of false, so a load inside another guarded change
    // doesn't lift the guard early.
    const bool wasUpdating = std::exchange(m_isUpdating, true);
    m_model->setBusyPaths(m_params.busyPaths);
    m_model->setItems(m_params.items);
    m_isUpdating = wasUpdating;
    m_lastItems = m_params.items;
    m_lastZoomLevel = m_params.zoomLevel;
    m_lastSizeRevision = m_params.sizeRevision;
    m_lastBusyPaths = m_params.busyPaths;
}

void RemoteFileTableView::applyZoom()
{
    const double zoom = m_params.zoomLevel;
    applyRowZoom(zoom);
    QHeaderView *header = horizontalHeader();
    for (int column = 0; column < m_model->columnCount(); ++column) {
        const QString id = m_model->columnId(column);
        if (id == RemoteFileTableModel::nameColumn) {
            header->setSectionResizeMode(column, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        // At zoom 0.75 the size column would get 75 pixels and is held at 96; at 1.5 it gets 150.
        // Likewise on-disk goes from 60 to 64 and permissions from 75 to 80.
        if (id == RemoteFileTableModel::sizeColumn)
            header->resizeSection(column, std::max(96, int(std::lround(100 * zoom))));
        else if (id == RemoteFileTableModel::onDiskColumn)
            header->resizeSection(column, std::max(64, int(std::lround(80 * zoom))));
        else if (id == RemoteFileTableModel::modifiedColumn)
            header->resizeSection(column, int(std::ceil(modifiedColumnWidth(font(), zoom))));
        else if (id == RemoteFileTableModel::permissionsColumn)
            header->resizeSection(column, std::max(80, int(std::lround(100 * zoom))));
    }
    fitNameColumn();
    viewport()->update();
}

void RemoteFileTableView::updateSpinner()
{
    const RemoteFolderSizeManager *manager = m_params.sizeManager;
    // Reads the busy paths the rows show, so update() has to set m_lastBusyPaths before it calls
    // updateSpinner().
    setSpinning(!m_lastBusyPaths.isEmpty() || (manager && !manager->calculating().isEmpty()));
}

void RemoteFileTableView::pushSelection()
{
    // Ids without a row are left out here but stay in the bound set, so their items can be
    // selected once a listing brings them.
    QList<int> wanted = m_model->rowsOfIds(m_params.selection);
    const QList<int> current = FileTableSelection::selectedRows(selectionModel());
    // Returning here also leaves the scroll position alone; otherwise an update() with an
    // unchanged selection would jump back to its first row.
    if (wanted == current)
        return;
    m_isUpdating = true;
    selectionModel()->select(rowsSelection(m_model, wanted), QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell without touching the selection just made. During an edit it
    // stays put, because moving it to another row would close the editor.
    if (!wanted.isEmpty() && state() != QAbstractItemView::EditingState)
        selectionModel()->setCurrentIndex(m_model->index(wanted.first(), 0), QItemSelectionModel::NoUpdate);
    m_isUpdating = false;
    if (!wanted.isEmpty())
        scrollTo(m_model->index(wanted.first(), 0));
}

void RemoteFileTableView::selectIds(const QSet<QString> &ids)
{
    // Set here as well as reported, so pushSelection() shows the new ids even if the handler
    // brings no update() before it returns.
    m_params.selection = ids;
    callHandler(m_params.setSelection, ids);
    pushSelection();
}

void RemoteFileTableView::publishSelection()
{
    FileTableSelection::publish<RemoteFileItem>(selectionModel(), m_model, m_params);
}

QList<RemoteFileItem> RemoteFileTableView::selectedItems() const
{
    return FileTableSelection::selectedItems<RemoteFileItem>(selectionModel(), m_model);
}

bool RemoteFileTableView::openSelection()
{
    return FileTableSelection::open(selectedItems(), m_params);
}

void RemoteFileTableView::goUp()
{
    // The lambda captures nothing: parameters are copied into the coroutine and survive its waits,
    // while captures would die with the lambda when goUp() returns. The shared pointer keeps the
    // service alive meanwhile.
    auto task = [](QPointer<RemoteFileTableView> self, std::shared_ptr<RemoteFileService> service) -> QCoro::Task<> {
        // Read before moving, to compare afterwards. Going from /a/b to /a selects the id /a/b; if
        // the path hasn't changed, the selection is left alone.
        const QString left = service->currentPath();
        QCoro::Task<> going = service->goUp();
        co_await std::move(going);
        // The folder just left is selected in its parent's listing.
        if (self && service->currentPath() != left)
            self->selectIds({left});
    };
    startDetached(task(this, m_fileService), QStringLiteral("Going to the parent folder failed"));
}

// Drag and drop

QMimeData *RemoteFileTableView::dragData(const QList<RemoteFileItem> &items) const
{
    const std::shared_ptr<RemoteBackend> &backend = m_fileService->backend();
    // release() gives up ownership, so the caller has to take over the mime data.
    return RemoteDragData::fromItems(backend->connectionType(), backend->connectionId(), items).toMimeData().release();
}

void RemoteFileTableView::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions)
    // Every row of the drag carries the whole selection.
    const QList<RemoteFileItem> items = selectedItems();
    if (items.isEmpty())
        return;
    runDrag(dragData(items),
            m_model->index(m_model->rowOfId(items.first().id), 0).data(Qt::DecorationRole).value<QIcon>());
}

// An empty list covers missing data, no URLs and a mixed set alike: two files and a web link give
// nothing, not the two files.
QList<QUrl> RemoteFileTableView::droppableUrls(const QMimeData *mime)
{
    // Only local files upload: a web link or any other URL is refused
    // whole rather than handed to a backend as if it were a path.
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    const bool allLocal = std::all_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
    return allLocal ? urls : QList<QUrl>();
}

bool RemoteFileTableView::acceptsDrag(const QDropEvent *event) const
{
    // Local files upload. Remote items from anywhere but this table are
    // taken too, only so that the drop can say why they can't be copied here.
    if (event->source() == this)
        return false;
    return !droppableUrls(event->mimeData()).isEmpty() || RemoteDragData::isOffered(event->mimeData());
}

void RemoteFileTableView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    // Copy is set whatever action was proposed: if a move were reported back, the source might
    // remove its originals.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteFileTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteFileTableView::dropEvent(QDropEvent *event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    const QList<QUrl> urls = droppableUrls(event->mimeData());
    if (!urls.isEmpty()) {
        callHandler(m_params.onDropLocalFiles, urls);
    } else if (const std::optional<RemoteDragData> items = RemoteDragData::fromMimeData(event->mimeData())) {
        // The pane refuses them with its reason.
        if (m_params.actions)
            m_params.actions->dropRemoteItems(*items);
    } else {
        // acceptsDrag() asked only whether remote items are offered, so data can get this far and
        // still yield none.
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Rename in place

void RemoteFileTableView::beginRenameLater(const RemoteFileItem &item)
{
    // With the view as context, the call is dropped if the view is destroyed first. The item is
    // copied because the caller's may be gone by then.
    QTimer::singleShot(0, this, [this, item] { beginRename(item); });
}

void RemoteFileTableView::beginRename(const RemoteFileItem &item)
{
    beginRenameOf(item.id, item.isDirectory);
}

int RemoteFileTableView::rowOfItem(const QString &itemId) const
{
    return m_model->rowOfId(itemId);
}

void RemoteFileTableView::commitRenameOf(const QString &itemId, const QString &typedName)
{
    if (const std::optional<RemoteFileItem> item = m_model->itemAtRow(m_model->rowOfId(itemId)))
        commitRename(*item, typedName);
}

void RemoteFileTableView::endRenameEditing()
{
    FileTableBase::endRenameEditing();
    // The flag is cleared before loading, so one load serves however many updates were put off.
    // The selection is pushed again because update() could only match it to the old rows.
    if (std::exchange(m_hasDeferredReload, false)) {
        loadItems();
        pushSelection();
    }
}

void RemoteFileTableView::commitRename(const RemoteFileItem &item, const QString &text)
{
    const std::optional<QString> renamed = renamedName(text, item.name);
    if (!renamed) {
        Q_EMIT renameFinished(QString());
        return;
    }
    const QString name = *renamed;
    // A slash, "." and ".." are refused in one sentence: each would name
    // something other than a sibling of the item.
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        showRenameError(QStringLiteral("Names can't contain a slash (/), or be \u201C.\u201D or \u201C..\u201D."));
        return;
    }
    // Applied to files as well as folders; an empty text means the name has no problem.
    if (const QString problem = PathText::folderNameProblem(name); !problem.isEmpty()) {
        showRenameError(problem);
        return;
    }
    // Compares exactly, including case, and only with the loaded rows: with report.txt listed,
    // Report.txt passes. Names the listing doesn't show are left to the service's rename.
    const bool taken = std::any_of(m_model->items().cbegin(), m_model->items().cend(),
                                   [&name](const RemoteFileItem &listed) { return listed.name == name; });
    if (taken) {
        showRenameError(QStringLiteral("The name \u201C") + name
                        + QStringLiteral("\u201D is already taken. Please choose a different name."));
        return;
    }
    auto task = [](QPointer<RemoteFileTableView> self, std::shared_ptr<RemoteFileService> service, RemoteFileItem item,
                   QString name) -> QCoro::Task<> {
        QString newPath;
        QString failure;
        try {
            QCoro::Task<QString> renaming = service->rename(item, name);
            newPath = co_await std::move(renaming);
        } catch (...) {
            failure = currentErrorText();
        }
        // Logged before the view is checked, so a failure is recorded even when the table has
        // closed meanwhile.
        if (!failure.isEmpty())
            LOG_ERROR(QStringLiteral("Remote rename failed for ") + item.name + QStringLiteral(": ") + failure);
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            self->showRenameError(failure);
            co_return;
        }
        if (item.isDirectory)
            callHandler(self->m_params.onRenameFolder, item.path, newPath);
        // The handler just called may have destroyed the view, so the pointer is tested a second
        // time.
        if (!self)
            co_return;
        // The new path serves as the item's id, as in goUp(), since the renamed item is no longer
        // found under its old one.
        self->selectIds({newPath});
        Q_EMIT self->renameFinished(QString());
    };
    startDetached(task(this, m_fileService, item, name), QStringLiteral("Remote rename failed"));
}
