#include "views/widgets/AppStyle.h"

#include "platform/UserDefaults.h"
#include "views/widgets/CardTableHeaderView.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/ScrollerStyler.h"

#include <QApplication>
#include <QStyleFactory>

namespace {
// Scroll bars are the small size everywhere.
constexpr int smallScrollBarExtent = 11;
} // namespace

AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void AppStyle::install()
{
    QApplication::setStyle(new AppStyle);
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                        QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ScrollBar_Transient:
        return ScrollerStyler::preferredScrollerStyle() == ScrollerStyler::Style::overlay ? 1 : 0;
    case SH_Menu_Scrollable:
        return 1;
    case SH_ToolTip_WakeUpDelay: {
        // Registered at start-up as 500 ms; a user value in the settings file wins.
        bool ok = false;
        const int delay = UserDefaults::standard().value(QStringLiteral("NSInitialToolTipDelay")).toInt(&ok);
        return ok && delay >= 0 ? delay : QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_ScrollBarExtent)
        return smallScrollBarExtent;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void AppStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const
{
    // Card headers paint their own background and bottom hairline; the native
    // empty area would draw a border of its own after the last column.
    if (element == CE_HeaderEmptyArea && qobject_cast<const CardTableHeaderView *>(widget))
        return;
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    // File tables draw their rows' selection themselves.
    if (element == PE_PanelItemViewRow && qobject_cast<const DropHighlightTableView *>(widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
