#include "views/widgets/DropHighlightTableView.h"

#include "views/widgets/FileTableModelBase.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/TableRowDelegate.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

DropHighlightTableView::DropHighlightTableView(QWidget *parent)
    : QTableView(parent)
{
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    verticalHeader()->hide();
    setItemDelegate(new TableRowDelegate(this));
    ScrollerStyler::style(this);
}

void DropHighlightTableView::setPaneEmphasized(bool emphasized)
{
    if (m_paneEmphasized == emphasized)
        return;
    m_paneEmphasized = emphasized;
    viewport()->update();
}

void DropHighlightTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (!FocusRing::shows(this))
        return;
    // The keys' place: the current row, or the whole list while it has none
    // or has it scrolled out of sight.
    QPainter painter(viewport());
    const QRect row = currentRowRect();
    m_ringsWhole = !FocusRing::marksRow(row, viewport()->rect());
    if (m_ringsWhole) {
        FocusRing::draw(painter, viewport()->rect(), 6);
        return;
    }
    const int current = currentIndex().row();
    const bool onSelection = m_paneEmphasized && selectionModel() && selectionModel()->isRowSelected(current, {});
    FocusRing::draw(painter, row, 4, onSelection);
}

QRect DropHighlightTableView::currentRowRect() const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return {};
    return {0, rowViewportPosition(current.row()), viewport()->width(), rowHeight(current.row())};
}

void DropHighlightTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // A scroll moves what was drawn: a ring round the whole list, or one that
    // now goes round it, is drawn afresh.
    if (FocusRing::shows(this) && (m_ringsWhole || !FocusRing::marksRow(currentRowRect(), viewport()->rect())))
        viewport()->update();
}

void DropHighlightTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void DropHighlightTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void DropHighlightTableView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // The ring spans the row, not the one cell the view repaints.
    viewport()->update();
}

bool DropHighlightTableView::isGroupHeaderRow(int row) const
{
    return model() && model()->index(row, 0).data(groupHeaderRole).toBool();
}

void DropHighlightTableView::setModel(QAbstractItemModel *newModel)
{
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    QTableView::setModel(newModel);
    if (!newModel)
        return;
    connect(newModel, &QAbstractItemModel::modelReset, this, &DropHighlightTableView::updateGroupSpans);
    connect(newModel, &QAbstractItemModel::layoutChanged, this, &DropHighlightTableView::updateGroupSpans);
    connect(newModel, &QAbstractItemModel::rowsInserted, this, &DropHighlightTableView::updateGroupSpans);
    connect(newModel, &QAbstractItemModel::rowsRemoved, this, &DropHighlightTableView::updateGroupSpans);
    connect(newModel, &QAbstractItemModel::rowsMoved, this, &DropHighlightTableView::updateGroupSpans);
    connect(newModel, &QAbstractItemModel::columnsInserted, this, &DropHighlightTableView::updateGroupSpans);
    updateGroupSpans();
}

void DropHighlightTableView::setSelectionModel(QItemSelectionModel *selectionModel)
{
    QTableView::setSelectionModel(selectionModel);
    // The headers show nothing of the selection (whole rows are selected,
    // no section is highlighted), yet a header asks of each section it
    // paints whether its column is selected, which reads every row: after a
    // Select All of a hundred thousand rows, each paint of the header would,
    // through all of a long Trash. They follow a selection that never holds anything.
    if (!selectionModel || !model())
        return;
    auto *none = new QItemSelectionModel(model(), selectionModel);
    horizontalHeader()->setSelectionModel(none);
    verticalHeader()->setSelectionModel(none);
}

void DropHighlightTableView::noteShownFolder(const std::optional<QString> &folder)
{
    const bool anew = !m_shownFolder || *m_shownFolder != folder;
    m_shownFolder = folder;
    if (m_returnPlace && folder == m_returnPlace->folder) {
        // The folder may first be shown with the rows of the one left, its
        // own rows following: the place waits for them, once.
        executeDelayedItemsLayout();
        verticalScrollBar()->setValue(m_returnPlace->scrollValue);
        if (verticalScrollBar()->value() == m_returnPlace->scrollValue || ++m_returnPlace->tries > 1)
            m_returnPlace.reset();
        return;
    }
    if (!anew)
        return;
    m_returnPlace.reset();
    scrollToTop();
}

void DropHighlightTableView::returnTo(const QString &folder, int scrollValue)
{
    m_returnPlace = ReturnPlace{folder, scrollValue, 0};
}

bool DropHighlightTableView::isGoUpKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Backspace && !(modifiers & Qt::ControlModifier))
           || (event->key() == Qt::Key_Up && modifiers == Qt::AltModifier);
}

QModelIndex DropHighlightTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if ((action != MoveHome && action != MoveEnd) || !model())
        return QTableView::moveCursor(action, modifiers);
    const int rows = model()->rowCount();
    const int step = action == MoveHome ? 1 : -1;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    for (int row = action == MoveHome ? 0 : rows - 1; row >= 0 && row < rows; row += step) {
        if (!isGroupHeaderRow(row) && !isRowHidden(row))
            return model()->index(row, column);
    }
    return currentIndex();
}

void DropHighlightTableView::mousePressEvent(QMouseEvent *event)
{
    if (onActivate)
        onActivate();
    QTableView::mousePressEvent(event);
}

void DropHighlightTableView::updateGroupSpans()
{
    clearSpans();
    if (!model())
        return;
    const int columns = model()->columnCount();
    if (columns < 2)
        return;
    // A file table's model knows its title rows: asking every row for its
    // data went through a model call per row on every change of the rows, a
    // fifth of the first paint of a large folder.
    if (const auto *files = qobject_cast<const FileTableModelBase *>(model())) {
        for (const int row : files->groupTitleRows())
            setSpan(row, 0, 1, columns);
        return;
    }
    for (int row = 0, rows = model()->rowCount(); row < rows; ++row)
        if (isGroupHeaderRow(row))
            setSpan(row, 0, 1, columns);
}

QItemSelection DropHighlightTableView::rowsSelection(const QAbstractItemModel *model, const QList<int> &rows)
{
    QItemSelection selection;
    const int lastColumn = model->columnCount() - 1;
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype end = i;
        while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1)
            ++end;
        selection.select(model->index(rows[i], 0), model->index(rows[end], lastColumn));
        i = end + 1;
    }
    return selection;
}

void DropHighlightTableView::setUpFileTable()
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    // Only a table too narrow for a readable name scrolls sideways; the name fills any wider one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setTabKeyNavigation(false);

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Switching the view's sorting off also hides the header's indicator, so it goes first.
    setSortingEnabled(false);
    QHeaderView *header = horizontalHeader();
    header->setSectionsMovable(false);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(40);

    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);
}
