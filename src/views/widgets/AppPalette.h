#pragma once

#include "models/AppTheme.h"

#include <QColor>
#include <QPalette>

// Every colour the views use, once, for both themes. Views ask for a named
// colour here instead of mixing their own, so the two themes stay coherent and
// a colour that several screens share is one entry.
struct AppPalette
{
    // Surfaces
    QColor window;            // window and pane background
    QColor controlBackground; // tables, lists, cards, text fields
    QColor headerBackground;  // table headers and bars above content
    QColor alternateRow;
    QColor material;          // floating surfaces (toasts, dropdowns)

    // Ink
    QColor text;       // primary labels
    QColor secondaryText;
    QColor tertiaryText;   // disabled symbols, placeholders
    QColor disabledText;   // labels of disabled controls: dimmed, yet readable (4.5:1)
    QColor controlBorder;  // edges of text fields, check boxes and radio buttons (3:1)
    QColor quaternaryFill; // tracks and faint fills
    QColor separator;      // hairlines and dividers
    QColor rowSeparator;   // the line under unselected table rows
    QColor link;

    // Shared tints
    QColor selectionTint;          // the hue of selections, for faint accents around them
    QColor selectedRow;            // selected rows of the active pane: 3:1 against controlBackground and window
    QColor selectedRowText;        // every text on selectedRow (4.5:1)
    QColor unemphasizedSelection;  // selected rows of the pane that is not active
    QColor iconTint;               // the ink of symbols in rows, cards and toolbars
    QColor toggleTint;             // switches and check boxes
    QColor appAccent;              // progress bars, active buttons, storage bars, folder symbols

    // Status
    QColor warning; // yellow
    QColor error;   // red
    QColor success; // green
    QColor caution; // orange
    QColor shadow;  // black; drawn at the shadow's own opacity

    // The palette of a theme; never changes while the process runs.
    static const AppPalette &forTheme(AppTheme theme);
    // The palette of the theme the application shows now.
    static const AppPalette &current();
    static AppTheme currentTheme();

    // The widget palette of a theme, for the Fusion style.
    static QPalette qtPalette(AppTheme theme);

    // `color` with the given opacity (0…1) multiplied in.
    static QColor withAlpha(QColor color, double opacity);

private:
    friend class ThemeController;
    static void setCurrentTheme(AppTheme theme);
};
