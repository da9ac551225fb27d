/*
 * Paints and sizes flat toolbar buttons whose highlight fades while their label scales on hover.
 * Pointer, active and enabled changes all end in one animation step, which works out a target
 * opacity and moves the stored highlight towards it, and each animated value asks for a repaint.
 * Painting then draws the highlight at that stored opacity, the focus ring, and last the symbol
 * and text under a scale transform. The icon-only variant adds a title, used as tooltip and
 * accessible name, and an optional click action.
 */
#include "views/widgets/ToolbarButton.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/ButtonKeys.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/HoverableStyle.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QPainter>

#include <cmath>

namespace {
constexpr QSize iconFrame(28, 22);
constexpr int textHeight = 22;
constexpr int textPadding = 6;
} // namespace

ToolbarButton::ToolbarButton(Kind kind, QWidget *parent)
    : QAbstractButton(parent), m_kind(kind)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    // Only text buttons need their own font; 10 points come to about 13 pixels at 96 dpi.
    if (kind == Kind::text) {
        QFont bold = font();
        bold.setPointSizeF(10);
        bold.setWeight(QFont::DemiBold);
        setFont(bold);
    }
    m_animation.setDuration(HoverableStyle::animationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    // While the button is visible the highlight changes only here, so the opacity a caller reads
    // is the one the next paint uses.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_highlight = value.toDouble();
        update();
    });
}

void ToolbarButton::setInk(SymbolIcons::Ink ink)
{
    m_ink = ink;
    update();
}

void ToolbarButton::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    animateHighlight();
}

double ToolbarButton::currentScale() const
{
    return HoverableStyle::scale(m_scaleOnHover, HoverableStyle::reduceMotion(), m_hovered && isEnabled());
}

QSize ToolbarButton::sizeHint() const
{
    // The padding leaves room around the content for the highlight; paintEvent insets by the same
    // amount before it places the label.
    const int pad = int(HoverableStyle::padding) * 2;
    if (m_kind == Kind::icon)
        return iconFrame + QSize(pad, pad);
    const int textWidth = fontMetrics().horizontalAdvance(text()) + textPadding * 2;
    // The 4 is the gap between symbol and text, and paintEvent shifts the text by the same sum. A
    // text 40 wide with an icon asks for 40 + 12 + 20 = 72, plus the highlight padding.
    const int iconWidth = icon().isNull() ? 0 : symbolSize + 4;
    return QSize(textWidth + iconWidth + pad, textHeight + pad);
}

void ToolbarButton::keyPressEvent(QKeyEvent *event)
{
    if (ButtonKeys::clickOnReturn(this, event))
        return;
    QAbstractButton::keyPressEvent(event);
}

void ToolbarButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    animateHighlight();
    QAbstractButton::enterEvent(event);
}

void ToolbarButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    animateHighlight();
    QAbstractButton::leaveEvent(event);
}

void ToolbarButton::changeEvent(QEvent *event)
{
    // Disabling leaves m_hovered as it is, so the target has to be worked out again here: the
    // highlight fades when the button is disabled and can return when it is enabled under the
    // pointer.
    if (event->type() == QEvent::EnabledChange)
        animateHighlight();
    QAbstractButton::changeEvent(event);
}

void ToolbarButton::animateHighlight()
{
    // A disabled button ignores the pointer, so it shows no hover highlight.
    const double target = HoverableStyle::highlightOpacity(m_active, m_hovered && isEnabled());
    m_animation.stop();
    // A hidden button has nobody to animate for, so it takes the target at once and shows it with
    // its first paint.
    if (!isVisible()) {
        m_highlight = target;
        return;
    }
    // Starting from the opacity drawn now, not from 0 or 1, keeps the highlight from jumping when
    // the pointer leaves halfway through a fade.
    m_animation.setStartValue(m_highlight);
    m_animation.setEndValue(target);
    m_animation.start();
}

QColor ToolbarButton::labelColor() const
{
    return SymbolIcons::inkColor(m_ink, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

// The symbol takes the button's ink whatever ink its icon was made with, so
// a button's ink (the zoom buttons' secondary, say) reaches its symbol too.
void ToolbarButton::paintSymbol(QPainter &painter, QPointF topLeft) const
{
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QPixmap shape = icon().pixmap(QSize(symbolSize, symbolSize), devicePixelRatioF(), mode,
                                        isChecked() ? QIcon::On : QIcon::Off);
    if (shape.isNull())
        return;
    // The pixmap holds device pixels, so it is centred by its logical size. A 16×12 symbol in the
    // 16×16 square moves down by (16 - 12) / 2 = 2; rounding keeps odd differences off half
    // positions.
    const QSizeF logical = shape.deviceIndependentSize();
    const QPointF at(std::round(topLeft.x() + (symbolSize - logical.width()) / 2.0),
                     std::round(topLeft.y() + (symbolSize - logical.height()) / 2.0));
    painter.drawPixmap(at, SymbolIcons::tinted(shape, labelColor()));
}

void ToolbarButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    HoverableStyle::drawHighlight(&painter, bounds.adjusted(0.5, 0.5, -0.5, -0.5), m_highlight);
    if (FocusRing::shows(this))
        FocusRing::draw(painter, bounds, HoverableStyle::cornerRadius);
    // Only the label grows on hover: a grown highlight would be cut off at the button's edge.
    const double s = currentScale();
    // Moving the centre to the origin before scaling, and back after, makes the label grow evenly
    // around the middle of the button.
    painter.translate(bounds.center());
    painter.scale(s, s);
    painter.translate(-bounds.center());
    // Set after the highlight and the focus ring are drawn, so pressing dims only the label.
    if (isDown())
        painter.setOpacity(HoverableStyle::pressedOpacity);

    const QRectF inner = bounds.adjusted(HoverableStyle::padding, HoverableStyle::padding, -HoverableStyle::padding,
                                         -HoverableStyle::padding);
    if (m_kind == Kind::icon) {
        paintSymbol(painter, QPointF(inner.center().x() - symbolSize / 2.0, inner.center().y() - symbolSize / 2.0));
        return;
    }
    QRectF textRect = inner.adjusted(textPadding, 0, -textPadding, 0);
    if (!icon().isNull()) {
        paintSymbol(painter, QPointF(textRect.left(), textRect.center().y() - symbolSize / 2.0));
        // Symbol and gap come off the left, and the text is centred in what remains.
        textRect.setLeft(textRect.left() + symbolSize + 4);
    }
    painter.setPen(labelColor());
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignCenter, text());
}

ToolbarIconButton::ToolbarIconButton(const QString &title, const QString &systemImage, bool enabled,
                                     std::function<void()> action, QWidget *parent)
    : ToolbarButton(Kind::icon, parent)
{
    setIcon(SymbolIcons::icon(systemImage));
    setTitle(title);
    setEnabled(enabled);
    // Without an action nothing is connected, and the owner can connect to clicked itself, as
    // ZoomControl does.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void ToolbarIconButton::setTitle(const QString &title)
{
    m_title = title;
    setToolTip(title);
    setAccessibleName(title);
}
