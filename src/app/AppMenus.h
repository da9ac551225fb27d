#pragma once

class AppCommands;
class QMainWindow;

// The application's menus on a main window: "File" before the window's own
// menus and "Help" after them, so a window that brings its own (View) keeps
// them in between. Every main window gets them through here.
namespace AppMenus {

// Titles of the menus and their commands, for the window's own code and tests.
inline constexpr auto fileMenuTitle = "&File";
inline constexpr auto helpMenuTitle = "&Help";
inline constexpr auto notYetAvailable = "Not available in this version.";

void install(QMainWindow *window, AppCommands &commands);

}
