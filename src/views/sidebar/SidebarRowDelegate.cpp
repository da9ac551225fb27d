/*
 * Sizes and paints one list row at a time from the model's kind, display and decoration data. A
 * section ends early once its title is drawn; other rows go through selection fill, icon and
 * elided name, each painted over the one before. Selection is asked of the two callbacks given at
 * construction, not read from the option's state, so both must hold a callable.
 */
#include "views/sidebar/SidebarRowDelegate.h"

#include "views/sidebar/SidebarModel.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/TableChrome.h"

#include <QPainter>
#include <QPainterPath>

SidebarRowDelegate::SidebarRowDelegate(SelectedTest isSelected, EmphasisTest isEmphasized, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_isSelected(std::move(isSelected))
    , m_isEmphasized(std::move(isEmphasized))
{
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto kind = SidebarModel::Kind(index.data(SidebarModel::KindRole).toInt());
    return {option.rect.width(), kind == SidebarModel::Kind::section ? headerHeight : rowHeight};
}

void SidebarRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const AppPalette &palette = AppPalette::current();
    const auto kind = SidebarModel::Kind(index.data(SidebarModel::KindRole).toInt());
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (kind == SidebarModel::Kind::section) {
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(palette.secondaryText);
        const QRect text = option.rect.adjusted(8, 6, -8, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, name);
        painter->restore();
        return;
    }

    // The pixel taken off above and below keeps neighbouring fills 2 pixels apart: a 24-pixel row
    // gets a 22-pixel fill.
    const QRect row = option.rect.adjusted(0, 1, -6, -1);
    const bool selected = m_isSelected(index);
    const bool emphasized = selected && m_isEmphasized();
    if (selected) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(row), 4, 4);
        painter->fillPath(shape, TableChrome::selectionFill(emphasized));
    }
    // Set after the fill, so a selection keeps its full strength and only icon and name fade.
    if (kind == SidebarModel::Kind::folder && name.startsWith(QLatin1Char('.')))
        painter->setOpacity(0.5);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    // The + 1 makes up for center() rounding down: in a row spanning y 1 to 22 the centre is 11,
    // and the icon covers 4 to 19 with 3 pixels free on either side.
    const QRect iconRect(row.left() + 5, row.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    icon.paint(painter, iconRect);
    painter->setPen(TableChrome::rowInk(palette.text, selected, emphasized));
    painter->setFont(option.font);
    // With a 200-pixel option rect at x 0, the row ends at 193, the icon covers 5 to 20 and the
    // text 27 to 187.
    const QRect textRect(iconRect.right() + 7, row.top(), row.right() - iconRect.right() - 12, row.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(name, Qt::ElideRight, textRect.width()));
    painter->restore();
}
