#pragma once

#include <QWidget>

class QVariantAnimation;

// A capsule 10 high: the track, the purgeable share in a pale accent and the
// used share in the accent over it. Read by accessibility as one element,
// "Storage" with "X used of Y". New figures move the shares with a critically
// damped spring (response 0.5 s); with motion reduced they jump.
class StorageUsageBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 10;
    // The spring's response (its undamped period) and how long the move
    // runs: long enough for the spring to settle within a thousandth of a pixel.
    static constexpr double springResponseSeconds = 0.5;
    static constexpr int moveMs = 1000;
    // How far the spring has brought the shares after progress (0 to 1) of the move.
    static double springProgress(double progress);

    explicit StorageUsageBar(QWidget *parent = nullptr);

    void setFigures(qint64 total, qint64 used, qint64 purgeable);
    // The move under way, or stopped when the shares stand still; for tests.
    QVariantAnimation *animation() const { return m_move; }
    // The shares drawn now, as fractions of the bar.
    double shownUsed() const;
    double shownUsedAndPurgeable() const;

    QSize sizeHint() const override { return {200, barHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_total = 0;
    qint64 m_used = 0;
    qint64 m_purgeable = 0;
    bool m_hasFigures = false;
    // Where the shares move from, as drawn when the figures changed.
    double m_fromUsed = 0;
    double m_fromUsedAndPurgeable = 0;
    QVariantAnimation *m_move;
};
