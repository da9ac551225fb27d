#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// Symbols by the names the views use ("trash", "doc.on.doc", "eye.slash"…),
// drawn from the desktop's icon theme with Adwaita behind it, so a symbol is
// there on every desktop and offscreen. Symbols are monochrome and take the
// ink of their role from the current palette each time they are drawn, so
// they follow a theme switch without being rebuilt.
class SymbolIcons
{
public:
    enum class Ink {
        symbol,    // the shared symbol ink (iconTint); disabled draws tertiary
        text,      // primary label colour
        secondary, // secondary label colour
        accent,    // the application accent
        onAccent,  // white, for symbols on an accent fill
        warning,   // system yellow
        error,     // system red
    };

    // The themed icon of a symbol, tinted with `ink`. A name the table does
    // not know gives a null icon (and a warning in the log once).
    static QIcon icon(const QString &symbol, Ink ink = Ink::symbol);
    // The same symbol in a fixed colour that does not follow the theme.
    static QIcon icon(const QString &symbol, const QColor &fixedColor);

    // The icons tried for a symbol, best first: freedesktop names, or a
    // bundled file (":/symbols/…"); empty when unknown.
    static QStringList themeNames(const QString &symbol);
    // Every symbol name the table maps.
    static QStringList knownSymbols();

    // The untinted icon the theme gives for a freedesktop name, desktop theme
    // first, then Adwaita; null when neither has it.
    static QIcon themeIcon(const QString &freedesktopName);

    // Makes Adwaita the theme behind the desktop's (and the theme itself when
    // the platform names none, as offscreen). Called once at start-up.
    static void installThemeSearch();

    static QColor inkColor(Ink ink, QIcon::Mode mode);
    // `shape` with every painted pixel in `ink`, its coverage kept.
    static QPixmap tinted(const QPixmap &shape, const QColor &ink);
};
