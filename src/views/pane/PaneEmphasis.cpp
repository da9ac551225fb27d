/*
 * Stores the flag as a dynamic property on the pane widget, which lookups find by climbing the
 * parents, and pushes changes down to the tables inside.
 */
#include "views/pane/PaneEmphasis.h"

#include "views/widgets/DropHighlightTableView.h"

#include <QVariant>
#include <QWidget>

namespace {
constexpr auto propertyName = "corvanthelPaneEmphasized";
}

namespace PaneEmphasis {

void set(QWidget *pane, bool emphasized)
{
    if (!pane)
        return;
    const QVariant old = pane->property(propertyName);
    if (old.isValid() && old.toBool() == emphasized)
        return;
    pane->setProperty(propertyName, emphasized);
    // Tables keep their own copy, so their rows redraw at once without a reload.
    const auto tables = pane->findChildren<DropHighlightTableView *>();
    // Each table looks its value up again, so one under a nearer widget with its own flag keeps
    // that one; the property must already be set.
    for (DropHighlightTableView *table : tables)
        table->setPaneEmphasized(isEmphasized(table));
    pane->update();
}

bool isEmphasized(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(propertyName);
        if (value.isValid())
            return value.toBool();
    }
    return true;
}

} // namespace PaneEmphasis
