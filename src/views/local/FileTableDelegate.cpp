/*
 * Paints the cells of a file table and handles what a user can do inside one: press the size
 * button or edit a name. paint sends group header rows to paintHeader before it looks at columns,
 * then draws the row background and picks a cell painter by column identifier. Painting, clicks
 * and tooltips share sizeButtonRect, so the three agree on where the button is. For editing, the
 * view calls createEditor, setEditorData and updateEditorGeometry, and the base class writes the
 * text back to the model. The spinner moves only when the table sets a new phase and repaints, as
 * no timer runs here.
 */
#include "views/local/FileTableDelegate.h"

#include "views/local/FileTableModel.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/TableChrome.h"
#include "views/widgets/FileIconCache.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/TableRowDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace {

// Despite their names, both sizes end up in setPixelSize through cellFont: they are pixels at zoom
// 1.
constexpr double namePointSize = 14;
constexpr double detailPointSize = 13;

int roundHalfAway(double value)
{
    // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3.
    return int(std::lround(value));
}

// A text colour as drawn on this cell's row.
QColor ink(const QStyleOptionViewItem &option, const QColor &normal)
{
    // Names, text columns, sizes and spinners all take their colour from here, so they change
    // together when the row is selected or its table gains or loses emphasis. Group headers do not
    // use it.
    return TableChrome::rowInk(normal, option.state & QStyle::State_Selected,
                               SelectionTableRowView::isEmphasized(option.widget));
}

QIcon sizeButtonIcon(bool known)
{
    return SymbolIcons::icon(known ? QStringLiteral("arrow.clockwise.circle") : QStringLiteral("arrow.down.circle"),
                             SymbolIcons::Ink::secondary);
}

} // namespace

FileTableDelegate::FileTableDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

int FileTableDelegate::sizeButtonSide(double zoom)
{
    // At zoom 1 the side is 20; at zoom 0.5 it would be 10 and is held at 16, so the button stays
    // large enough to hit.
    return std::max(16, roundHalfAway(20 * zoom));
}

QRect FileTableDelegate::sizeButtonRect(const QRect &cell, double zoom)
{
    const int side = sizeButtonSide(zoom);
    // QRect::center rounds down, which the added 1 makes up for. In a cell 32 high starting at 0
    // the centre is 15, so a side of 20 covers 6 to 25 and leaves 6 pixels above and below.
    return QRect(cell.left() + 2, cell.center().y() - side / 2 + 1, side, side);
}

int FileTableDelegate::baseNameLength(const QString &name)
{
    // Only the last dot counts: "photo.tar.gz" gives 9, which is "photo.tar". ".profile" and
    // "name." give their full length, as does a name with no dot.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    if (dot <= 0 || dot == name.size() - 1)
        return int(name.size());
    return int(dot);
}

void FileTableDelegate::beginNameEdit(QAbstractItemView *view, const QModelIndex &index, bool isDirectory)
{
    // The row is brought into view first, so the field opens where the user can see it.
    view->scrollTo(index);
    view->setCurrentIndex(index);
    view->edit(index);
    // The view selects the whole text when the field opens.
    if (auto *field = qobject_cast<QLineEdit *>(view->indexWidget(index)); field && !isDirectory)
        field->setSelection(0, baseNameLength(field->text()));
}

QString FileTableDelegate::columnOf(const QModelIndex &index)
{
    return index.data(FileTableModel::ColumnIdRole).toString();
}

QIcon FileTableDelegate::nameIcon(const QModelIndex &index, double size) const
{
    // If the role holds no FileItem, value() yields a default-constructed one, so a model that
    // does not supply the item needs a subclass that overrides this.
    return FileIconCache::iconForItem(index.data(FileTableModel::ItemRole).value<FileItem>(), size);
}

int FileTableDelegate::nameTrailingWidth(const QModelIndex &index) const
{
    Q_UNUSED(index)
    return 0;
}

void FileTableDelegate::paintSpinner(QPainter *painter, const QRectF &rect, const QColor &color) const
{
    painter->save();
    // The line thickens with the zoom but stays at least 1.5 wide, so the arc remains visible when
    // zoomed out.
    QPen pen(color, std::max(1.5, 2 * m_zoom));
    pen.setCapStyle(Qt::RoundCap);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    // Qt counts angles in sixteenths of a degree, counter-clockwise. Each phase step thus turns
    // the 270 degree arc 30 degrees clockwise, and twelve steps make a full turn; the phase may
    // grow without being wrapped for the drawing to look right. The inset of 1 keeps the stroke
    // from being cut at the edge.
    painter->drawArc(rect.adjusted(1, 1, -1, -1), -m_spinnerPhase * 30 * 16, 270 * 16);
    painter->restore();
}

QFont FileTableDelegate::cellFont(const QStyleOptionViewItem &option, double pointSize) const
{
    QFont font = option.font;
    // The floor of 6 matters only at small zooms: 13 at zoom 0.4 rounds to 5 and becomes 6.
    font.setPixelSize(std::max(6, roundHalfAway(pointSize * m_zoom)));
    return font;
}

void FileTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    // The base class's paint is not called, so this fills in what the cell painters read from the
    // option, such as the font and the alignment that paintText uses.
    initStyleOption(&opt, index);
    // Rows draw no focus frame: the selection shows where the keyboard is.
    opt.state &= ~QStyle::State_HasFocus;
    const QWidget *widget = option.widget;

    // Has to come before the column is looked at: a header row is one title over the full width,
    // with its own background and no name or size cell.
    if (index.data(FileTableModel::HeaderRole).toBool()) {
        painter->save();
        GroupHeaderRowView::drawBackground(painter, opt.rect, widget);
        painter->restore();
        paintHeader(painter, opt, index);
        return;
    }
    painter->save();
    SelectionTableRowView::drawBackground(painter, opt.rect, opt.state & QStyle::State_Selected, widget);
    // The background helpers get a save and restore of their own, so no painter state they set
    // reaches the cell's contents.
    painter->restore();

    const QString column = columnOf(index);
    // Columns other than name and size are drawn as plain text, so another text column needs no
    // branch here.
    if (column == FileTableModel::nameColumn)
        paintName(painter, opt, index);
    else if (column == FileTableModel::sizeColumn)
        paintSize(painter, opt, index);
    else
        paintText(painter, opt, index);
}

void FileTableDelegate::paintHeader(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    painter->save();
    QFont font = cellFont(option, detailPointSize);
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(AppPalette::current().text);
    // The title spans every column, which may reach past either edge of a table that
    // scrolls sideways: it is centred over the part the viewport shows.
    QRect shown = option.rect;
    // With a row reaching from -300 to 899 and a viewport 600 wide, the title is centred within 0
    // to 599 and not around the row's own middle.
    if (const auto *area = qobject_cast<const QAbstractScrollArea *>(option.widget))
        shown = shown.intersected(area->viewport()->rect());
    const QRect textRect = shown.adjusted(8, 0, -8, 0);
    painter->drawText(textRect, Qt::AlignCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
    painter->restore();
}

void FileTableDelegate::paintName(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const bool hidden = index.data(FileTableModel::HiddenRole).toBool();
    const QRect cell = option.rect;
    painter->save();
    painter->setOpacity(hidden ? 0.5 : 1.0);
    const int iconSide = roundHalfAway(20 * m_zoom);
    // The box stays 24 by 24 at every zoom and only the icon in it scales, so names start at the
    // same distance from the cell's edge. At zoom 1 the icon of 20 has 2 pixels free on each side.
    const QRect iconBox(cell.left() + 4, cell.center().y() - 11, 24, 24);
    const QRect iconRect(iconBox.center().x() - iconSide / 2 + 1, iconBox.center().y() - iconSide / 2 + 1,
                         iconSide, iconSide);
    nameIcon(index, 20 * m_zoom).paint(painter, iconRect, Qt::AlignCenter);

    painter->setFont(cellFont(option, namePointSize));
    painter->setPen(ink(option, AppPalette::current().text));
    const int trailing = cell.right() - 4 - nameTrailingWidth(index);
    // In a cell from 0 to 199 the box ends at 27, so the text starts at 36 and is 160 wide, ending
    // at 195. What nameTrailingWidth reserves comes off that end. updateEditorGeometry repeats
    // these offsets and has to change with them.
    const QRect textRect(iconBox.right() + 1 + 8, cell.top(), trailing - (iconBox.right() + 8), cell.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
    painter->restore();
}

void FileTableDelegate::paintText(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const bool hidden = index.data(FileTableModel::HiddenRole).toBool();
    painter->save();
    painter->setOpacity(hidden ? 0.5 : 1.0);
    painter->setFont(cellFont(option, detailPointSize));
    painter->setPen(ink(option, AppPalette::current().secondaryText));
    const QRect textRect = option.rect.adjusted(4, 0, -4, 0);
    // Only the horizontal part of the model's alignment is used; vertically the text is centred in
    // any case.
    painter->drawText(textRect, (option.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
    painter->restore();
}

void FileTableDelegate::paintSize(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    using State = FileTableModel::SizeState;
    const auto state = index.data(FileTableModel::SizeStateRole).value<State>();
    const QRect cell = option.rect;
    painter->save();
    painter->setFont(cellFont(option, detailPointSize));
    const QColor textColor = ink(option, AppPalette::current().secondaryText);
    painter->setPen(textColor);

    const QString text = index.data().toString();
    QRect textRect = cell.adjusted(4, 0, -4, 0);
    // editorEvent and helpEvent test for the same two states. They have to stay in step, or a
    // button would be drawn that does not react, or clicks taken where none is shown.
    const bool showsButton = state == State::unknown || state == State::known;
    if (showsButton) {
        const QRect button = sizeButtonRect(cell, m_zoom);
        // The symbol sits inside its button with a little air, as a glyph does.
        const int glyph = std::max(12, roundHalfAway(16 * m_zoom));
        const QRect symbol(button.center().x() - glyph / 2 + 1, button.center().y() - glyph / 2 + 1, glyph, glyph);
        sizeButtonIcon(state == State::known).paint(painter, symbol, Qt::AlignCenter);
        // The text gives way to the button: at zoom 1 the button covers 2 to 21 and the text may
        // begin at 26.
        textRect.setLeft(button.right() + 1 + 4);
    }
    const bool spins = state == State::calculating || state == State::subfolderProgress;
    // While calculating no text is drawn, so its width counts as 0 and the spinner moves to the
    // trailing edge. In subfolder progress both appear.
    const int textWidth = state == State::calculating ? 0 : painter->fontMetrics().horizontalAdvance(text);
    if (state != State::calculating)
        painter->drawText(textRect, Qt::AlignRight | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    if (spins) {
        const int side = roundHalfAway(14 * m_zoom);
        // The spinner stands 6 pixels before the right-aligned text. With the text ending at 95
        // and 40 wide, its right edge is at 49 and, at zoom 1, its left at 35.
        const int right = textRect.right() - (textWidth > 0 ? textWidth + 6 : 0);
        paintSpinner(painter, QRectF(right - side, cell.center().y() - side / 2.0, side, side), textColor);
    }
    painter->restore();
}

QSize FileTableDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    // Only the height is replaced, 32 at zoom 1 and 40 at 1.25; the width remains the base
    // class's.
    hint.setHeight(roundHalfAway(32 * m_zoom));
    return hint;
}

bool FileTableDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    // Each test that fails passes the event to the base class, so only left clicks on a visible
    // button are held back from normal handling.
    if (columnOf(index) != FileTableModel::sizeColumn)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    using State = FileTableModel::SizeState;
    const auto state = index.data(FileTableModel::SizeStateRole).value<State>();
    if (state != State::unknown && state != State::known)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease
        && event->type() != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton || !sizeButtonRect(option.rect, m_zoom).contains(mouse->position().toPoint()))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    // The button takes the whole click, so it neither selects nor opens the row.
    if (event->type() == QEvent::MouseButtonRelease && onSizeButton)
        onSizeButton(index);
    // Press and double click are consumed without any action; onSizeButton is called on release
    // alone, and only if it was set.
    return true;
}

bool FileTableDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    // Away from a visible button the base class shows whatever tooltip the model has for the cell.
    if (columnOf(index) == FileTableModel::sizeColumn
        && sizeButtonRect(option.rect, m_zoom).contains(event->pos())) {
        using State = FileTableModel::SizeState;
        const auto state = index.data(FileTableModel::SizeStateRole).value<State>();
        if (state == State::unknown || state == State::known) {
            QToolTip::showText(event->globalPos(),
                               state == State::known ? QStringLiteral("Recalculate Size")
                                                     : QStringLiteral("Calculate Size"),
                               view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QWidget *FileTableDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    Q_UNUSED(index)
    auto *editor = new QLineEdit(parent);
    editor->setFrame(true);
    // The same font as paintName uses, so the name keeps its size when the field opens over it.
    editor->setFont(cellFont(option, namePointSize));
    return editor;
}

void FileTableDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *field = qobject_cast<QLineEdit *>(editor);
    if (!field)
        return;
    const QString name = index.data(Qt::EditRole).toString();
    // The text must be set before the selection, because setText clears it.
    field->setText(name);
    // A file opens with its base name selected; a folder with its whole name.
    field->setSelection(0, index.data(FileTableModel::IsDirectoryRole).toBool() ? int(name.size()) : baseNameLength(name));
}

void FileTableDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const
{
    Q_UNUSED(index)
    const QRect cell = option.rect;
    // Margin, icon box and gap as in paintName, less 4 so that the field's frame lies outside the
    // text: the name is painted from 36 and the field begins at 32, counted from the cell's edge.
    const int left = cell.left() + 4 + 24 + 8 - 4;
    // Leaves at least a pixel of the row free above and below, even where the field would like to
    // be taller.
    const int height = std::min(cell.height() - 2, editor->sizeHint().height());
    editor->setGeometry(left, cell.center().y() - height / 2 + 1, cell.right() - 4 - left, height);
}
