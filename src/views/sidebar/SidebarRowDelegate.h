#pragma once

#include <QStyledItemDelegate>

#include <functional>

// Draws the sidebar's rows: section headers as small secondary titles, every
// other row as an icon and a name over its own rounded selection fill (the
// shared selection colour at 22 % in the active pane, the unemphasised one
// elsewhere). Folders whose names start with "." are drawn at half opacity.
class SidebarRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;
    static constexpr int headerHeight = 28;
    static constexpr int iconSize = 16;

    using SelectedTest = std::function<bool(const QModelIndex &)>;
    using EmphasisTest = std::function<bool()>;

    SidebarRowDelegate(SelectedTest isSelected, EmphasisTest isEmphasized, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    SelectedTest m_isSelected;
    EmphasisTest m_isEmphasized;
};
