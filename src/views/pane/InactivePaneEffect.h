#pragma once

#include <QGraphicsEffect>

class QVariantAnimation;

// Dims a pane's bar and drains its colour by one amount, so an inactive
// pane's bar reads as grey and recedes as a whole, children included. The
// change eases out over transitionMs, or happens at once when motion is
// reduced or the bar is not on screen yet.
class InactivePaneEffect : public QGraphicsEffect
{
    Q_OBJECT
public:
    static constexpr int transitionMs = 150;
    static constexpr double inactiveOpacity = 0.55;

    explicit InactivePaneEffect(QWidget *bar);

    void setActive(bool isActive);
    bool isActive() const { return m_isActive; }
    // 0 when active, 1 when inactive, between while it changes.
    double amount() const { return m_amount; }
    QVariantAnimation *animation() const { return m_activation; }

protected:
    void draw(QPainter *painter) override;

private:
    void setAmount(double amount);

    QWidget *m_bar;
    bool m_isActive = true;
    double m_amount = 0.0;
    QVariantAnimation *m_activation;
};
