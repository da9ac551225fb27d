#pragma once

#include <QPointer>
#include <Qt>

class QAbstractScrollArea;
class QWidget;

// How the application's scroll bars look. The system-wide choice
// "AppleShowScrollBars" = "Always" gives legacy (always visible) scroll
// bars; any other value, or none, gives overlay bars that show while
// scrolling. Styled scroll areas get small bars and follow a change of the
// setting while the application runs.
class ScrollerStyler
{
public:
    enum class Style { legacy, overlay };

    static constexpr auto settingKey = "AppleShowScrollBars";

    // The rule itself: exact text "Always" is legacy, anything else overlay.
    static Style styleForSetting(const QString &value);
    // The style the setting asks for now.
    static Style preferredScrollerStyle();

    // Styles one scroll area and keeps it in the registry, so it is restyled
    // when the setting changes. Styling an area twice keeps one entry.
    static void style(QAbstractScrollArea *area);
    // Restyles every registered area that still exists.
    static void restyleAll();

    static int registeredCount();

    // An area whose content may not fit where nothing else tells that it
    // scrolls (a fixed-size window on a small screen, a table whose columns
    // overflow): its bars of those orientations stay shown while there is
    // something to scroll, whatever the setting.
    static void keepBarsShown(QAbstractScrollArea *area, Qt::Orientations orientations = Qt::Horizontal | Qt::Vertical);
    // Whether a scroll bar shows only while scrolling: the setting, unless its area keeps its bars shown.
    static bool isTransient(const QWidget *scrollBar);
};
