#include "views/widgets/LayoutTabOrder.h"

#include "views/widgets/TabRegions.h"

#include <QLayout>
#include <QMainWindow>
#include <QSplitter>
#include <QWidget>

#include <algorithm>

namespace {

void collectLayout(const QLayout *layout, QList<QWidget *> &into)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget())
            into.append(widget);
        else if (const QLayout *inner = item->layout())
            collectLayout(inner, into);
    }
}

// A widget's children in the order they are drawn: a splitter's panes,
// then what its layout places in the layout's order, then anything placed by
// hand from the top left (the main window's bars and content, a row of breadcrumbs).
QList<QWidget *> orderedChildren(const QWidget *parent)
{
    QList<QWidget *> ordered;
    if (const auto *splitter = qobject_cast<const QSplitter *>(parent)) {
        for (int i = 0; i < splitter->count(); ++i)
            ordered.append(splitter->widget(i));
    } else if (parent->layout() && !qobject_cast<const QMainWindow *>(parent)) {
        collectLayout(parent->layout(), ordered);
    }
    QList<QWidget *> placed;
    for (QObject *object : parent->children()) {
        auto *widget = qobject_cast<QWidget *>(object);
        if (widget && !widget->isWindow() && !ordered.contains(widget))
            placed.append(widget);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const QWidget *a, const QWidget *b) {
        const QPoint pa = a->geometry().topLeft();
        const QPoint pb = b->geometry().topLeft();
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    // A layout may hold a widget of another parent; only children count here.
    ordered.removeIf([parent](const QWidget *widget) { return widget->parentWidget() != parent; });
    return ordered + placed;
}

bool takesTab(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() && !widget->focusProxy();
}

// Every shown widget below parent, depth first in drawing order, but for the
// regions that share one stop with the region Tab reaches now.
void collectShown(const QWidget *parent, QList<QWidget *> &into, QList<const QWidget *> passedOver = {})
{
    if (const TabRegions *regions = TabRegions::of(parent))
        passedOver += regions->passedOver();
    for (QWidget *child : orderedChildren(parent)) {
        if (child->isHidden() || passedOver.contains(child))
            continue;
        into.append(child);
        collectShown(child, into, passedOver);
    }
}

}

QList<QWidget *> LayoutTabOrder::chain(QWidget *window)
{
    QList<QWidget *> shown;
    collectShown(window, shown);
    shown.removeIf([](const QWidget *widget) { return !takesTab(widget); });
    return shown;
}

bool LayoutTabOrder::moveFocus(QWidget *window, bool next)
{
    QList<QWidget *> shown;
    collectShown(window, shown);
    if (std::none_of(shown.cbegin(), shown.cend(), takesTab))
        return false;
    // The keys may sit on a widget Tab does not reach (a page holding them
    // for its list): the step goes from where that widget is drawn.
    const qsizetype count = shown.size();
    qsizetype at = shown.indexOf(window->focusWidget());
    if (at < 0)
        at = next ? count - 1 : 0;
    for (qsizetype step = 1; step <= count; ++step) {
        QWidget *candidate = shown.at(((at + (next ? step : -step)) % count + count) % count);
        if (takesTab(candidate)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}
