/*
 * Frames a body widget in a painted surface. The layout reserves space for the shadow and padding
 * around the body, and painting goes from the shadow outward rings to the fill and then the
 * border, all derived from surfaceRect().
 */
#include "views/widgets/ToastChrome.h"

#include "views/widgets/AppPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

ToastChrome::ToastChrome(QWidget *body, Shape shape, QWidget *parent)
    : QWidget(parent)
    , m_body(body)
    , m_shape(shape)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    body->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(this);
    // The sides get 10 + 14 = 24 pixels and top and bottom 10 + 8 = 18: shadow room first, then
    // padding inside the surface.
    layout->setContentsMargins(shadowMargin + 14, shadowMargin + 8, shadowMargin + 14, shadowMargin + 8);
    layout->addWidget(body);
    // Keeps the widget at its size hint, so it follows the body's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QRect ToastChrome::surfaceRect() const
{
    return rect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

void ToastChrome::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette &colors = AppPalette::current();
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps its straight
    // edges sharp under antialiasing.
    const QRectF surface = QRectF(surfaceRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_shape == Shape::capsule ? surface.height() / 2 : cornerRadius;

    // A soft shadow two points down: a few widening, fading outlines.
    painter.setPen(Qt::NoPen);
    for (int ring = 1; ring <= 8; ++ring) {
        QColor shade = colors.shadow;
        // Alpha falls from 0.07 at ring 1 to about 0.009 at ring 8. The rings overlap, so the
        // shade adds up towards the surface.
        shade.setAlphaF(0.035 * (9 - ring) / 8.0 * 2);
        painter.setBrush(shade);
        // The outermost ring reaches 2 + 8 = 10 pixels below the surface, which is all of
        // shadowMargin; a larger offset or more rings would be cut off at the widget's edge.
        const QRectF spread = surface.translated(0, 2).adjusted(-ring, -ring, ring, ring);
        painter.drawRoundedRect(spread, radius + ring, radius + ring);
    }

    QPainterPath shapePath;
    shapePath.addRoundedRect(surface, radius, radius);
    painter.fillPath(shapePath, colors.material);
    painter.setPen(QPen(colors.separator, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shapePath);
}
