#pragma once

#include <QWidget>

// Rows on one rounded card, a hairline between each two: the grouped look
// of settings and cache lists.
class InsetList : public QWidget
{
    Q_OBJECT
public:
    explicit InsetList(QWidget *parent = nullptr);

    void addRow(QWidget *row);

protected:
    void paintEvent(QPaintEvent *event) override;
};
