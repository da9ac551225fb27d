/*
 * Lets scroll areas follow the scroll bar setting while the process runs. A process-wide registry
 * holds the styled areas and the cached style. When the setting changes, the cache is dropped and
 * each live area gets a StyleChange event, upon which its bars ask isTransient again. That answer
 * combines the setting with a property which keepBarsShown stores on the area itself, so it also
 * works for areas that were never registered.
 */
#include "views/widgets/ScrollerStyler.h"

#include "platform/UserDefaults.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QScrollBar>

#include <optional>

namespace {

struct Registry
{
    // The pointers turn null when an area is destroyed, so areas need not unregister; the null
    // entries are purged before the list is used or counted.
    QList<QPointer<QAbstractScrollArea>> areas;
    std::optional<ScrollerStyler::Style> cached;
    bool observing = false;
};

Registry &registry()
{
    static Registry r;
    return r;
}

void observeSetting()
{
    Registry &r = registry();
    // Both style and preferredScrollerStyle come through here; the flag keeps a second connection
    // from restyling everything twice per change.
    if (r.observing)
        return;
    r.observing = true;
    // Registered once, for the life of the process.
    QObject::connect(&UserDefaults::standard(), &UserDefaults::changed, qApp, [](const QString &key) {
        if (key != QLatin1String(ScrollerStyler::settingKey))
            return;
        // The cache must go first: restyling makes the bars ask for the style at once, and they
        // would get the old one.
        registry().cached.reset();
        ScrollerStyler::restyleAll();
    });
}

void applyTo(QAbstractScrollArea *area)
{
    // A style change makes each bar ask the style again whether it is transient.
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        if (!bar)
            continue;
        QEvent change(QEvent::StyleChange);
        QCoreApplication::sendEvent(bar, &change);
        bar->updateGeometry();
        bar->update();
    }
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(area, &change);
    area->viewport()->update();
}

} // namespace

ScrollerStyler::Style ScrollerStyler::styleForSetting(const QString &value)
{
    return value == QLatin1String("Always") ? Style::legacy : Style::overlay;
}

ScrollerStyler::Style ScrollerStyler::preferredScrollerStyle()
{
    Registry &r = registry();
    if (!r.cached) {
        r.cached = styleForSetting(UserDefaults::standard().stringValue(QString::fromLatin1(settingKey)));
        observeSetting();
    }
    return *r.cached;
}

void ScrollerStyler::style(QAbstractScrollArea *area)
{
    if (!area)
        return;
    Registry &r = registry();
    r.areas.removeAll(nullptr);
    if (!r.areas.contains(area))
        r.areas.append(area);
    observeSetting();
    applyTo(area);
}

void ScrollerStyler::restyleAll()
{
    Registry &r = registry();
    r.areas.removeAll(nullptr);
    // Events are sent synchronously, and a handler may register another area, so the loop runs
    // over a copy.
    const auto snapshot = r.areas;
    for (const QPointer<QAbstractScrollArea> &area : snapshot)
        if (area)
            applyTo(area);
}

int ScrollerStyler::registeredCount()
{
    Registry &r = registry();
    r.areas.removeAll(nullptr);
    return int(r.areas.size());
}

namespace {
constexpr auto keepsBarsShownProperty = "keepsScrollBarsShown";
}

void ScrollerStyler::keepBarsShown(QAbstractScrollArea *area, Qt::Orientations orientations)
{
    if (!area)
        return;
    area->setProperty(keepsBarsShownProperty, int(orientations));
    applyTo(area);
}

bool ScrollerStyler::isTransient(const QWidget *scrollBar)
{
    if (preferredScrollerStyle() != Style::overlay)
        return false;
    const auto *bar = qobject_cast<const QScrollBar *>(scrollBar);
    const int orientations = bar ? int(bar->orientation()) : int(Qt::Horizontal | Qt::Vertical);
    // A bar sits in a container of its area's.
    for (const QWidget *up = scrollBar; up; up = up->parentWidget()) {
        // The nearest scroll area decides. With only Horizontal (1) kept, a horizontal bar gives 1
        // & 1 = 1 and is not transient, while a vertical bar (2) gives 0 and is. An area without
        // the property reads as 0, so its bars stay transient.
        if (qobject_cast<const QAbstractScrollArea *>(up))
            return (up->property(keepsBarsShownProperty).toInt() & orientations) != orientations;
    }
    return true;
}
