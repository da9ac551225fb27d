#pragma once

#include <QLabel>

// A label in the theme's secondary ink (captions of the status bar, the
// zoom percentage, explanations that wrap when word wrap is on). The widget palette has no secondary role, and a
// label given its own palette would keep the old theme's colour after a
// switch, so the ink is looked up each time the label paints.
class SecondaryLabel : public QLabel
{
    Q_OBJECT
public:
    explicit SecondaryLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // Fades the text (0…1) without a graphics effect, so the label can sit
    // inside a widget that has one.
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

    QColor ink() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity = 1.0;
};
