#pragma once

#include <QList>
#include <QWidget>

class AdaptiveGridLayout;
class HomeTextLabel;

// A titled section of the home page: its cards in an adaptive grid, or its
// empty message in a dashed frame when it has none.
class HomeSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumColumnWidth = 260;
    static constexpr int maximumColumnWidth = 380;
    static constexpr int gridSpacing = 12;

    HomeSection(const QString &title, const QString &emptyMessage, QWidget *parent = nullptr);

    QString title() const;
    QString emptyMessage() const { return m_emptyMessage; }
    // Replaces the cards; the section takes them over. None shows the empty message.
    void setCards(const QList<QWidget *> &cards);
    QList<QWidget *> cards() const { return m_cards; }
    bool isEmpty() const { return m_cards.isEmpty(); }
    // The dashed frame with the empty message; hidden while there are cards.
    QWidget *emptyState() const { return m_empty; }

private:
    QString m_emptyMessage;
    HomeTextLabel *m_title;
    QWidget *m_empty;
    QWidget *m_grid;
    AdaptiveGridLayout *m_gridLayout;
    QList<QWidget *> m_cards;
};
