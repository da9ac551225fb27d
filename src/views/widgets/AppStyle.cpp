#include "views/widgets/AppStyle.h"

#include "platform/UserDefaults.h"
#include "views/widgets/CardTableHeaderView.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/SidebarSelectionStyleDisabler.h"
#include "views/widgets/AppPalette.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>

#include <algorithm>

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

// The corners of the ring round what has no rounded shape of its own (a
// tab, a label, a check box with its text).
constexpr double controlRingRadius = 4;

// The corners of the shapes Fusion draws: buttons, fields, combo and spin boxes.
constexpr double fusionCornerRadius = 2;

// Where a control declares the corners of a shape of its own.
constexpr char cornerRadiusProperty[] = "corvanthelCornerRadius";

// Controls whose ring goes round their whole shape, wherever Fusion would put
// its faint mark (round a check box's label, inside a button's bevel).
bool ringsWholeControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QLineEdit *>(widget)
           || qobject_cast<const QAbstractSlider *>(widget);
}

// Rings a whole control that has the keys; the painter paints the control
// itself. The ring lies just inside the control's edge with its corners
// concentric to the control's own (its radius is the control's less the
// half of the ring's width it is set in by), over the control's fill and
// never outside its shape. A checked push button (a picker's segment, a
// provider pill) is filled with the selection colour, so its ring takes the
// selected row's ink.
void ringControl(const QStyleOption *option, QPainter *painter, const QWidget *widget)
{
    if (!(option->state & QStyle::State_HasFocus) || !ringsWholeControl(widget) || !FocusRing::shows(widget))
        return;
    const auto *button = qobject_cast<const QPushButton *>(widget);
    const double radius = std::max(0.0, AppStyle::cornerRadius(widget) - FocusRing::width / 2);
    FocusRing::draw(*painter, widget->rect(), radius, button && button->isChecked());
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

void AppStyle::setCornerRadius(QWidget *widget, double radius)
{
    widget->setProperty(cornerRadiusProperty, radius);
}

double AppStyle::cornerRadius(const QWidget *widget)
{
    bool declared = false;
    const double radius = widget->property(cornerRadiusProperty).toDouble(&declared);
    if (declared)
        return radius;
    // Fusion's shapes are those of buttons that are not flat, fields, combo
    // and spin boxes it draws itself, not under a style sheet. Check boxes,
    // radio buttons and sliders are ringed round their text and track as
    // well, which have no corners of their own.
    const auto *button = qobject_cast<const QPushButton *>(widget);
    const bool fusionShape = qobject_cast<const AppStyle *>(widget->style())
                             && ((button && !button->isFlat()) || qobject_cast<const QComboBox *>(widget)
                                 || qobject_cast<const QAbstractSpinBox *>(widget)
                                 || qobject_cast<const QLineEdit *>(widget));
    return fusionShape ? fusionCornerRadius : controlRingRadius + FocusRing::width / 2;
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

void AppStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // A label whose links the keys reach marks the focused link with a dotted
    // outline of the text's colour only; the ring goes round the label.
    if (auto *label = qobject_cast<QLabel *>(widget);
        label && (label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard))
        label->installEventFilter(this);
}

void AppStyle::unpolish(QWidget *widget)
{
    if (qobject_cast<QLabel *>(widget))
        widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

bool AppStyle::eventFilter(QObject *watched, QEvent *event)
{
    // The ring is painted before the label's text, which never reaches its edges.
    if (event->type() == QEvent::Paint) {
        auto *label = qobject_cast<QLabel *>(watched);
        if (label && FocusRing::shows(label)) {
            QPainter painter(label);
            FocusRing::draw(painter, label->rect(), controlRingRadius);
        }
    }
    return QProxyStyle::eventFilter(watched, event);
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
    if (element == CE_PushButton)
        ringControl(option, painter, widget);
    // The tab with the keys is ringed whole, not just round its title.
    if (element == CE_TabBarTab && (option->state & State_HasFocus) && FocusRing::shows(widget))
        FocusRing::draw(*painter, option->rect, controlRingRadius);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                  const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // Fusion marks a focused spin box or combo box with a highlighted edge only.
    if (control == CC_SpinBox || control == CC_ComboBox)
        ringControl(option, painter, widget);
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
    case PE_FrameFocusRect:
        // Fusion's own mark is a faint box, and only after a key moved the
        // focus. Tabs are ringed whole where they are drawn.
        if (qobject_cast<const QTabBar *>(widget))
            return;
        if (ringsWholeControl(widget))
            ringControl(option, painter, widget);
        else
            FocusRing::draw(*painter, option->rect, controlRingRadius);
        return;
    case PE_FrameLineEdit:
        if (drawWithBorder<QStyleOptionFrame>(baseStyle(), element, option, painter, widget)) {
            ringControl(option, painter, widget);
            return;
        }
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
