#pragma once

#include <QProxyStyle>

// The application's style: Fusion, with the few hints the views rely on, and
// the focus ring on every control it draws: buttons, check boxes, fields,
// spin boxes, combo boxes and tabs show the same mark as the controls that
// paint themselves, so every window shows where the keys are.
class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();

    // Makes a new AppStyle the application's style.
    static void install();
    // The corner radius of a shape the control draws for itself (a style
    // sheet's rounded pill or field), for the ring to follow it; without one
    // the ring follows the corners of the shape the style draws.
    static void setCornerRadius(QWidget *widget, double radius);
    // The corner radius of the control's shape, as the ring round it follows it.
    static double cornerRadius(const QWidget *widget);

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
