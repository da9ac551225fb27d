#pragma once

#include <QLayout>
#include <QList>

// Cells in rows, as many columns as fit at the minimum column width, each
// column as wide as the room allows up to the maximum; cells keep to the
// leading edge and every row is as high as its highest cell.
class AdaptiveGridLayout : public QLayout
{
    Q_OBJECT
public:
    AdaptiveGridLayout(int minimumColumnWidth, int maximumColumnWidth, int spacing, QWidget *parent = nullptr);
    ~AdaptiveGridLayout() override;

    // How many columns, and how wide, for an available width.
    static int columnCount(int width, int minimumColumnWidth, int spacing);
    int columnWidth(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int place(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_minimum;
    int m_maximum;
    int m_spacing;
};
