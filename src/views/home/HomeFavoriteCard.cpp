/*
 * A clickable card made of an icon, a name over a path, and a trailing arrow. The constructor
 * shows the name at hand and then requests another, which replaces it on arrival. The shared style
 * paints the surface in paintEvent, and Qt paints the child widgets on top afterwards.
 */
#include "views/home/HomeFavoriteCard.h"

#include "platform/PathText.h"
#include "services/home/LocalFolderName.h"
#include "views/home/HomeCardIcon.h"
#include "views/home/HomeCardStyle.h"
#include "views/home/HomeTextLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

HomeFavoriteCard::HomeFavoriteCard(const FavoriteFolder &favorite, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_favorite(favorite), m_style(new HomeCardStyle(this))
{
    // The card is reached with Tab but takes no focus from a click, so clicking does not bring up
    // the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(favorite.path);
    m_name = new HomeTextLabel(favorite.name(), HomeTextLabel::Font::headline, HomeTextLabel::Ink::primary,
                               Qt::ElideRight);
    // Eliding on the left keeps the end of a long path readable.
    m_path = new HomeTextLabel(favorite.path, HomeTextLabel::Font::caption, HomeTextLabel::Ink::secondary,
                               Qt::ElideLeft);
    setAccessibleName(favorite.name());

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(HomeCardStyle::margins);
    row->setSpacing(12);
    row->addWidget(new HomeCardIcon(QStringLiteral("folder.fill")), 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(m_name);
    column->addWidget(m_path);
    row->addLayout(column, 1);
    row->addSpacing(8);
    row->addWidget(HomeCardIcon::arrow(), 0, Qt::AlignVCenter);

    // The quick name stands until the folder's own display name (a volume's label) is read.
    LocalFolderName::request(favorite.path, this, [this](const QString &name) {
        // Label and accessible name change together so that both give the same name.
        m_name->setText(name);
        setAccessibleName(name);
    });
    // With an empty action no connection is made, and a click only emits the button's signal.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void HomeFavoriteCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_style->paint(painter, rect());
}
