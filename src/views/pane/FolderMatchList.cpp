#include "views/pane/FolderMatchList.h"

#include "platform/PathText.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/TableChrome.h"

#include <QDir>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {
constexpr int outerPadding = 4;
constexpr int rowGap = 2;
constexpr int symbolSize = 16;
}

FolderMatchList::FolderMatchList(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Matching folders"));
}

void FolderMatchList::setPaths(const QStringList &paths)
{
    m_paths = paths;
    updateGeometry();
    adjustSize();
    update();
}

void FolderMatchList::setHighlightedIndex(int index)
{
    if (m_highlighted == index)
        return;
    m_highlighted = index;
    update();
    Q_EMIT highlightedIndexChanged(index);
}

QString FolderMatchList::locationText(const QString &path, const QString &home)
{
    const QString location = PathText::parent(path);
    if (location == home)
        return QStringLiteral("~");
    if (location.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + location.mid(home.size());
    return location;
}

int FolderMatchList::rowHeight() const
{
    const QFontMetrics name(font());
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() - 2);
    return 4 + name.height() + 1 + QFontMetrics(caption).height() + 4;
}

QRect FolderMatchList::rowRect(int index) const
{
    const int height = rowHeight();
    return {outerPadding, outerPadding + index * (height + rowGap), width() - 2 * outerPadding, height};
}

QSize FolderMatchList::sizeHint() const
{
    const int rows = int(m_paths.size());
    const int height = rows == 0 ? 0 : rows * rowHeight() + (rows - 1) * rowGap;
    return {360, height + 2 * outerPadding};
}

int FolderMatchList::rowAt(QPoint point) const
{
    for (int i = 0; i < m_paths.size(); ++i) {
        if (rowRect(i).contains(point))
            return i;
    }
    return -1;
}

void FolderMatchList::paintEvent(QPaintEvent *)
{
    const AppPalette &palette = AppPalette::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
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
        const QRect texts = content.adjusted(symbolSize + 8, 0, 0, 0);
        const QFontMetrics nameMetrics(font());
        painter.setFont(font());
        painter.setPen(TableChrome::rowInk(palette.text, i == m_highlighted, true));
        painter.drawText(QRect(texts.left(), texts.top(), texts.width(), nameMetrics.height()), Qt::AlignLeft,
                         nameMetrics.elidedText(PathText::lastComponent(m_paths[i]), Qt::ElideRight, texts.width()));
        painter.setFont(caption);
        painter.setPen(TableChrome::rowInk(palette.secondaryText, i == m_highlighted, true));
        const QFontMetrics captionMetrics(caption);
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
    const int row = rowAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && row >= 0 && m_onOpen)
        m_onOpen(m_paths[row]);
}

bool FolderMatchList::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const int row = rowAt(help->pos());
        if (row >= 0)
            QToolTip::showText(help->globalPos(), m_paths[row], this, rowRect(row));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}
