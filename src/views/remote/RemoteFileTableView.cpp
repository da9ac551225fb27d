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
#include "views/local/FileTableView.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneEmphasis.h"
#include "views/remote/RemoteFileTableDelegate.h"
#include "views/remote/RemoteFileTableModel.h"
#include "views/remote/RemoteFolderSizeManager.h"
#include "views/remote/RemoteTableCommands.h"

#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>

#include <cmath>

RemoteFileTableView::RemoteFileTableView(std::shared_ptr<RemoteFileService> fileService, const Params &params,
                                         QWidget *parent)
    : DropHighlightTableView(parent)
    , m_fileService(std::move(fileService))
    , m_model(new RemoteFileTableModel(m_fileService->backend()->capabilities(),
                                       m_fileService->backend()->connectionId(), this))
    , m_delegate(new RemoteFileTableDelegate(this))
    , m_spinnerTimer(new QTimer(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setUpFileTable();
    QHeaderView *header = horizontalHeader();
    connect(header, &QHeaderView::sectionClicked, this, &RemoteFileTableView::onHeaderClicked);
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int newSize) {
        const QString column = m_model->columnId(section);
        int least = 0;
        if (column == RemoteFileTableModel::sizeColumn)
            least = 96;
        else if (column == RemoteFileTableModel::onDiskColumn)
            least = 64;
        else if (column == RemoteFileTableModel::permissionsColumn)
            least = 80;
        else if (column == RemoteFileTableModel::modifiedColumn)
            least = int(std::ceil(FileTableView::modifiedColumnWidth(font(), m_params.zoomLevel)));
        if (newSize < least)
            horizontalHeader()->resizeSection(section, least);
    });

    connect(m_model, &RemoteFileTableModel::renameRequested, this,
            [this](const RemoteFileItem &item, const QString &text) { m_pendingRename = std::make_pair(item, text); });
    m_delegate->onSizeButton = [this](const QModelIndex &index) {
        RemoteFolderSizeManager *manager = m_params.sizeManager;
        const std::optional<RemoteFileItem> item = m_model->itemAtRow(index.row());
        if (!manager || !item)
            return;
        if (manager->size(*item, m_fileService->backend()->connectionId()))
            manager->recalculate(*item, m_fileService);
        else
            manager->calculate(*item, m_fileService);
    };
    m_spinnerTimer->setInterval(90);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerPhase = (m_spinnerPhase + 1) % 12;
        m_delegate->setSpinnerPhase(m_spinnerPhase);
        viewport()->update();
    });

    m_commands = new RemoteTableCommands(this);
    setSortIndicatorFor(m_headerOrder);
    update(params);
}

RemoteFileTableView::~RemoteFileTableView() = default;

int RemoteFileTableView::rowHeightForZoom(double zoom)
{
    return FileTableView::rowHeightForZoom(zoom);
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
    if (m_params.zoomLevel != m_lastZoomLevel)
        applyZoom();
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
    m_delegate->setZoom(zoom);
    verticalHeader()->setMinimumSectionSize(std::min(rowHeightForZoom(zoom), 8));
    verticalHeader()->setDefaultSectionSize(rowHeightForZoom(zoom));
    QHeaderView *header = horizontalHeader();
    for (int column = 0; column < m_model->columnCount(); ++column) {
        const QString id = m_model->columnId(column);
        if (id == RemoteFileTableModel::nameColumn) {
            header->setSectionResizeMode(column, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        if (id == RemoteFileTableModel::sizeColumn)
            header->resizeSection(column, std::max(96, int(std::lround(100 * zoom))));
        else if (id == RemoteFileTableModel::onDiskColumn)
            header->resizeSection(column, std::max(64, int(std::lround(80 * zoom))));
        else if (id == RemoteFileTableModel::modifiedColumn)
            header->resizeSection(column, int(std::ceil(FileTableView::modifiedColumnWidth(font(), zoom))));
        else if (id == RemoteFileTableModel::permissionsColumn)
            header->resizeSection(column, std::max(80, int(std::lround(100 * zoom))));
    }
    viewport()->update();
}

void RemoteFileTableView::updateSpinner()
{
    const RemoteFolderSizeManager *manager = m_params.sizeManager;
    const bool busy = !m_lastBusyPaths.isEmpty() || (manager && !manager->calculating().isEmpty());
    if (busy && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
    else if (!busy)
        m_spinnerTimer->stop();
}

void RemoteFileTableView::pushSelection()
{
    QList<int> wanted = m_model->rowsOfIds(m_params.selection);
    QList<int> current;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        current.append(index.row());
    std::sort(current.begin(), current.end());
    if (wanted == current)
        return;
    m_isUpdating = true;
    selectionModel()->select(rowsSelection(m_model, wanted), QItemSelectionModel::ClearAndSelect);
    if (!wanted.isEmpty() && state() != QAbstractItemView::EditingState)
        selectionModel()->setCurrentIndex(m_model->index(wanted.first(), 0), QItemSelectionModel::NoUpdate);
    m_isUpdating = false;
    if (!wanted.isEmpty())
        scrollTo(m_model->index(wanted.first(), 0));
}

void RemoteFileTableView::selectIds(const QSet<QString> &ids)
{
    m_params.selection = ids;
    if (m_params.setSelection)
        m_params.setSelection(ids);
    pushSelection();
}

void RemoteFileTableView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    DropHighlightTableView::selectionChanged(selected, deselected);
    if (m_isUpdating)
        return;
    if (m_params.onActivate)
        m_params.onActivate();
    m_isUpdating = true;
    FileTableSelection::publish(selectedItems(), m_params);
    m_isUpdating = false;
}

QList<RemoteFileItem> RemoteFileTableView::selectedItems() const
{
    return FileTableSelection::selectedItems<RemoteFileItem>(selectionModel(), m_model);
}

bool RemoteFileTableView::openSelection()
{
    return FileTableSelection::open(selectedItems(), m_params);
}

void RemoteFileTableView::keyPressEvent(QKeyEvent *event)
{
    if (state() == QAbstractItemView::EditingState) {
        DropHighlightTableView::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && openSelection()) {
        event->accept();
        return;
    }
    // Copy, Paste and Delete are the pane's.
    if (m_params.actions && m_params.actions->triggerShortcut(event)) {
        event->accept();
        return;
    }
    if (isGoUpKey(event)) {
        goToParentFolder();
        event->accept();
        return;
    }
    DropHighlightTableView::keyPressEvent(event);
}

void RemoteFileTableView::goToParentFolder()
{
    auto task = [](QPointer<RemoteFileTableView> self, std::shared_ptr<RemoteFileService> service) -> QCoro::Task<> {
        const QString left = service->backend()->currentPath();
        QCoro::Task<> going = service->goUp();
        co_await std::move(going);
        // The folder just left is selected in its parent's listing.
        if (self && service->backend()->currentPath() != left)
            self->selectIds({left});
    };
    startDetached(task(this, m_fileService), QStringLiteral("Going to the parent folder failed"));
}

void RemoteFileTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const std::optional<RemoteFileItem> item = m_model->itemAtRow(index.row());
    const bool onSizeButton = m_model->columnId(index.column()) == RemoteFileTableModel::sizeColumn && item
        && item->isDirectory && FileTableDelegate::sizeButtonRect(visualRect(index), m_params.zoomLevel).contains(position);
    if (event->button() != Qt::LeftButton || !item || onSizeButton) {
        DropHighlightTableView::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    if (m_params.onNavigate)
        m_params.onNavigate(*item);
}

void RemoteFileTableView::onHeaderClicked(int section)
{
    const std::optional<FileSortField> field = enumFromText<FileSortField>(m_model->columnId(section));
    if (!field) {
        // Permissions do not sort.
        setSortIndicatorFor(m_headerOrder);
        return;
    }
    m_headerOrder = sortOrderAfterHeaderClick(m_headerOrder, *field);
    setSortIndicatorFor(m_headerOrder);
    if (m_params.onSortChange)
        m_params.onSortChange(m_headerOrder);
}

void RemoteFileTableView::setSortIndicatorFor(const FileSortOrder &order)
{
    QHeaderView *header = horizontalHeader();
    const QSignalBlocker blocker(header);
    header->setSortIndicator(m_model->columnOf(toText(order.field)),
                             order.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Drag and drop

QMimeData *RemoteFileTableView::dragData(const QList<RemoteFileItem> &items) const
{
    const std::shared_ptr<RemoteBackend> &backend = m_fileService->backend();
    return RemoteDragData::fromItems(backend->connectionType(), backend->connectionId(), items).toMimeData().release();
}

void RemoteFileTableView::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions)
    // Every row of the drag carries the whole selection.
    const QList<RemoteFileItem> items = selectedItems();
    if (items.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(dragData(items));
    drag->setPixmap(m_model->index(m_model->rowOfId(items.first().id), 0).data(Qt::DecorationRole).value<QIcon>().pixmap(32));
    const QPointer<RemoteFileTableView> self(this);
    const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (self && result != Qt::IgnoreAction)
        self->clearSelection();
}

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

void RemoteFileTableView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->source() == this || droppableUrls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteFileTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() == this || droppableUrls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteFileTableView::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = droppableUrls(event->mimeData());
    if (event->source() == this || urls.isEmpty()) {
        event->ignore();
        return;
    }
    if (m_params.onDropLocalFiles)
        m_params.onDropLocalFiles(urls);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Rename in place

void RemoteFileTableView::beginRenameLater(const RemoteFileItem &item)
{
    QTimer::singleShot(0, this, [this, item] { beginRename(item); });
}

void RemoteFileTableView::beginRename(const RemoteFileItem &item)
{
    const int row = m_model->rowOfId(item.id);
    const int column = m_model->columnOf(RemoteFileTableModel::nameColumn);
    if (row < 0 || column < 0)
        return;
    m_renamingItemID = item.id;
    m_pendingRename.reset();
    FileTableDelegate::beginNameEdit(this, m_model->index(row, column), item.isDirectory);
}

void RemoteFileTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    DropHighlightTableView::closeEditor(editor, hint);
    const std::optional<QString> renamedID = m_renamingItemID;
    const std::optional<std::pair<RemoteFileItem, QString>> pending = std::exchange(m_pendingRename, std::nullopt);
    endRenameEditing();
    setFocus();
    if (!renamedID || hint == QAbstractItemDelegate::RevertModelCache || !pending)
        return;
    // The item may have gone while its name was edited.
    const int row = m_model->rowOfId(*renamedID);
    if (row < 0)
        return;
    commitRename(*m_model->itemAtRow(row), pending->second);
}

void RemoteFileTableView::endRenameEditing()
{
    m_renamingItemID.reset();
    if (std::exchange(m_hasDeferredReload, false)) {
        loadItems();
        pushSelection();
    }
}

void RemoteFileTableView::commitRename(const RemoteFileItem &item, const QString &text)
{
    const QString name = text.trimmed();
    if (name.isEmpty() || name == item.name) {
        Q_EMIT renameFinished(QString());
        return;
    }
    if (const QString problem = PathText::folderNameProblem(name); !problem.isEmpty()) {
        showRenameError(problem);
        return;
    }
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
        if (!failure.isEmpty())
            LOG_ERROR(QStringLiteral("Remote rename failed for ") + item.name + QStringLiteral(": ") + failure);
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            self->showRenameError(failure);
            co_return;
        }
        if (item.isDirectory && self->m_params.onRenameFolder)
            self->m_params.onRenameFolder(item.path, newPath);
        self->selectIds({newPath});
        Q_EMIT self->renameFinished(QString());
    };
    startDetached(task(this, m_fileService, item, name), QStringLiteral("Remote rename failed"));
}

void RemoteFileTableView::showRenameError(const QString &message)
{
    RemoteTableCommands::showAlert(QStringLiteral("Couldn't Rename"), message, window());
    Q_EMIT renameFinished(message);
}
