#pragma once

#include <QWidget>

class QVariantAnimation;

// A small indeterminate spinner: an arc turning once a second while shown.
class SpinnerView : public QWidget
{
    Q_OBJECT
public:
    explicit SpinnerView(int diameter = 16, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    qreal m_angle = 0;
    QVariantAnimation *m_turn;
};
