#pragma once

#include <QString>

// The folders Corvanthel keeps its files in, resolved from the XDG variables
// on every call so that tests can point them at a throwaway home.
namespace AppPaths {
inline constexpr auto applicationId = "com.corvanthel.Corvanthel";
inline constexpr auto productFolder = "Corvanthel";

QString home();
QString configHome(); // $XDG_CONFIG_HOME or ~/.config
QString dataHome();   // $XDG_DATA_HOME or ~/.local/share
QString stateHome();  // $XDG_STATE_HOME or ~/.local/state
QString cacheHome();  // $XDG_CACHE_HOME or ~/.cache

QString applicationSupport(); // dataHome()/Corvanthel
QString logsDirectory();      // stateHome()/Corvanthel
QString caches();             // cacheHome()/com.corvanthel.Corvanthel

// XDG user folders (Desktop, Documents, Downloads), from user-dirs.dirs when present.
QString desktop();
QString documents();
QString downloads();
}
