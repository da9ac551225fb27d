/*
 * Checks the application's theme: how the running controller follows the stored setting, which
 * colours the palettes promise, whether their pairs contrast enough, and whether symbol icons take
 * the ink of the theme. The cases work on one shared ThemeController, tied to the standard
 * settings in initTestCase, so order matters: Qt Test runs the slots as declared, and the first
 * case expects a start without a stored value. The cases that switch the theme end on dark. Icon
 * checks render to an image and compare the strongest pixel with the palette.
 */
#include "Contrast.h"
#include "TestHome.h"

#include "models/AppTheme.h"
#include "models/EnumText.h"
#include "platform/UserDefaults.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ThemeController.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QProxyStyle>

#include <cmath>

namespace {

// The most opaque pixel of an icon: the ink it was drawn with.
QColor inkOf(const QIcon &icon)
{
    // On a high-density screen the pixmap can hold more than 24 by 24 pixels, so the loops below
    // go by the image's own size.
    const QImage image = icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The strict comparison keeps the first of equally opaque pixels. An image with
            // nothing drawn leaves the transparent start colour, whose alpha of 0 is what
            // everySymbolHasAnIconOffscreen tests for.
            if (c.alpha() > best.alpha())
                best = c;
        }
    return best;
}

// Allows one step of rounding per channel, as blending and alpha conversion can shift a value: red
// 63 against 64 passes, 63 against 65 does not. Alpha is not compared.
bool sameRgb(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1 && qAbs(a.blue() - b.blue()) <= 1;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The key goes before follow() is called, so a value left in the settings cannot decide
        // the theme that the first case sees.
        UserDefaults::standard().remove(QString::fromLatin1(appThemeKey));
        ThemeController::instance().follow(UserDefaults::standard());
    }

    void startsInTheStoredThemeOrDark()
    {
        QCOMPARE(ThemeController::instance().theme(), AppTheme::dark);
        // The cast gives null for a style that is no proxy, and the check after it stops the case
        // before baseStyle() is called on it.
        const auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
        QVERIFY(proxy);
        QCOMPARE(proxy->baseStyle()->name().toLower(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), AppPalette::forTheme(AppTheme::dark).window);
    }

    void followsTheSettingLive()
    {
        QSignalSpy spy(&ThemeController::instance(), &ThemeController::themeChanged);
        UserDefaults::standard().setValue(QString::fromLatin1(appThemeKey), QStringLiteral("light"));
        // Runs the event loop until the count is reached, so the case holds whether the change is
        // announced at once or a little later.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(ThemeController::instance().theme(), AppTheme::light);
        QCOMPARE(QApplication::palette().color(QPalette::Window), AppPalette::forTheme(AppTheme::light).window);

        // Text that names no theme reads as the default, dark.
        UserDefaults::standard().setValue(QString::fromLatin1(appThemeKey), QStringLiteral("sepia"));
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(ThemeController::instance().theme(), AppTheme::dark);

        // Writing the same theme again repaints nothing.
        UserDefaults::standard().setValue(QString::fromLatin1(appThemeKey), QStringLiteral("dark"));
        // The count is already 2, so a QTRY_COMPARE would pass at once and prove nothing. Handling
        // pending events first gives a queued, unwanted signal the chance to show up.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);
    }

    void sharedColoursKeepTheirValues()
    {
        const AppPalette &light = AppPalette::forTheme(AppTheme::light);
        const AppPalette &dark = AppPalette::forTheme(AppTheme::dark);
        QCOMPARE(light.selectionTint, QColor(125, 130, 170));
        QCOMPARE(dark.selectionTint, QColor(125, 130, 170));
        QCOMPARE(light.iconTint, QColor(63, 74, 110));
        QCOMPARE(dark.iconTint, QColor(201, 204, 224));
        // Light uses the accent itself for toggles, while dark has a colour of its own although
        // both themes share one accent.
        QCOMPARE(light.toggleTint, light.appAccent);
        QCOMPARE(dark.toggleTint, QColor(128, 136, 221));
        QCOMPARE(dark.appAccent, light.appAccent);
        // Black at alpha 26 of 255, about a tenth opaque.
        QCOMPARE(light.rowSeparator, QColor(0, 0, 0, 26));
    }

    // Edges of fields and indicators need 3:1 against what they sit on and
    // enclose; the dimmed labels of disabled controls still need 4.5:1.
    void contrastIsEnough_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<double>("minimum");
        for (const AppTheme theme : {AppTheme::light, AppTheme::dark}) {
            const AppPalette &c = AppPalette::forTheme(theme);
            const QPalette qt = AppPalette::qtPalette(theme);
            const auto disabled = [&qt](QPalette::ColorRole role) { return qt.color(QPalette::Disabled, role); };
            // The theme name starts each row's tag, which keeps the nine rows of one theme apart
            // from the same nine of the other.
            const QByteArray name = toText(theme).toLatin1();
            QTest::addRow("%s border on field", name.constData()) << int(theme) << c.controlBorder << c.controlBackground << 3.0;
            QTest::addRow("%s border on window", name.constData()) << int(theme) << c.controlBorder << c.window << 3.0;
            QTest::addRow("%s disabled button text", name.constData())
                << int(theme) << disabled(QPalette::ButtonText) << disabled(QPalette::Button) << 4.5;
            QTest::addRow("%s disabled label", name.constData())
                << int(theme) << disabled(QPalette::WindowText) << disabled(QPalette::Window) << 4.5;
            QTest::addRow("%s disabled field text", name.constData())
                << int(theme) << disabled(QPalette::Text) << disabled(QPalette::Base) << 4.5;
            // The selected row is measured twice over: as a shape against its surroundings at 3:1,
            // then as the background of its own text at 4.5:1.
            QTest::addRow("%s selected row on field", name.constData())
                << int(theme) << c.selectedRow << c.controlBackground << 3.0;
            QTest::addRow("%s selected row on window", name.constData())
                << int(theme) << c.selectedRow << c.window << 3.0;
            QTest::addRow("%s text on selected row", name.constData())
                << int(theme) << c.selectedRowText << c.selectedRow << 4.5;
            QTest::addRow("%s highlighted text", name.constData())
                << int(theme) << qt.color(QPalette::Active, QPalette::HighlightedText)
                << qt.color(QPalette::Active, QPalette::Highlight) << 4.5;
        }
    }

    void contrastIsEnough()
    {
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        QFETCH(double, minimum);
        const double ratio = contrast(foreground, background);
        // The unrounded ratio decides, while the message shows two decimals: 4.496 fails a minimum
        // of 4.5 yet prints as 4.50.
        QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                  .arg(foreground.name(), background.name(), QString::number(ratio, 'f', 2))));
    }

    void everySymbolHasAnIconOffscreen()
    {
        for (const QString &symbol : SymbolIcons::knownSymbols()) {
            const QIcon icon = SymbolIcons::icon(symbol);
            QVERIFY2(!icon.isNull(), qPrintable(symbol));
            QVERIFY2(inkOf(icon).alpha() > 0, qPrintable(symbol)); // draws something
        }
        // An unknown name has to give a null icon, which callers can tell from a drawn one.
        QVERIFY(SymbolIcons::icon(QStringLiteral("no.such.symbol")).isNull());
    }

    void symbolsTakeTheInkOfTheCurrentTheme()
    {
        // Fetched once, before the theme changes. The same QIcon must then paint in either ink, so
        // its colour has to be looked up at drawing time and not when the icon is made.
        const QIcon trash = SymbolIcons::icon(QStringLiteral("trash"));
        ThemeController::instance().apply(AppTheme::light);
        QVERIFY(sameRgb(inkOf(trash), AppPalette::forTheme(AppTheme::light).iconTint));
        ThemeController::instance().apply(AppTheme::dark);
        QVERIFY(sameRgb(inkOf(trash), AppPalette::forTheme(AppTheme::dark).iconTint));

        const QImage disabled = trash.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
        QVERIFY(!disabled.isNull());
        // A colour passed in by the caller wins over the theme's ink.
        QVERIFY(sameRgb(inkOf(SymbolIcons::icon(QStringLiteral("trash"), QColor(Qt::red))), QColor(Qt::red)));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestTheme)
#include "tst_theme.moc"
