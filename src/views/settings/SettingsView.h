#pragma once

#include <QWidget>

class AdvancedSettingsTab;
class GeneralSettingsTab;
class QTabWidget;
class SecuritySettingsTab;

// The one Settings window: General, Security and Advanced tabs, 500 wide and
// of a fixed height: at least 360, as tall as its tallest tab needs so that
// nothing is cut, but no taller than the screen's free area (where a tab then
// scrolls, its scroll bar shown). Each tab is a view over the user's
// settings, so closing and reopening the window shows them afresh; asking
// for the window while it is open brings it to the front.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr auto title = "Settings";
    static constexpr QSize fixedSize{500, 360}; // the width, and the least height

    // The window's size on a screen whose free area is `available` (none: no screen known).
    QSize fittedSize(const QRect &available) const;

    // The window over the user's settings and the shared folder-size store.
    SettingsView();

    // Opens the window, or raises and activates the open one; returns it.
    static SettingsView *showShared();
    // The open window, if any.
    static SettingsView *current();

    QTabWidget *tabs() const { return m_tabs; }
    GeneralSettingsTab *generalTab() const { return m_general; }
    SecuritySettingsTab *securityTab() const { return m_security; }
    AdvancedSettingsTab *advancedTab() const { return m_advanced; }

private:
    QTabWidget *m_tabs;
    GeneralSettingsTab *m_general;
    SecuritySettingsTab *m_security;
    AdvancedSettingsTab *m_advanced;
};
