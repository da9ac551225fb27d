#pragma once

#include <QWidget>

// A capsule 10 high: the track, the purgeable share in a pale accent and the
// used share in the accent over it. Read by accessibility as one element,
// "Storage" with "X used of Y".
class StorageUsageBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 10;

    explicit StorageUsageBar(QWidget *parent = nullptr);

    void setFigures(qint64 total, qint64 used, qint64 purgeable);

    QSize sizeHint() const override { return {200, barHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_total = 0;
    qint64 m_used = 0;
    qint64 m_purgeable = 0;
};
