/*
 * Handles the keys, double clicks, header clicks, column widths and in-place renames of a file
 * table, and leaves the meaning of rows and columns to the subclass. An event is judged here and
 * its result handed on through virtuals such as navigateToRow, publishSelection and
 * commitRenameOf. A rename spans several calls: beginRenameOf notes the item, takeTypedName the
 * text, and closeEditor clears both before it commits. The Name column either stretches or is held
 * at its minimum, and m_nameScrolls remembers which.
 */
#include "views/widgets/FileTableBase.h"

#include "models/EnumText.h"
#include "models/FileDateFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/DetachedTask.h"
#include "views/local/FileTableDelegate.h"
#include "views/pane/PaneActions.h"
#include "views/widgets/FileTableModelBase.h"
#include "views/widgets/ScrollerStyler.h"

#include <QDrag>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

FileTableBase::FileTableBase(FileTableDelegate *delegate, QWidget *parent)
    : DropHighlightTableView(parent)
    , m_delegate(delegate)
    , m_spinnerTimer(new QTimer(this))
{
    // The table owns the delegate from here on.
    m_delegate->setParent(this);
    // Columns that overflow a narrow table are out of sight: the sideways bar says so.
    ScrollerStyler::keepBarsShown(this, Qt::Horizontal);
    QHeaderView *header = horizontalHeader();
    connect(header, &QHeaderView::sectionClicked, this, &FileTableBase::onHeaderClicked);
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int oldSize, int newSize) {
        const QString id = columnIdAt(section);
        if (id == FileTableModelBase::nameColumn)
            return;
        // Each column has its own least width; the header knows only one.
        const int least = leastColumnWidth(id);
        int size = std::max(newSize, least);
        // A column widened into a name that had its room stops where the name keeps its least
        // width; the other columns keep theirs. A table that already scrolls sideways scrolls on.
        const NameRoom room = nameRoom();
        // The room is measured after the resize, so adding back newSize - oldSize gives the room
        // before it. With a least name width of 150, a column dragged from 100 to 180 that cuts
        // the name from 200 to 120 is set back by 30, to 150.
        const int nameLeast = nameColumnMinimum(zoomLevel());
        if (room.column >= 0 && newSize > oldSize && room.width < nameLeast
            && room.width + (newSize - oldSize) >= nameLeast)
            size = std::max({least, oldSize, newSize - (nameLeast - room.width)});
        // This emits sectionResized again and re-enters the lambda; the corrected size passes its
        // checks unchanged, so it ends there.
        if (size != newSize)
            horizontalHeader()->resizeSection(section, size);
    });
    // Twelve steps of 90 ms make a full turn in about 1.1 seconds.
    m_spinnerTimer->setInterval(90);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerPhase = (m_spinnerPhase + 1) % 12;
        m_delegate->setSpinnerPhase(m_spinnerPhase);
        spinnerTurned();
    });
}

int FileTableBase::rowHeightForZoom(double zoom)
{
    // 32 pixels at zoom 1, 40 at 1.25.
    return int(std::lround(32 * zoom));
}

double FileTableBase::modifiedColumnWidth(const QFont &baseFont, double zoom)
{
    static QHash<int, double> widths;
    // Zooms that round to the same pixel size share one measurement: 1.0 and 1.02 both give 13.
    // Text never goes below 6 pixels.
    const int pixelSize = std::max(6, int(std::lround(13 * zoom)));
    if (const auto found = widths.constFind(pixelSize); found != widths.constEnd())
        return *found;
    QFont font = baseFont;
    font.setPixelSize(pixelSize);
    const double width
        = FileDateFormatter::columnWidthForDates(font, FileDateFormatter::columnWidthSampleDates()) + 8;
    widths.insert(pixelSize, width);
    return width;
}

int FileTableBase::nameColumnMinimum(double zoom)
{
    // Zooming out does not shrink the minimum: 0.5 still gives 150, while 1.5 gives 225.
    return std::max(150, int(std::lround(150 * zoom)));
}

int FileTableBase::nameReadableWidth() const
{
    // The bar's size hint counts whether or not the bar is showing, so the result does not jump
    // when it appears.
    return nameColumnMinimum(zoomLevel()) + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
}

int FileTableBase::readableWidth() const
{
    // The start value already holds the Name column's minimum, so the loop adds only the others.
    int width = nameReadableWidth();
    for (int column = 0; column < horizontalHeader()->count(); ++column) {
        const QString id = columnIdAt(column);
        if (id != FileTableModelBase::nameColumn)
            width += leastColumnWidth(id);
    }
    return width;
}

FileTableBase::NameRoom FileTableBase::nameRoom() const
{
    const QHeaderView *header = horizontalHeader();
    // The column stays -1 when there is no Name column, and the width turns negative when the
    // others overflow the viewport. A viewport of 800 beside columns of 90 and 160 leaves 550.
    NameRoom room{-1, viewport()->width()};
    for (int column = 0; column < header->count(); ++column) {
        if (columnIdAt(column) == FileTableModelBase::nameColumn)
            room.column = column;
        else
            room.width -= header->sectionSize(column);
    }
    return room;
}

void FileTableBase::fitNameColumn()
{
    const NameRoom room = nameRoom();
    if (room.column < 0)
        return;
    QHeaderView *header = horizontalHeader();
    const int nameColumn = room.column;
    const int least = nameColumnMinimum(zoomLevel());
    m_nameScrolls = room.width < least;
    if (m_nameScrolls) {
        // A stretched section ignores resizeSection, so the mode has to change before the width is
        // set.
        header->setSectionResizeMode(nameColumn, QHeaderView::Interactive);
        header->resizeSection(nameColumn, least);
    } else {
        header->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
    }
}

// Fits again only when the room crosses the Name column's minimum. On either side of it nothing
// needs doing: a stretched column follows the viewport by itself and a held one keeps its width.
void FileTableBase::resizeEvent(QResizeEvent *event)
{
    DropHighlightTableView::resizeEvent(event);
    // The name stretches again once there is room, and stops at its minimum when there is not.
    if (m_nameScrolls != (nameRoom().width < nameColumnMinimum(zoomLevel())))
        fitNameColumn();
}

void FileTableBase::applyRowZoom(double zoom)
{
    m_delegate->setZoom(zoom);
    verticalHeader()->setDefaultSectionSize(rowHeightForZoom(zoom));
    // Keeps the header's own minimum from exceeding the row height: at zoom 0.2 rows are 6 pixels
    // high and so is the minimum.
    verticalHeader()->setMinimumSectionSize(std::min(rowHeightForZoom(zoom), 8));
}

void FileTableBase::setSpinning(bool spinning)
{
    // A running timer is left alone, since start() would begin its interval again and frequent
    // calls could keep the spinner from turning.
    if (spinning && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
    else if (!spinning)
        m_spinnerTimer->stop();
}

bool FileTableBase::handleOwnKey(QKeyEvent *event)
{
    Q_UNUSED(event)
    return false;
}

void FileTableBase::keyPressEvent(QKeyEvent *event)
{
    // While a name is being edited, Backspace must not go up and Return must not open the
    // selection.
    if (state() == QAbstractItemView::EditingState) {
        DropHighlightTableView::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    // Copy, Paste, New Folder and Delete are the pane's.
    PaneActions *actions = paneActions();
    // The order sets who wins: Return on a selection, then the pane's shortcuts, then the table's
    // own keys. Return with nothing selected makes openSelection false and is offered to the
    // others.
    const bool taken = ((key == Qt::Key_Return || key == Qt::Key_Enter) && openSelection())
        || (actions && actions->triggerShortcut(event)) || handleOwnKey(event);
    if (taken) {
        event->accept();
        return;
    }
    if (isGoUpKey(event)) {
        goUp();
        event->accept();
        return;
    }
    if (selectMarkedRow(event)) {
        event->accept();
        return;
    }
    DropHighlightTableView::keyPressEvent(event);
}

bool FileTableBase::selectMarkedRow(QKeyEvent *event)
{
    // With nothing selected the focus mark sits on the current row: the first
    // Up or Down selects that row rather than the one past it, so a list that
    // has just taken the keys starts where its mark shows.
    if ((event->key() != Qt::Key_Down && event->key() != Qt::Key_Up) || event->modifiers() != Qt::NoModifier)
        return false;
    const QModelIndex current = currentIndex();
    // In these cases the key is left to the view's usual movement.
    if (!current.isValid() || !selectionModel() || selectionModel()->hasSelection() || isRowHidden(current.row())
        || isGroupHeaderRow(current.row()))
        return false;
    // Selects the row without moving the current index; selectionChanged then publishes it like a
    // click.
    selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(current);
    return true;
}

void FileTableBase::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    // Below the last row the index is invalid and its row is -1, so rowIsFolder has to answer
    // nothing for that as well.
    const std::optional<bool> isFolder = rowIsFolder(index.row());
    // The size button takes its own clicks; a title row or the space below opens nothing.
    const bool onSizeButton = isFolder.value_or(false) && columnIdAt(index.column()) == sizeColumn
        && FileTableDelegate::sizeButtonRect(visualRect(index), zoomLevel()).contains(position);
    // !isFolder tests for an empty optional, not for false: a file's row holds false and still
    // reaches navigateToRow.
    if (event->button() != Qt::LeftButton || !isFolder || onSizeButton) {
        DropHighlightTableView::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    navigateToRow(index.row());
}

void FileTableBase::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    DropHighlightTableView::selectionChanged(selected, deselected);
    // A selection changed while publishSelection runs, or while a subclass has set the flag, is
    // shown but not published, which keeps the two from calling each other in a loop.
    if (m_isUpdating)
        return;
    if (onActivate)
        onActivate();
    m_isUpdating = true;
    publishSelection();
    m_isUpdating = false;
}

void FileTableBase::onHeaderClicked(int section)
{
    // Column ids double as the texts of the sort fields, so an id that names no field marks a
    // column that does not sort.
    const std::optional<FileSortField> field = enumFromText<FileSortField>(columnIdAt(section));
    if (!field) {
        // A column that does not sort (Location, Permissions) keeps the indicator where it was.
        setSortIndicatorFor(m_headerOrder);
        return;
    }
    // Worked out from m_headerOrder, not from the header's indicator, which the click may already
    // have moved.
    const FileSortOrder order = sortOrderAfterHeaderClick(m_headerOrder, *field);
    // Stored before the report, so a resetHeaderOrder called during reportSortOrder is not
    // overwritten afterwards.
    m_headerOrder = order;
    setSortIndicatorFor(order);
    reportSortOrder(order);
    // Every row may have moved under the view: show where the selection went.
    const QModelIndexList selected = selectionModel()->selectedRows();
    // selectedRows() promises no order; indexes compare by row first, so the smallest is the
    // topmost selected row.
    if (!selected.isEmpty())
        scrollTo(*std::min_element(selected.cbegin(), selected.cend()));
}

void FileTableBase::resetHeaderOrder(const std::optional<FileSortOrder> &order)
{
    m_headerOrder = order;
    setSortIndicatorFor(order);
}

void FileTableBase::setSortIndicatorFor(const std::optional<FileSortOrder> &order)
{
    QHeaderView *header = horizontalHeader();
    // Setting the indicator emits sortIndicatorChanged, which must not pass for a user's choice.
    const QSignalBlocker blocker(header);
    // Stays -1 without an order or when no column shows its field, and the header then shows no
    // indicator.
    int column = -1;
    for (int candidate = 0; order && candidate < model()->columnCount(); ++candidate) {
        if (columnIdAt(candidate) == toText(order->field))
            column = candidate;
    }
    if (column < 0) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    header->setSortIndicator(column, order->ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void FileTableBase::beginRenameOf(const QString &itemId, bool isDirectory)
{
    const int row = rowOfItem(itemId);
    int nameColumn = -1;
    for (int column = 0; column < model()->columnCount() && nameColumn < 0; ++column) {
        if (columnIdAt(column) == QLatin1String("name"))
            nameColumn = column;
    }
    if (row < 0 || nameColumn < 0)
        return;
    // The item is remembered by id, not by row, because rows may move while the name is typed. Any
    // text left from an earlier edit is dropped before the field opens.
    m_renamingItemID = itemId;
    m_typedName.reset();
    FileTableDelegate::beginNameEdit(this, model()->index(row, nameColumn), isDirectory);
}

void FileTableBase::endRenameEditing()
{
    m_renamingItemID.reset();
}

void FileTableBase::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    DropHighlightTableView::closeEditor(editor, hint);
    // Both values are taken out before endRenameEditing clears the id, so isRenaming() is already
    // false when commitRenameOf runs.
    const std::optional<QString> renamedID = m_renamingItemID;
    const std::optional<QString> typed = std::exchange(m_typedName, std::nullopt);
    endRenameEditing();
    setFocus();
    // Nothing is committed when no text was handed over or when the edit was cancelled, which
    // arrives as RevertModelCache.
    if (renamedID && typed && hint != QAbstractItemDelegate::RevertModelCache)
        commitRenameOf(*renamedID, *typed);
}

void FileTableBase::runDrag(QMimeData *mime, const QIcon &icon)
{
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    if (!icon.isNull())
        drag->setPixmap(icon.pixmap(32));
    // exec() runs its own event loop, in which the table may be destroyed; the guarded pointer
    // shows whether it is still there.
    const QPointer<FileTableBase> self(this);
    const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
    // An ignored drag keeps the selection, so it can be tried again.
    if (self && result != Qt::IgnoreAction)
        self->clearSelection();
}

std::optional<QString> FileTableBase::renamedName(const QString &typed, const QString &currentName)
{
    // With the current name " a", typing " a" renames nothing but "a" does rename; with the
    // current name "a", typing "a " renames nothing and "b " gives "b".
    if (typed == currentName)
        return std::nullopt;
    const QString name = typed.trimmed();
    if (name.isEmpty() || name == currentName)
        return std::nullopt;
    return name;
}

void FileTableBase::showRenameError(const QString &message)
{
    const QStringList buttons{QStringLiteral("OK")};
    const AlertRequest request{AlertRequest::Style::warning, QStringLiteral("Couldn't Rename"), message, buttons, -1};
    // The coroutine can outlive this call, so it takes the request by value and captures nothing.
    // The window is held by a guarded pointer because it may close in the meantime.
    auto show = [](AlertRequest request, QPointer<QWidget> window) -> QCoro::Task<> {
        QCoro::Task<int> shown = AlertPresenter::current().showAlert(request, window.data());
        co_await std::move(shown);
    };
    startDetached(show(request, window()), QStringLiteral("Couldn't show a rename failure"));
    Q_EMIT renameFinished(message);
}
