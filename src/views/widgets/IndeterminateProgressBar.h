#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// The bar shown while an operation's size is not yet known: a bright band
// crosses it from right to left once per period, without a gap. With reduced
// motion it is a still strip of the colour at half strength.
class IndeterminateProgressBar : public QWidget
{
    Q_OBJECT
public:
    IndeterminateProgressBar(QColor color, int height, double periodSeconds, QWidget *parent = nullptr);

    bool isSweeping() const;
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }
    // Starts from the user's reduced-motion setting unless a caller decides.
    void setReduceMotion(bool reduceMotion);
    bool reduceMotion() const { return m_reduceMotion; }

    QSize sizeHint() const override { return {120, m_height}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateSweep();

    QColor m_color;
    int m_height;
    bool m_reduceMotion;
    double m_phase = 0.0; // 0…1 of one sweep
    QVariantAnimation *m_sweep;
};
