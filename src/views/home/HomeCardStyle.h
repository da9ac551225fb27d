#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>

class QPainter;
class QWidget;

// The look every home card shares: a rounded surface with a hairline edge
// that turns to the accent while the pointer is over the card, fading in
// 0.12 s (at once when motion is reduced). The card paints it first, under
// its content, and keeps its content inside `margins`.
class HomeCardStyle : public QObject
{
    Q_OBJECT
public:
    static constexpr QMargins margins{14, 12, 14, 12};
    static constexpr double cornerRadius = 10;
    static constexpr int animationMs = 120;

    // Follows the pointer over `card`; the card owns the style.
    explicit HomeCardStyle(QWidget *card);

    bool isHovered() const { return m_hovered; }
    // 0 at rest, 1 hovered; in between while fading.
    double hoverProgress() const { return m_progress; }

    void paint(QPainter &painter, const QRectF &rect) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovered(bool hovered);

    QWidget *m_card;
    bool m_hovered = false;
    double m_progress = 0;
    QVariantAnimation m_animation;
};
