/*
 * Draws a two-segment switch centred in a strip and turns keys and clicks on it into requests for
 * one of two panes. User input goes through choose(), which records the side and then emits
 * chosen(); setShown() changes the state without a signal, so an owner can bring it up to date
 * without being called back. Painting and hit testing both take their geometry from segmentRect(),
 * so the area drawn is the area that can be clicked. The hovered segment is kept apart from the
 * shown one and affects painting only.
 */
#include "views/window/ShownPaneSwitch.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/FocusRing.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace {

constexpr int segmentHeight = 22;
constexpr int stripPadding = 4;
constexpr int textPadding = 14;
constexpr double radius = 6;

constexpr std::array sides{PanePosition::left, PanePosition::right};

}

ShownPaneSwitch::ShownPaneSwitch(QWidget *parent)
    : QWidget(parent)
{
    // Tab reaches it; a click hands the keys to the pane it shows instead.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, move events arrive only while a button is held, and the hover fill would
    // not follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Shown Pane"));
    setShown(PanePosition::left);
}

QString ShownPaneSwitch::title(PanePosition slot)
{
    return slot == PanePosition::right ? QStringLiteral("Right Pane") : QStringLiteral("Left Pane");
}

PanePosition ShownPaneSwitch::otherSide(PanePosition slot)
{
    return slot == PanePosition::right ? PanePosition::left : PanePosition::right;
}

// Any value other than right counts as left, so m_shown holds one of the two sides. The tooltip
// and accessible description are rewritten here to agree with what is painted.
void ShownPaneSwitch::setShown(PanePosition slot)
{
    m_shown = slot == PanePosition::right ? PanePosition::right : PanePosition::left;
    const QString shown = title(m_shown);
    setAccessibleDescription(shown);
    setToolTip(QStringLiteral("The window is too narrow for both panes: the %1 is shown").arg(shown));
    update();
}

// Both segments take the width of the wider title: if that measures 70 pixels, each is 70 + 2 * 14
// = 98 wide.
int ShownPaneSwitch::segmentWidth() const
{
    int widest = 0;
    for (PanePosition slot : sides)
        widest = std::max(widest, fontMetrics().horizontalAdvance(title(slot)));
    return widest + 2 * textPadding;
}

QSize ShownPaneSwitch::sizeHint() const
{
    return {2 * segmentWidth() + 2 * stripPadding, segmentHeight + 2 * stripPadding};
}

// A minimum width of 0 keeps the titles from limiting how narrow the window can get; controlRect()
// then shrinks the segments and paintEvent() elides the titles.
QSize ShownPaneSwitch::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

QRect ShownPaneSwitch::controlRect() const
{
    // Narrower than both titles need, the segments share what there is.
    const int width = std::min(2 * segmentWidth(), std::max(0, this->width() - 2 * stripPadding));
    QRect control(0, 0, width, segmentHeight);
    control.moveCenter(rect().center());
    return control;
}

// The right segment takes the odd pixel, so the two cover the control without a gap: a width of
// 143 splits into 71 and 72.
QRect ShownPaneSwitch::segmentRect(PanePosition slot) const
{
    const QRect control = controlRect();
    const int half = control.width() / 2;
    return slot == PanePosition::right ? QRect(control.left() + half, control.top(), control.width() - half, control.height())
                                       : QRect(control.left(), control.top(), half, control.height());
}

// The state is set before the signal, so a receiver that reads shown() gets the new side. It also
// emits when the side is unchanged, which Return needs to hand over the keys.
void ShownPaneSwitch::choose(PanePosition slot, bool keysGoToPane)
{
    setShown(slot);
    Q_EMIT chosen(m_shown, keysGoToPane);
}

void ShownPaneSwitch::paintEvent(QPaintEvent *)
{
    const AppPalette &palette = AppPalette::current();
    QPainter painter(this);
    painter.fillRect(rect(), palette.headerBackground);
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette.separator);
    painter.setRenderHint(QPainter::Antialiasing);

    // The half-pixel inset puts the 1-pixel border on pixel centres, where antialiasing leaves it
    // sharp.
    const QRectF control = QRectF(controlRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(control, radius, radius);
    painter.fillPath(outline, palette.controlBackground);
    painter.save();
    // The clip keeps the square segment fills inside the rounded corners. It is lifted before the
    // border is drawn, which would otherwise lose its outer half.
    painter.setClipPath(outline);
    for (PanePosition slot : sides) {
        const QRect segment = segmentRect(slot);
        if (slot == m_shown)
            painter.fillRect(segment, palette.appAccent);
        else if (m_hovered == slot)
            painter.fillRect(segment, palette.quaternaryFill);
    }
    painter.restore();
    painter.setPen(QPen(palette.controlBorder, 1));
    painter.drawPath(outline);
    const int middle = segmentRect(PanePosition::right).left();
    painter.drawLine(QPointF(middle, control.top()), QPointF(middle, control.bottom()));

    for (PanePosition slot : sides) {
        const QRect segment = segmentRect(slot);
        painter.setPen(slot == m_shown ? palette.selectedRowText : palette.text);
        painter.drawText(segment.adjusted(2, 0, -2, 0), Qt::AlignCenter,
                         fontMetrics().elidedText(title(slot), Qt::ElideRight, segment.width() - 4));
    }
    if (FocusRing::shows(this))
        FocusRing::draw(painter, QRectF(controlRect()).adjusted(-3, -3, 3, 3), radius + 2);
}

void ShownPaneSwitch::keyPressEvent(QKeyEvent *event)
{
    // Keypad keys carry their own modifier; dropping it lets the keypad's Enter and arrows work
    // like the main ones.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Home:
        choose(PanePosition::left, false);
        return;
    case Qt::Key_Right:
    case Qt::Key_End:
        choose(PanePosition::right, false);
        return;
    case Qt::Key_Space:
        choose(otherSide(m_shown), false);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        choose(m_shown, true);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ShownPaneSwitch::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    for (PanePosition slot : sides) {
        if (segmentRect(slot).contains(event->position().toPoint())) {
            choose(slot, true);
            return;
        }
    }
}

void ShownPaneSwitch::mouseMoveEvent(QMouseEvent *event)
{
    // Stays empty when the pointer is beside both segments, which clears the hover fill.
    std::optional<PanePosition> hovered;
    for (PanePosition slot : sides) {
        if (segmentRect(slot).contains(event->position().toPoint()))
            hovered = slot;
    }
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void ShownPaneSwitch::leaveEvent(QEvent *event)
{
    m_hovered.reset();
    update();
    QWidget::leaveEvent(event);
}

void ShownPaneSwitch::focusInEvent(QFocusEvent *event)
{
    update();
    QWidget::focusInEvent(event);
}

void ShownPaneSwitch::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}
