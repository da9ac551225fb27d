/*
 * Shows a title over either a grid of cards or a placeholder, with just one of the two visible at
 * a time. The constructor builds both and starts with the grid hidden; setCards() later swaps the
 * whole set and flips the visibility. The card pointers are kept beside the grid, because the next
 * swap deletes the old cards through that list.
 */
#include "views/home/HomeSection.h"

#include "views/home/AdaptiveGridLayout.h"
#include "views/home/HomeTextLabel.h"
#include "views/widgets/AppPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The empty message on a faint rounded surface with a dashed edge.
class EmptyState : public QWidget
{
public:
    explicit EmptyState(const QString &message)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 16, 14, 16);
        layout->addWidget(
            new HomeTextLabel(message, HomeTextLabel::Font::callout, HomeTextLabel::Ink::secondary, Qt::ElideRight));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppPalette &palette = AppPalette::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a pixel of inset centres the one-pixel pen on the outermost pixels, so the edge is
        // not clipped: a width of 100 is stroked from 0.5 to 99.5.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
        painter.fillPath(shape, AppPalette::withAlpha(palette.secondaryText, 0.06));
        QPen dashes(AppPalette::withAlpha(palette.tertiaryText, 0.3), 1);
        dashes.setDashPattern({4, 3});
        painter.strokePath(shape, dashes);
    }
};

} // namespace

HomeSection::HomeSection(const QString &title, const QString &emptyMessage, QWidget *parent)
    : QWidget(parent), m_emptyMessage(emptyMessage)
{
    m_title = new HomeTextLabel(title, HomeTextLabel::Font::headline, HomeTextLabel::Ink::primary, Qt::ElideRight);
    m_empty = new EmptyState(emptyMessage);
    m_grid = new QWidget;
    m_gridLayout = new AdaptiveGridLayout(minimumColumnWidth, maximumColumnWidth, gridSpacing, m_grid);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(m_title);
    column->addWidget(m_empty);
    column->addWidget(m_grid);
    m_grid->hide();
}

QString HomeSection::title() const
{
    return m_title->text();
}

void HomeSection::setCards(const QList<QWidget *> &cards)
{
    // The old cards die before the new ones are added, so a card must not be in both lists.
    qDeleteAll(m_cards);
    m_cards = cards;
    for (QWidget *card : cards)
        m_gridLayout->addWidget(card);
    m_empty->setVisible(cards.isEmpty());
    m_grid->setVisible(!cards.isEmpty());
}
