#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

class QPainter;

// A floating surface under a view (toasts, dropdowns): the material fill in
// `shape`, a one-pixel stroke inside its edge, and a soft shadow 2 pixels
// below, black at 0.18 when the shadow radius is positive and none otherwise.
namespace GlassSurface {

constexpr double shadowOpacity = 0.18;
constexpr double shadowOffsetY = 2;

void paint(QPainter *painter, const QPainterPath &shape, const QColor &stroke, double shadowRadius);
// Room to leave around the shape so the shadow is not clipped.
int shadowMargin(double shadowRadius);

} // namespace GlassSurface

// A container that draws a glass surface behind its children: a rounded
// rectangle of `cornerRadius`, or a capsule when the radius is negative.
class GlassSurfaceFrame : public QWidget
{
    Q_OBJECT
public:
    explicit GlassSurfaceFrame(double cornerRadius, double shadowRadius, QWidget *parent = nullptr);

    // The stroke; the separator colour of the current theme when not set.
    void setStroke(const QColor &stroke);
    QRectF surfaceRect() const;
    QPainterPath surfaceShape() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_cornerRadius;
    double m_shadowRadius;
    QColor m_stroke;
};
