/*
 * Marks an item view with a dynamic property, makes its highlight transparent and registers it
 * with ScrollerStyler; isApplied later reads the property back.
 */
#include "views/widgets/SidebarSelectionStyleDisabler.h"

#include "views/widgets/ScrollerStyler.h"

#include <QAbstractItemView>

namespace {
constexpr auto styledProperty = "corvanthelSidebarSelectionStyle";
}

namespace SidebarSelectionStyleDisabler {

void applyStyle(QAbstractItemView *view)
{
    if (!view)
        return;
    view->setProperty(styledProperty, true);
    view->setFrameShape(QFrame::NoFrame);
    QPalette palette = view->palette();
    // Views pick the colour group by window activation and enabled state, so a group left out
    // would bring the highlight back in that state.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Highlight, Qt::transparent);
    view->setPalette(palette);
    ScrollerStyler::style(view);
}

bool isApplied(const QWidget *widget)
{
    return widget && widget->property(styledProperty).toBool();
}

} // namespace SidebarSelectionStyleDisabler
