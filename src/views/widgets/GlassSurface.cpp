/*
 * Paints a floating panel from back to front: shadow rings, then the material fill, then the
 * stroke. GlassSurfaceFrame sets aside room for the shadow as contents margins and takes what
 * remains as its surface, so the painted shape and a layout's children share one rectangle.
 */
#include "views/widgets/GlassSurface.h"

#include "views/widgets/AppPalette.h"

#include <QPainter>

#include <cmath>

namespace GlassSurface {

int shadowMargin(double shadowRadius)
{
    // Rounded up to whole pixels: a radius of 8 gives 10, a radius of 7.5 also 10.
    return shadowRadius > 0 ? int(std::ceil(shadowRadius + shadowOffsetY)) : 0;
}

void paint(QPainter *painter, const QPainterPath &shape, const QColor &stroke, double shadowRadius)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (shadowRadius > 0) {
        // A blur drawn as widening rings of falling opacity: soft enough at
        // these radii, and no offscreen image per paint.
        const int rings = std::max(1, int(std::lround(shadowRadius)));
        painter->setBrush(Qt::NoBrush);
        // Each pen is centred on the outline and so reaches `spread` pixels outwards; the rings
        // overlap and darken towards the edge. With 8 rings the alpha runs from about 0.0008 at
        // the outermost to 0.053 at the innermost. Dividing by rings + 1 keeps the outermost above
        // zero, and the minimum of one ring keeps a radius such as 0.3 from dividing by zero.
        for (int i = rings; i >= 1; --i) {
            const double spread = double(i);
            const double falloff = 1.0 - spread / (rings + 1);
            QColor ring = AppPalette::current().shadow;
            ring.setAlphaF(float(shadowOpacity * falloff * falloff * 3.0 / rings));
            painter->setPen(QPen(ring, spread * 2));
            painter->drawPath(shape.translated(0, shadowOffsetY));
        }
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(AppPalette::current().material);
    painter->drawPath(shape);
    // The stroke sits inside the edge: a one-pixel pen on the path inset by half a pixel.
    painter->setClipPath(shape);
    // The clip cuts off the outer half of this two-pixel pen, which leaves the one pixel inside.
    painter->setPen(QPen(stroke, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(shape);
    painter->restore();
}

} // namespace GlassSurface

GlassSurfaceFrame::GlassSurfaceFrame(double cornerRadius, double shadowRadius, QWidget *parent)
    : QWidget(parent), m_cornerRadius(cornerRadius), m_shadowRadius(shadowRadius)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const int margin = GlassSurface::shadowMargin(shadowRadius);
    // With a radius of 8 this leaves 10 pixels on three sides and 12 below.
    setContentsMargins(margin, margin, margin, margin + int(GlassSurface::shadowOffsetY));
}

void GlassSurfaceFrame::setStroke(const QColor &stroke)
{
    m_stroke = stroke;
    update();
}

QRectF GlassSurfaceFrame::surfaceRect() const
{
    return contentsRect();
}

QPainterPath GlassSurfaceFrame::surfaceShape() const
{
    const QRectF r = surfaceRect();
    const double radius = m_cornerRadius < 0 ? r.height() / 2 : m_cornerRadius;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void GlassSurfaceFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The fallback is looked up at each paint, so an unset stroke follows a change of palette.
    const QColor stroke = m_stroke.isValid() ? m_stroke : AppPalette::current().separator;
    GlassSurface::paint(&painter, surfaceShape(), stroke, m_shadowRadius);
}
