#pragma once

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPoint>

#include <functional>

class QAbstractItemView;
class QAction;
class QKeyEvent;
class QMenu;
class QWidget;

// Gives any widget a context menu built at the moment of the right click (or
// the keyboard's menu key) from a provider, so the items always reflect the
// current state of the row and its model. Ordinary clicks are left alone.
class NativeContextMenu : public QObject
{
    Q_OBJECT
public:
    // The items for a click at a position in the widget's own coordinates.
    // Returned actions without a parent are owned by the menu; separators are
    // ordinary items (see separator()).
    using Provider = std::function<QList<QAction *>(const QPoint &localPos)>;

    // The row a menu opened from the keyboard belongs to; none: the view's empty-space menu.
    using Anchor = std::function<QModelIndex()>;

    // Installs the menu on the widget and lives as long as it does.
    static NativeContextMenu *install(QWidget *target, Provider provider);
    // Installs the menu on a list or tree: on its viewport for the pointer,
    // and on the view for the keyboard's Menu key and Shift+F10, which open
    // the menu of the anchor row (by default the current row when selected,
    // else the first selected one) next to that row.
    static NativeContextMenu *installOnView(QAbstractItemView *view, Provider provider, Anchor anchor = {});
    // Whether a key press asks for a context menu.
    static bool isMenuKey(const QKeyEvent *event);

    void setProvider(Provider provider) { m_provider = std::move(provider); }

    // Builds the menu for a click now, or nothing when the provider gives no items.
    QMenu *buildMenu(const QPoint &localPos, QWidget *menuParent) const;

    // A separator item.
    static QAction *separator();
    // Joins sections of optional items (null entries are absent items) with a
    // separator between non-empty sections only.
    static QList<QAction *> fromSections(const QList<QList<QAction *>> &sections);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    NativeContextMenu(QWidget *target, Provider provider);
    void openFromKeyboard();

    QWidget *m_target;
    Provider m_provider;
    QAbstractItemView *m_view = nullptr;
    Anchor m_anchor;
};
