#include "views/widgets/AppStyle.h"

#include "platform/UserDefaults.h"
#include "views/widgets/CardTableHeaderView.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/SidebarSelectionStyleDisabler.h"
#include "views/widgets/AppPalette.h"

#include <QApplication>
#include <QStyleFactory>
#include <QStyleOption>

namespace {
// Scroll bars are the small size everywhere.
constexpr int smallScrollBarExtent = 11;

// Fusion draws the edges of fields and indicators in the window colour made
// darker, which on the dark theme's window is no edge at all. Handing Fusion
// a window colour that darkens to the palette's border keeps its shapes and
// gives them a visible edge.
template <typename Option>
bool drawWithBorder(const QStyle *fusion, QStyle::PrimitiveElement element, const QStyleOption *option,
                    QPainter *painter, const QWidget *widget)
{
    const auto *typed = qstyleoption_cast<const Option *>(option);
    if (!typed)
        return false;
    Option bordered(*typed);
    bordered.palette.setColor(QPalette::Window, AppPalette::current().controlBorder.lighter(140));
    fusion->drawPrimitive(element, &bordered, painter, widget);
    return true;
}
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
        return ScrollerStyler::isTransient(widget) ? 1 : 0;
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
    // Sidebar lists draw their own selection; a focus frame would be the
    // system's selection look all the same.
    if (element == PE_FrameFocusRect && SidebarSelectionStyleDisabler::isApplied(widget))
        return;
    switch (element) {
    case PE_FrameLineEdit:
        if (drawWithBorder<QStyleOptionFrame>(baseStyle(), element, option, painter, widget))
            return;
        break;
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton:
        if (drawWithBorder<QStyleOptionButton>(baseStyle(), element, option, painter, widget))
            return;
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
