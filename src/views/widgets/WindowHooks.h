#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Hands the window that hosts a widget to a closure, each time the widget is
// placed into a window (also when it moves from one window to another).
// Leaving a window calls nothing; replacing the closure calls nothing.
class WindowReader : public QObject
{
    Q_OBJECT
public:
    WindowReader(QWidget *host, std::function<void(QWidget *window)> onWindow);

    void setOnWindow(std::function<void(QWidget *window)> onWindow) { m_onWindow = std::move(onWindow); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void check();

    QWidget *m_host;
    QPointer<QWidget> m_window;
    std::function<void(QWidget *)> m_onWindow;
};

// Performs the desktop's title-bar double-click action for double clicks on
// the empty space of a band (the main window's toolbar area, given as the
// host widget) that land on no control: maximise or restore, minimise, or
// nothing, as the setting "AppleActionOnDoubleClick" says ("Minimize",
// "None", anything else maximises). Such a double click is consumed; one on
// a control, a triple click, or one in another window passes unchanged.
class TitlebarDoubleClickHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr auto settingKey = "AppleActionOnDoubleClick";

    explicit TitlebarDoubleClickHandler(QWidget *band);

    enum class Action { zoom, minimize, none };
    static Action actionForSetting(const QString &value);
    // Whether a widget is, or is inside, a control a click is meant for.
    static bool isInteractive(const QWidget *widget, const QWidget *band);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_band;
};
