#include "views/widgets/AppPalette.h"

namespace {

AppTheme s_currentTheme = defaultAppTheme;

// The accent is the application's own: a calm indigo that reads on both
// themes and sits well beside the slate selection tint.
QColor accent()
{
    return QColor(94, 106, 210);
}

AppPalette makeLight()
{
    AppPalette p;
    p.window = QColor(246, 246, 248);
    p.controlBackground = QColor(255, 255, 255);
    p.headerBackground = QColor(250, 250, 251);
    p.alternateRow = QColor(248, 248, 250);
    p.material = QColor(252, 252, 253);
    p.text = QColor(30, 31, 36);
    p.secondaryText = QColor(96, 99, 110);
    p.tertiaryText = QColor(150, 153, 163);
    p.disabledText = QColor(108, 111, 121);
    p.controlBorder = QColor(120, 123, 133);
    p.quaternaryFill = QColor(0, 0, 0, 20);
    p.separator = QColor(0, 0, 0, 38);
    p.rowSeparator = QColor(0, 0, 0, 26); // black at 0.1
    p.link = accent();
    p.selectionTint = QColor(125, 130, 170);
    // The tint at its fixed opacity is about 1.3:1 on either background: a
    // selected row has to be found at a glance, so rows get a solid fill in
    // the tint's hue that stands out 3:1 and still carries dark text.
    p.selectedRow = QColor(135, 140, 184);
    p.selectedRowText = p.text;
    p.unemphasizedSelection = QColor(214, 215, 224);
    p.iconTint = QColor(63, 74, 110);
    p.appAccent = accent();
    p.toggleTint = p.appAccent;
    p.warning = QColor(229, 170, 0);
    p.error = QColor(215, 58, 50);
    p.success = QColor(46, 160, 67);
    p.caution = QColor(235, 120, 20);
    p.shadow = QColor(0, 0, 0);
    return p;
}

AppPalette makeDark()
{
    AppPalette p;
    p.window = QColor(36, 37, 42);
    p.controlBackground = QColor(28, 29, 33);
    p.headerBackground = QColor(40, 41, 47);
    p.alternateRow = QColor(33, 34, 39);
    p.material = QColor(50, 51, 58);
    p.text = QColor(232, 233, 238);
    p.secondaryText = QColor(164, 167, 180);
    p.tertiaryText = QColor(108, 111, 124);
    p.disabledText = QColor(150, 153, 166);
    p.controlBorder = QColor(128, 131, 144);
    p.quaternaryFill = QColor(255, 255, 255, 22);
    p.separator = QColor(255, 255, 255, 30);
    p.rowSeparator = p.separator;
    p.link = QColor(150, 160, 240);
    p.selectionTint = QColor(125, 130, 170);
    // Light enough to stand out 3:1 on the sidebar's window colour too; the
    // usual light text reads only 4.3:1 there.
    p.selectedRow = QColor(106, 112, 160);
    p.selectedRowText = QColor(255, 255, 255);
    p.unemphasizedSelection = QColor(62, 64, 74);
    p.iconTint = QColor(201, 204, 224);
    p.appAccent = accent();
    p.toggleTint = QColor(128, 136, 221);
    p.warning = QColor(240, 190, 40);
    p.error = QColor(240, 90, 80);
    p.success = QColor(70, 190, 95);
    p.caution = QColor(245, 145, 50);
    p.shadow = QColor(0, 0, 0);
    return p;
}

} // namespace

const AppPalette &AppPalette::forTheme(AppTheme theme)
{
    static const AppPalette light = makeLight();
    static const AppPalette dark = makeDark();
    return theme == AppTheme::dark ? dark : light;
}

const AppPalette &AppPalette::current()
{
    return forTheme(s_currentTheme);
}

AppTheme AppPalette::currentTheme()
{
    return s_currentTheme;
}

void AppPalette::setCurrentTheme(AppTheme theme)
{
    s_currentTheme = theme;
}

QColor AppPalette::withAlpha(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QPalette AppPalette::qtPalette(AppTheme theme)
{
    const AppPalette &c = forTheme(theme);
    const bool dark = theme == AppTheme::dark;
    QPalette p;
    const QColor button = dark ? QColor(54, 55, 62) : QColor(252, 252, 253);

    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, c.window);
        p.setColor(group, QPalette::WindowText, c.text);
        p.setColor(group, QPalette::Base, c.controlBackground);
        p.setColor(group, QPalette::AlternateBase, c.alternateRow);
        p.setColor(group, QPalette::ToolTipBase, dark ? QColor(56, 57, 64) : QColor(255, 255, 255));
        p.setColor(group, QPalette::ToolTipText, c.text);
        p.setColor(group, QPalette::PlaceholderText, c.tertiaryText);
        p.setColor(group, QPalette::Text, c.text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, c.text);
        p.setColor(group, QPalette::BrightText, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
        p.setColor(group, QPalette::Light, dark ? QColor(72, 73, 82) : QColor(255, 255, 255));
        p.setColor(group, QPalette::Midlight, dark ? QColor(62, 63, 71) : QColor(232, 232, 236));
        p.setColor(group, QPalette::Mid, dark ? QColor(44, 45, 51) : QColor(200, 200, 206));
        p.setColor(group, QPalette::Dark, dark ? QColor(20, 20, 24) : QColor(160, 160, 168));
        p.setColor(group, QPalette::Shadow, dark ? QColor(0, 0, 0) : QColor(120, 120, 128));
        p.setColor(group, QPalette::Link, c.link);
        p.setColor(group, QPalette::LinkVisited, c.link);
        // One ink on either selection, so a list's text does not change as it gains focus.
        p.setColor(group, QPalette::HighlightedText, c.selectedRowText);
    }
    p.setColor(QPalette::Active, QPalette::Highlight, c.selectedRow);
    // Unfocused widgets keep a visible but quieter selection, like the inactive pane.
    p.setColor(QPalette::Inactive, QPalette::Highlight, c.unemphasizedSelection);

    // A disabled button lies flatter than an enabled one, so its dimmed label still reads.
    const QColor disabledButton = dark ? QColor(46, 47, 53) : button;
    p.setColor(QPalette::Disabled, QPalette::Window, c.window);
    p.setColor(QPalette::Disabled, QPalette::Base, c.window);
    p.setColor(QPalette::Disabled, QPalette::Button, disabledButton);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, c.disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.disabledText);
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, c.tertiaryText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.unemphasizedSelection);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, c.tertiaryText);
    p.setColor(QPalette::Disabled, QPalette::Light, dark ? QColor(60, 61, 68) : QColor(255, 255, 255));
    p.setColor(QPalette::Disabled, QPalette::Mid, dark ? QColor(44, 45, 51) : QColor(200, 200, 206));
    p.setColor(QPalette::Disabled, QPalette::Dark, dark ? QColor(20, 20, 24) : QColor(160, 160, 168));
    return p;
}
