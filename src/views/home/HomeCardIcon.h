#pragma once

#include <QWidget>

// A card's leading symbol: drawn in the shared symbol ink, centred in a
// 32-point-wide tile, following the theme at each paint.
class HomeCardIcon : public QWidget
{
    Q_OBJECT
public:
    // Sizes of the tile's symbol and of the cards' trailing arrow.
    static constexpr int tileSymbolSize = 22;
    static constexpr int arrowSymbolSize = 13;

    // `size`: the symbol's side; the tile is 32 wide unless the symbol is smaller.
    explicit HomeCardIcon(const QString &symbol, int size = tileSymbolSize, QWidget *parent = nullptr);

    // The trailing "arrow.right" of the favourite and workspace cards.
    static HomeCardIcon *arrow(QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // Trailing arrows are drawn in the tertiary ink instead.
    void setTertiary(bool tertiary);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_size;
    bool m_tertiary = false;
};
