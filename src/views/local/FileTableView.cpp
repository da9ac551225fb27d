#include "views/local/FileTableView.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"

#include "models/FileDateFormatter.h"
#include "services/local/FolderSizeManager.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/local/FileRename.h"
#include "views/local/FileListRules.h"
#include "views/local/FileTableCommands.h"
#include "views/local/FileTableDelegate.h"
#include "views/local/FileTableSelection.h"
#include "views/local/FileTableModel.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneEmphasis.h"
#include "views/widgets/TableHandler.h"

#include <QCoroTask>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace {

bool isItemRow(const FileTableModel *model, int row)
{
    return model->itemAt(row) != nullptr;
}

QList<QUrl> localFileUrls(const QMimeData *mime)
{
    QList<QUrl> urls;
    if (!mime || !mime->hasUrls())
        return urls;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            urls.append(url);
    }
    return urls;
}

} // namespace

FileTableView::FileTableView(const Params &params, const std::optional<FileSortOrder> &initialSortOrder,
                             QWidget *parent)
    : FileTableBase(new FileTableDelegate, parent)
    , m_model(new FileTableModel(this))
    , m_commands(new FileTableCommands(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    // What may leave the view's selection out of step with the bound ids.
    const auto selectionUnsure = [this] { m_selectionShown = false; };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, selectionUnsure);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, selectionUnsure);
    connect(m_model, &QAbstractItemModel::modelReset, this, selectionUnsure);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, selectionUnsure);
    setUpFileTable();
    horizontalHeader()->setSortIndicatorClearable(true);
    // A group title is centred over the part of its row in view: a sideways
    // scroll moves that centre, so the rows are drawn afresh rather than shifted.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));

    connect(m_model, &FileTableModel::renameRequested, this,
            [this](const FileItem &, const QString &text) { takeTypedName(text); });

    m_delegate->onSizeButton = [this](const QModelIndex &index) {
        FolderSizeManager *manager = m_params.sizeManager;
        const std::optional<FileItem> row = m_model->itemAtRow(index.row());
        if (!manager || !row)
            return;
        const FileItem &item = *row;
        // A size on show is in memory (reading it put it there), so it is measured afresh.
        if (manager->sizes().contains(item.id))
            manager->recalculate(item);
        else
            manager->calculateSize(item);
    };

    setSortIndicatorFor(initialSortOrder);
    m_headerOrder = initialSortOrder;
    update(params);
}

FileTableView::~FileTableView()
{
    if (m_params.sizeManager) {
        m_params.sizeManager->onChange = nullptr;
        m_params.sizeManager->onReloadAll = nullptr;
    }
}

PaneActions *FileTableView::paneActions() const
{
    return m_params.actions;
}

QString FileTableView::columnIdAt(int column) const
{
    return m_model->columnId(column);
}

int FileTableView::leastColumnWidth(const QString &columnId) const
{
    if (columnId == FileTableModel::nameColumn)
        return 0;
    // The zoom being applied, not the last one shown: else zooming out could never narrow a column.
    return columnWidths(columnId, m_params.zoomLevel > 0 ? m_params.zoomLevel : 1.0).minimum;
}

std::optional<bool> FileTableView::rowIsFolder(int row) const
{
    if (const std::optional<FileItem> item = m_model->itemAtRow(row))
        return item->isDirectory;
    return std::nullopt;
}

void FileTableView::navigateToRow(int row)
{
    if (const std::optional<FileItem> item = m_model->itemAtRow(row))
        callHandler(m_params.onNavigate, *item);
}

void FileTableView::goUp()
{
    callHandler(m_params.onNavigateUp);
}

void FileTableView::reportSortOrder(const FileSortOrder &order)
{
    callHandler(m_params.onSortChange, order);
}

void FileTableView::spinnerTurned()
{
    if (!m_params.sizeManager)
        return;
    for (const QString &path : m_params.sizeManager->calculating())
        m_model->refreshSize(path);
    for (auto it = m_params.sizeManager->subfolderProgress().cbegin();
         it != m_params.sizeManager->subfolderProgress().cend(); ++it)
        m_model->refreshSize(it.key());
}

void FileTableView::update(const Params &params)
{
    const QPointer<FolderSizeManager> previousManager = m_params.sizeManager;
    const QPointer<PaneActions> previousActions = m_params.actions;
    m_params = params;
    if (m_params.actions != previousActions) {
        if (previousActions)
            previousActions->disconnect(this);
        // The pane's Rename opens the name of the item in this table.
        if (m_params.actions)
            connect(m_params.actions, &PaneActions::renameRequested, this, [this](const QString &itemId) {
                const QList<FileItem> items = m_params.content.allItems();
                const auto found = std::find_if(items.cbegin(), items.cend(),
                                                [&itemId](const FileItem &item) { return item.id == itemId; });
                if (found != items.cend())
                    beginRenameLater(*found);
            });
    }
    // The pane is activated before a click selects or drags anything.
    onActivate = m_params.onActivate;
    setPaneEmphasized(PaneEmphasis::isEmphasized(this));

    if (m_params.sizeManager != previousManager) {
        if (previousManager) {
            previousManager->onChange = nullptr;
            previousManager->onReloadAll = nullptr;
            previousManager->disconnect(this);
        }
        m_model->setSizeManager(m_params.sizeManager);
        if (FolderSizeManager *manager = m_params.sizeManager) {
            const QPointer<FileTableView> self(this);
            manager->onChange = [self](const QString &path) {
                if (self)
                    self->m_model->refreshSize(path);
            };
            manager->onReloadAll = [self] {
                if (self)
                    self->m_model->refreshSizeColumn();
            };
            connect(manager, &FolderSizeManager::calculatingChanged, this, &FileTableView::updateSpinner);
            connect(manager, &FolderSizeManager::subfolderProgressChanged, this, &FileTableView::updateSpinner);
        }
        updateSpinner();
    }

    const bool columnsChanged = m_model->setShowsLocation(m_params.showsLocation);
    if (m_params.zoomLevel != m_lastZoomLevel)
        applyZoom();
    else if (columnsChanged)
        applyColumnWidths();

    // The model announces which rows went, moved, arrived or changed, and the
    // selection model keeps the selected items selected through it. A selected
    // row that goes was not deselected by the user: the bound selection keeps
    // its id. Nor is a current row that goes a reason to scroll.
    const bool wasUpdating = m_isUpdating;
    const bool autoScrolls = hasAutoScroll();
    m_isUpdating = true;
    setAutoScroll(false);
    // Too many changes at once lay the rows out afresh: the selection comes
    // back from the bound ids, without pulling the view to it.
    const bool laidOutAfresh = m_model->setContent(m_params.content);
    setAutoScroll(autoScrolls);
    m_isUpdating = wasUpdating;
    noteShownFolder(m_params.currentFolder);
    rowsChanged(laidOutAfresh);
}

void FileTableView::rowsChanged(bool laidOutAfresh)
{
    // An item that went while its name was edited took its editor with its
    // row; rows laid out afresh close every editor.
    if (m_renamingItemID && (laidOutAfresh || m_model->rowOfId(*m_renamingItemID) < 0)) {
        endRenameEditing();
        if (state() == QAbstractItemView::EditingState)
            setState(QAbstractItemView::NoState);
        setFocus();
    }
    if (!m_isUpdating)
        pushSelection(!laidOutAfresh);
}

void FileTableView::beginRemovingItems(const std::vector<int> &newPosition)
{
    // As in update: the selection model keeps the other rows selected, and
    // a selected row that goes is not the user deselecting it.
    const bool wasUpdating = std::exchange(m_isUpdating, true);
    const bool autoScrolls = hasAutoScroll();
    setAutoScroll(false);
    m_removalLaidOutAfresh = m_model->beginRemovingItems(newPosition);
    setAutoScroll(autoScrolls);
    m_isUpdating = wasUpdating;
    m_params.content.items = QList<FileItem>();
}

void FileTableView::finishRemovingItems(const FileTableContent &content, const std::vector<int> &newPosition)
{
    m_params.content = content;
    m_model->finishRemovingItems(content, newPosition);
    rowsChanged(std::exchange(m_removalLaidOutAfresh, false));
}

void FileTableView::applyZoom()
{
    m_lastZoomLevel = m_params.zoomLevel;
    applyRowZoom(m_params.zoomLevel);
    applyColumnWidths();
    viewport()->update();
}

void FileTableView::selectRowsQuietly(const QList<int> &rows)
{
    m_isUpdating = true;
    selectionModel()->select(DropHighlightTableView::rowsSelection(m_model, rows), QItemSelectionModel::ClearAndSelect);
    // The arrow keys go on from the selection, wherever it came from; a name
    // being edited keeps its row.
    if (!rows.isEmpty() && state() != QAbstractItemView::EditingState) {
        const int column = currentIndex().isValid() ? currentIndex().column()
                                                    : std::max(0, m_model->columnOf(FileTableModel::nameColumn));
        const bool autoScrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(m_model->index(rows.first(), column), QItemSelectionModel::NoUpdate);
        setAutoScroll(autoScrolls);
    }
    m_isUpdating = false;
}

void FileTableView::applyColumnWidths()
{
    const double zoom = m_params.zoomLevel;
    QHeaderView *header = horizontalHeader();
    // The name takes the stretch; in a narrow table the other columns give
    // way, down to their minimums, before the name becomes unreadable.
    QList<int> columns;
    QList<int> preferred;
    QList<int> minimums;
    for (int column = 0; column < m_model->columnCount(); ++column) {
        const QString id = m_model->columnId(column);
        if (id == FileTableModel::nameColumn) {
            header->setSectionResizeMode(column, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        columns.append(column);
        const ColumnWidths widths = columnWidths(id, zoom);
        preferred.append(widths.preferred);
        minimums.append(widths.minimum);
    }
    const QList<int> widths = FileListRules::fittedColumnWidths(viewport()->width(), nameColumnMinimum(zoom), preferred, minimums);
    m_columnsGaveWay = widths != preferred;
    for (qsizetype i = 0; i < columns.size(); ++i)
        header->resizeSection(columns[i], widths[i]);
    fitNameColumn();
}

FileTableView::ColumnWidths FileTableView::columnWidths(const QString &column, double zoom) const
{
    // The least widths never go below what a location, a size or a date needs; the dates never give way.
    if (column == FileTableModel::locationColumn)
        return {std::max(80, int(std::lround(140 * zoom))), 80};
    if (column == FileTableModel::sizeColumn)
        return {std::max(96, int(std::lround(100 * zoom))), 96};
    const int dates = int(std::ceil(modifiedColumnWidth(font(), zoom)));
    return {dates, dates};
}

void FileTableView::resizeEvent(QResizeEvent *event)
{
    FileTableBase::resizeEvent(event);
    // Widths the user chose stay while the name has room; a narrow table fits them again.
    // Only a change of width counts: a sideways scroll bar coming or going changes the height.
    if (event->size().width() == event->oldSize().width())
        return;
    if (m_columnsGaveWay || nameRoom().width < nameColumnMinimum(m_params.zoomLevel))
        applyColumnWidths();
}

void FileTableView::pushSelection(bool scrollsToSelection)
{
    // Rows that went took their selection with them and the others kept
    // theirs: while the bound ids are the ones last shown, and no row came
    // or was laid out afresh since, the view shows them already. (A long
    // trash takes the rows of a large selection away batch by batch.)
    if (m_selectionShown && m_params.selection == m_shownSelection)
        return;
    m_shownSelection = m_params.selection;
    m_selectionShown = true;
    // The selection model keeps the selection through every change of the
    // rows, so the selected ids mostly match already; only when they do not
    // are rows looked up by id, which indexes the whole listing once.
    const QList<int> selectedRows = FileTableSelection::selectedRows(selectionModel());
    QList<int> current;
    QSet<QString> currentIds;
    currentIds.reserve(selectedRows.size());
    for (const int row : selectedRows) {
        if (const FileItem *item = m_model->itemAt(row)) {
            current.append(row);
            currentIds.insert(item->id);
        }
    }
    if (currentIds == m_params.selection)
        return;
    const QList<int> wanted = m_model->rowIndexes(m_params.selection);
    if (wanted == current)
        return;
    selectRowsQuietly(wanted);
    if (!wanted.isEmpty() && scrollsToSelection)
        scrollTo(m_model->index(wanted.first(), 0));
}

void FileTableView::publishSelection()
{
    // What the user selected is shown, and is the ids published: when those
    // come back bound, or the rows of a large selection go batch by batch
    // in a Trash, nothing needs to look at every selected row again.
    m_shownSelection = FileTableSelection::publish<FileItem>(selectionModel(), m_model, m_params);
    m_selectionShown = true;
}

QList<FileItem> FileTableView::selectedItems() const
{
    return FileTableSelection::selectedItems<FileItem>(selectionModel(), m_model);
}

bool FileTableView::openSelection()
{
    return FileTableSelection::open(selectedItems(), m_params);
}

bool FileTableView::handleOwnKey(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (!(modifiers & Qt::ControlModifier) || (modifiers & Qt::ShiftModifier) || event->key() != Qt::Key_A)
        return false;
    // Select All takes the items, never the group titles.
    QList<int> rows;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (isItemRow(m_model, row))
            rows.append(row);
    }
    selectionModel()->select(DropHighlightTableView::rowsSelection(m_model, rows), QItemSelectionModel::ClearAndSelect);
    return true;
}

void FileTableView::keyboardSearch(const QString &search)
{
    // Typing a name finds it by name, whichever cell was clicked last.
    const int nameColumn = m_model->columnOf(FileTableModel::nameColumn);
    const QModelIndex current = currentIndex();
    if (nameColumn >= 0 && (!current.isValid() || current.column() != nameColumn))
        selectionModel()->setCurrentIndex(m_model->index(current.isValid() ? current.row() : 0, nameColumn),
                                          QItemSelectionModel::NoUpdate);
    DropHighlightTableView::keyboardSearch(search);
}

void FileTableView::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions)
    QModelIndexList indexes;
    for (const QModelIndex &index : selectionModel()->selectedRows()) {
        if (isItemRow(m_model, index.row()))
            indexes.append(index);
    }
    QMimeData *mime = m_model->mimeData(indexes);
    if (!mime)
        return;
    runDrag(mime, indexes.isEmpty() ? QIcon() : qvariant_cast<QIcon>(indexes.first().data(Qt::DecorationRole)));
}

FileTableView::DropTarget FileTableView::dropTarget(const QMimeData *mime, const QPoint &position,
                                                    const QObject *source) const
{
    if (source == this)
        return {};
    if (RemoteDragData::isOffered(mime)) {
        if (!m_params.currentFolder)
            return {};
        return {true, -1};
    }
    if (localFileUrls(mime).isEmpty())
        return {};
    // A link to a folder takes a drop as the folder it leads to does.
    const int row = rowAt(position.y());
    if (const std::optional<FileItem> item = m_model->itemAtRow(row); item && item->opensAsFolder())
        return {true, row};
    if (!m_params.currentFolder)
        return {};
    return {true, -1};
}

void FileTableView::dragEnterEvent(QDragEnterEvent *event)
{
    const DropTarget target = dropTarget(event->mimeData(), event->position().toPoint(), event->source());
    if (!target.accepted) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileTableView::dragMoveEvent(QDragMoveEvent *event)
{
    const DropTarget target = dropTarget(event->mimeData(), event->position().toPoint(), event->source());
    const int highlight = target.accepted ? target.row : -2;
    if (highlight != m_dropHighlightRow) {
        m_dropHighlightRow = highlight;
        viewport()->update();
    }
    if (!target.accepted) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropHighlightRow = -2;
    viewport()->update();
    DropHighlightTableView::dragLeaveEvent(event);
}

void FileTableView::dropEvent(QDropEvent *event)
{
    m_dropHighlightRow = -2;
    viewport()->update();
    const QMimeData *mime = event->mimeData();
    const DropTarget target = dropTarget(mime, event->position().toPoint(), event->source());
    if (!target.accepted) {
        event->ignore();
        return;
    }
    if (const std::optional<RemoteDragData> remote = RemoteDragData::fromMimeData(mime)) {
        callHandler(m_params.onDropRemoteFiles, *remote);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    const QList<QUrl> urls = localFileUrls(mime);
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    QUrl destination;
    if (const std::optional<FileItem> item = m_model->itemAtRow(target.row); item && item->opensAsFolder())
        destination = item->path();
    else if (m_params.currentFolder)
        destination = NativePath::fileUrl(*m_params.currentFolder);
    else {
        event->ignore();
        return;
    }
    callHandler(m_params.onDropLocalFiles, urls, destination);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileTableView::paintEvent(QPaintEvent *event)
{
    DropHighlightTableView::paintEvent(event);
    if (m_dropHighlightRow == -2)
        return;
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    if (m_dropHighlightRow >= 0) {
        const int top = rowViewportPosition(m_dropHighlightRow);
        painter.drawRoundedRect(QRectF(1, top + 1, viewport()->width() - 2, rowHeight(m_dropHighlightRow) - 2), 4, 4);
    } else {
        painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
    }
}

void FileTableView::updateSpinner()
{
    const FolderSizeManager *manager = m_params.sizeManager;
    setSpinning(manager && (!manager->calculating().isEmpty() || !manager->subfolderProgress().isEmpty()));
}

void FileTableView::selectItems(const QStringList &names, const QString &folder)
{
    const QSet<QString> ids = FileListRules::idsForNames(folder, names);
    m_params.selection = ids;
    callHandler(m_params.setSelection, ids);
    pushSelection();
}

// Rename in place

void FileTableView::beginRenameLater(const FileItem &item)
{
    QTimer::singleShot(0, this, [this, item] { beginRename(item); });
}

void FileTableView::beginRename(const FileItem &item)
{
    beginRenameOf(item.id, item.isDirectory);
}

int FileTableView::rowOfItem(const QString &itemId) const
{
    return m_model->rowOfId(itemId);
}

void FileTableView::commitRenameOf(const QString &itemId, const QString &typedName)
{
    const QList<FileItem> items = m_params.content.allItems();
    const auto found = std::find_if(items.cbegin(), items.cend(),
                                    [&itemId](const FileItem &item) { return item.id == itemId; });
    if (found != items.cend())
        commitRename(*found, typedName);
}

void FileTableView::commitRename(const FileItem &item, const QString &text)
{
    const std::optional<QString> renamed = renamedName(text, item.name);
    if (!renamed)
        return;
    const QString name = *renamed;
    if (const QString problem = PathText::folderNameProblem(name); !problem.isEmpty()) {
        showRenameError(problem);
        return;
    }
    // The move is the file service's; the caches follow it through the
    // notification hub. What is left here is what the table shows.
    auto task = [](QPointer<FileTableView> self, FileItem item, QString name) -> QCoro::Task<> {
        QString destination;
        QString failure;
        try {
            QCoro::Task<QString> renaming = FileRename::renameItem(item.id, name);
            destination = co_await std::move(renaming);
        } catch (...) {
            failure = currentErrorText();
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            self->showRenameError(failure);
            co_return;
        }
        if (item.isDirectory)
            callHandler(self->m_params.onRenameFolder, item.path(), NativePath::fileUrl(destination));
        if (!self)
            co_return;
        callHandler(self->m_params.onRefresh);
        if (!self)
            co_return;
        self->selectItems({name}, PathText::parent(item.id));
        Q_EMIT self->renameFinished(QString());
    };
    startDetached(task(this, item, name), QStringLiteral("Rename failed"), {QStringLiteral("Couldn't Rename"), window()});
}
