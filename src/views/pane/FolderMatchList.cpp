/*
 * Paints folder paths as rows inside a single widget and makes those painted rows reachable for
 * the mouse, tooltips and screen readers. There are no child widgets, so rowRect is the shared
 * source of geometry: painting, hit testing through rowAt, tooltips and the accessible rows all
 * rely on it. Input goes from a pointer position to a row index, then on to setHighlightedIndex or
 * the open callback. The accessible classes keep no copy of the paths; they read the list live by
 * index.
 */
#include "views/pane/FolderMatchList.h"

#include "platform/PathText.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/TableChrome.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QPointer>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {
constexpr int outerPadding = 4;
constexpr int rowGap = 2;
constexpr int symbolSize = 16;

// One painted row as assistive technology sees it: a list item read as its
// name and location, selected while highlighted. It follows the list's
// current paths, so it stays valid while the list holds that many rows.
class FolderMatchRowAccessible : public QAccessibleInterface
{
public:
    FolderMatchRowAccessible(FolderMatchList *list, int index)
        : m_list(list)
        , m_index(index)
    {
    }

    // The pointer clears itself when the widget is destroyed, so it is tested first. The bound
    // uses the current paths: row 3 turns invalid when the list shrinks to three paths and valid
    // again when it grows back.
    bool isValid() const override { return m_list && m_index < m_list->paths().size(); }
    // Null because a row is only painted and has no QObject of its own; Qt knows it by the id it
    // is registered under.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        const QString &path = m_list->paths().at(m_index);
        if (kind == QAccessible::Name)
            return FolderMatchList::rowAccessibleText(path, QDir::homePath());
        if (kind == QAccessible::Description)
            return path;
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect row = m_list->rowRect(m_index);
        // Assistive technology works in screen coordinates, while rowRect answers in the widget's
        // own.
        return {m_list->mapToGlobal(row.topLeft()), row.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.selectable = true;
        state.selected = isValid() && m_list->highlightedIndex() == m_index;
        state.invisible = !m_list || !m_list->isVisible();
        return state;
    }

private:
    QPointer<FolderMatchList> m_list;
    const int m_index;
};

// The list: a container of its rows, which it makes on first request and
// keeps, one per index, for as long as it lives.
class FolderMatchListAccessible : public QAccessibleWidget
{
public:
    explicit FolderMatchListAccessible(FolderMatchList *list)
        : QAccessibleWidget(list, QAccessible::List, QStringLiteral("Matching folders"))
    {
    }
    ~FolderMatchListAccessible() override
    {
        // The rows were registered by id and belong to no object, so they are taken out of Qt's
        // cache by hand here.
        for (const QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(list()->paths().size()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Fills up to index, so a first request for child 3 registers rows 0 to 3. The size read
        // before each append becomes the new row's index, which keeps position and index equal.
        // Rows left from a longer list stay registered; the range test above keeps them from being
        // handed out.
        while (m_rows.size() <= index)
            m_rows.append(QAccessible::registerAccessibleInterface(
                new FolderMatchRowAccessible(list(), int(m_rows.size()))));
        return QAccessible::accessibleInterface(m_rows.at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Looks only at rows that child has already made and makes none itself. The childCount
        // bound skips rows kept from a longer list.
        for (int index = 0; index < m_rows.size() && index < childCount(); ++index) {
            if (QAccessible::accessibleInterface(m_rows.at(index)) == child)
                return index;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint point = list()->mapFromGlobal(QPoint(x, y));
        for (int index = 0; index < childCount(); ++index) {
            if (list()->rowRect(index).contains(point))
                return child(index);
        }
        return nullptr;
    }

private:
    FolderMatchList *list() const { return static_cast<FolderMatchList *>(widget()); }

    mutable QList<QAccessible::Id> m_rows;
};

// Qt asks with the class name of an object and, failing that, those of its base classes. Null
// means not handled here, so Qt goes on looking.
QAccessibleInterface *folderMatchListAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("FolderMatchList") && object && object->isWidgetType())
        return new FolderMatchListAccessible(static_cast<FolderMatchList *>(object));
    return nullptr;
}

}

FolderMatchList::FolderMatchList(QWidget *parent)
    : QWidget(parent)
{
    // Before anything here is read out: an interface asked for earlier
    // would be the generic one, and it stays in the cache.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(&folderMatchListAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled)
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events arrive only while a button is held, and hovering would
    // highlight nothing.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Matching folders"));
}

void FolderMatchList::setPaths(const QStringList &paths)
{
    m_paths = paths;
    // The size hint depends on the number of rows, so the layout is told and the widget resized.
    // The explicit update covers a new list of the same length, where the size need not change.
    updateGeometry();
    adjustSize();
    update();
}

void FolderMatchList::setHighlightedIndex(int index)
{
    // Saves repaints while the pointer moves within one row, and ends the loop if a listener sets
    // the same index back.
    if (m_highlighted == index)
        return;
    m_highlighted = index;
    update();
    // Screen readers follow the highlight as they follow a selection.
    if (QAccessible::isActive() && index >= 0 && index < m_paths.size()) {
        QAccessibleEvent selected(this, QAccessible::SelectionAdd);
        selected.setChild(index);
        QAccessible::updateAccessibility(&selected);
    }
    // Sent last, so listeners already read the new value from highlightedIndex. It is also sent
    // for an index outside the list, which lights no row.
    Q_EMIT highlightedIndexChanged(index);
}

QString FolderMatchList::locationText(const QString &path, const QString &home)
{
    const QString location = PathText::parent(path);
    if (location == home)
        return QStringLiteral("~");
    // The slash keeps a sibling with the same beginning out: with home "/home/me", the location
    // "/home/melon" stays as it is, while "/home/me/Documents" loses its first 8 characters and
    // becomes "~/Documents".
    if (location.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + location.mid(home.size());
    return location;
}

QString FolderMatchList::rowAccessibleText(const QString &path, const QString &home)
{
    return PathText::lastComponent(path) + QStringLiteral(", in ") + locationText(path, home);
}

int FolderMatchList::rowHeight() const
{
    const QFontMetrics name(font());
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() - 2);
    // Must match the layout in paintEvent: 4 above, the name line, 1 between, the caption line, 4
    // below. Line heights of 16 and 13 give 38.
    return 4 + name.height() + 1 + QFontMetrics(caption).height() + 4;
}

QRect FolderMatchList::rowRect(int index) const
{
    const int height = rowHeight();
    // With a row height of 38, row 2 starts at 4 + 2 * (38 + 2) = 84.
    return {outerPadding, outerPadding + index * (height + rowGap), width() - 2 * outerPadding, height};
}

QSize FolderMatchList::sizeHint() const
{
    const int rows = int(m_paths.size());
    // Gaps lie only between rows, hence one fewer than rows: three rows of 38 give 118, and 126
    // with the padding. The empty case is separate because it would otherwise count a gap of -2.
    const int height = rows == 0 ? 0 : rows * rowHeight() + (rows - 1) * rowGap;
    return {360, height + 2 * outerPadding};
}

int FolderMatchList::rowAt(QPoint point) const
{
    for (int i = 0; i < m_paths.size(); ++i) {
        if (rowRect(i).contains(point))
            return i;
    }
    // Padding and the gaps between rows belong to no row.
    return -1;
}

void FolderMatchList::paintEvent(QPaintEvent *)
{
    const AppPalette &palette = AppPalette::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The half pixel puts the one-pixel border on pixel centres, so it stays sharp and inside the
    // widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // A list's own field colour: the highlighted row's fill stands out 3:1
    // on it in both themes, which the lighter popup material does not allow.
    painter.fillPath(outline, palette.controlBackground);
    painter.setPen(QPen(palette.separator, 1));
    painter.drawPath(outline);

    const QString home = QDir::homePath();
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() - 2);
    const QIcon folder = SymbolIcons::icon(QStringLiteral("folder.fill"), palette.appAccent);
    for (int i = 0; i < m_paths.size(); ++i) {
        const QRect row = rowRect(i);
        if (i == m_highlighted) {
            QPainterPath fill;
            fill.addRoundedRect(row, 4, 4);
            painter.fillPath(fill, TableChrome::selectionFill(true));
        }
        const QRect content = row.adjusted(8, 4, -8, -4);
        folder.paint(&painter, QRect(content.left(), row.center().y() - symbolSize / 2, symbolSize, symbolSize));
        // The text starts after the icon and a gap of 8. At a width of 360 the row spans 352, its
        // content 336, and the text 312 starting at x = 36.
        const QRect texts = content.adjusted(symbolSize + 8, 0, 0, 0);
        const QFontMetrics nameMetrics(font());
        painter.setFont(font());
        painter.setPen(TableChrome::rowInk(palette.text, i == m_highlighted, true));
        painter.drawText(QRect(texts.left(), texts.top(), texts.width(), nameMetrics.height()), Qt::AlignLeft,
                         nameMetrics.elidedText(PathText::lastComponent(m_paths[i]), Qt::ElideRight, texts.width()));
        painter.setFont(caption);
        painter.setPen(TableChrome::rowInk(palette.secondaryText, i == m_highlighted, true));
        const QFontMetrics captionMetrics(caption);
        // A long location loses its middle, so both its start and the nearest folder tend to stay
        // readable; a long name loses its end.
        painter.drawText(QRect(texts.left(), texts.top() + nameMetrics.height() + 1, texts.width(),
                               captionMetrics.height()),
                         Qt::AlignLeft,
                         captionMetrics.elidedText(locationText(m_paths[i], home), Qt::ElideMiddle, texts.width()));
    }
}

void FolderMatchList::mouseMoveEvent(QMouseEvent *event)
{
    // Leaving a row changes nothing: the highlight stays where the pointer last was.
    if (const int row = rowAt(event->position().toPoint()); row >= 0)
        setHighlightedIndex(row);
}

void FolderMatchList::mouseReleaseEvent(QMouseEvent *event)
{
    // The row under the pointer at release counts, not the one where the button went down.
    const int row = rowAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && row >= 0 && m_onOpen)
        m_onOpen(m_paths[row]);
}

bool FolderMatchList::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const int row = rowAt(help->pos());
        // Shows the full path, since the painted texts may be shortened. Passing the row's
        // rectangle makes Qt hide the tip once the pointer leaves that row.
        if (row >= 0)
            QToolTip::showText(help->globalPos(), m_paths[row], this, rowRect(row));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}
