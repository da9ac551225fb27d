/*
 * Draws a yellow-tinted strip holding a warning triangle, a wrapping message and a button. The
 * current notice lives in m_notice: setNotice() replaces it and refreshes both texts, and the
 * click handler looks it up at click time, so a new notice brings its own action without
 * reconnecting. The glyph and the strip's tint share one yellow.
 */
#include "views/shared/RemoteNoticeBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

// A filled warning triangle with an exclamation mark, drawn rather than taken
// from the icon theme so it is the same yellow on every desktop.
class WarningGlyph : public QWidget
{
public:
    explicit WarningGlyph(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(16, 16);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // In the 16 by 16 widget this box runs from (0.5, 1) to (15.5, 15.5), so the apex and the
        // mark sit at x = 8.
        const QRectF box = QRectF(rect()).adjusted(0.5, 1, -0.5, -0.5);
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.right(), box.bottom());
        triangle.lineTo(box.left(), box.bottom());
        triangle.closeSubpath();
        painter.setPen(QPen(RemoteNoticeBar::warningYellow(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(RemoteNoticeBar::warningYellow());
        painter.drawPath(triangle);
        painter.setPen(QPen(QColor(0x3a, 0x2c, 0x00), 1.8, Qt::SolidLine, Qt::RoundCap));
        const qreal x = box.center().x();
        // The stem runs from y = 6 to 10.5 and the dot sits at 13.3; the round cap turns the
        // single point into a disc 1.8 wide.
        painter.drawLine(QPointF(x, box.top() + 5), QPointF(x, box.bottom() - 5));
        painter.drawPoint(QPointF(x, box.bottom() - 2.2));
    }
};

}

const QColor &RemoteNoticeBar::warningYellow()
{
    static const QColor yellow(0xff, 0xcc, 0x00);
    return yellow;
}

RemoteNoticeBar::RemoteNoticeBar(RemoteNotice notice, QWidget *parent)
    : QWidget(parent)
    , m_message(new QLabel(this))
    , m_action(new QPushButton(this))
{
    auto *glyph = new WarningGlyph(this);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont small = m_action->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_action->setFont(small);
    m_action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // A notice may come without an action; the click then does nothing.
        if (m_notice.action)
            m_notice.action();
    });

    auto *layout = new QHBoxLayout(this);
    // The bottom margin leaves room for the divider line under the strip.
    layout->setContentsMargins(12, 8, 12, 9);
    layout->setSpacing(10);
    layout->addWidget(glyph, 0, Qt::AlignVCenter);
    layout->addWidget(m_message, 1, Qt::AlignVCenter);
    layout->addSpacing(8);
    layout->addWidget(m_action, 0, Qt::AlignVCenter);

    setAccessibleName(tr("Notice"));
    setNotice(std::move(notice));
}

void RemoteNoticeBar::setNotice(RemoteNotice notice)
{
    // The texts below are read from the member, because the parameter has been moved from.
    m_notice = std::move(notice);
    m_message->setText(m_notice.message);
    m_action->setText(m_notice.actionTitle);
    updateGeometry();
}

void RemoteNoticeBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor tint = warningYellow();
    tint.setAlphaF(0.12);
    // The order matters: the window colour first, the 12% yellow over it, the divider last on the
    // bottom pixel row. On a white window the tint lowers blue from 255 to about 224 and leaves
    // red at 255.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(rect(), tint);
    QColor divider = palette().color(QPalette::WindowText);
    divider.setAlphaF(0.15);
    painter.fillRect(QRect(0, height() - 1, width(), 1), divider);
}
