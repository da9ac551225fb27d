/*
 * Draws symbols, input controls, a sidebar tree and status bars, and judges the pixels that come
 * out rather than the settings behind them. Grabbed pixels are laid over the window colour before
 * their contrast is measured, because a widget's image may be partly transparent. The theme is
 * state shared by the whole process: it is put back to dark before each test, and tests with a
 * theme column apply theirs before they read the palette or build widgets. Widgets are shown and
 * waited for before they are grabbed.
 */
#include "Contrast.h"
#include "TestHome.h"

#include "models/AppTheme.h"
#include "models/EnumText.h"
#include "views/pane/StatusBar.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/SidebarSelectionStyleDisabler.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ThemeController.h"
#include "views/widgets/ToolbarButton.h"
#include "views/widgets/ZoomControl.h"
#include "views/widgets/ZoomLevel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// `pixel` laid over an opaque `under`, as the screen shows it.
QColor over(const QColor &pixel, const QColor &under)
{
    // Each channel is weighted by the pixel's alpha: white at alpha 0.5 over black gives 0.5. The
    // result is opaque, and the alpha of the colour below is ignored.
    const double a = pixel.alphaF();
    return QColor::fromRgbF(float(pixel.redF() * a + under.redF() * (1 - a)),
                            float(pixel.greenF() * a + under.greenF() * (1 - a)),
                            float(pixel.blueF() * a + under.blueF() * (1 - a)));
}

QImage grabImage(QWidget *widget)
{
    // A fixed format with plain 8-bit alpha lets the callers read alpha and compare two grabs
    // directly. The image is in device pixels, which may outnumber the widget's logical ones.
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour that stands out most from `background`: the ink a symbol or a
// text was drawn in, where it covers whole pixels.
QColor inkOf(const QImage &image, const QColor &background)
{
    // A contrast of 1.0 is that of a colour with itself, so an image with nothing drawn in it
    // returns the background. On a tie the first pixel found stays.
    QColor best = background;
    double bestContrast = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor shown = over(image.pixelColor(x, y), background);
            if (const double c = contrast(shown, background); c > bestContrast) {
                bestContrast = c;
                best = shown;
            }
        }
    return best;
}

// The tolerance applies to each channel by itself and is inclusive: with the default, a difference
// of 3 passes and 4 does not. Alpha is not compared.
bool sameRgb(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Pixels inside a translucent area: partly covered, with all eight
// neighbours equally covered. Antialiased edges of an opaque shape change
// coverage across the edge, so they never count.
int translucentInterior(const QImage &image)
{
    int count = 0;
    // The outermost pixels are skipped so that all eight neighbours exist. For the same reason a
    // translucent block on a clear ground loses its rim: 6 by 6 pixels count as 16, 5 by 5 as 9.
    for (int y = 1; y + 1 < image.height(); ++y)
        for (int x = 1; x + 1 < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if (alpha < 24 || alpha > 231)
                continue;
            // At alpha 128 the neighbours must lie between 122 and 134. The first one outside that
            // range ends both loops.
            bool flat = true;
            for (int dy = -1; dy <= 1 && flat; ++dy)
                for (int dx = -1; dx <= 1 && flat; ++dx)
                    flat = qAbs(qAlpha(image.pixel(x + dx, y + dy)) - alpha) <= 6;
            count += flat ? 1 : 0;
        }
    return count;
}

} // namespace

class TestLook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, so a light theme applied by one row
    // does not carry over to the next.
    void init() { ThemeController::instance().apply(AppTheme::dark); }

    // A monochrome symbol has one ink; a part drawn translucent (a badge, a
    // slash) makes the symbol read as disabled.
    void everySymbolIsDrawnAtFullOpacity()
    {
        QStringList translucent;
        for (const QString &symbol : SymbolIcons::knownSymbols()) {
            // The ratio is fixed at 1.0, so the image has the same number of pixels on every
            // screen and the limit of 12 below means the same everywhere.
            const QImage image = SymbolIcons::icon(symbol).pixmap(QSize(64, 64), 1.0).toImage().convertToFormat(
                QImage::Format_ARGB32);
            if (translucentInterior(image) > 12)
                translucent << symbol;
        }
        // The names are gathered first and checked once, so a failure lists all the symbols
        // concerned.
        QVERIFY2(translucent.isEmpty(), qPrintable(translucent.join(QStringLiteral(", "))));
    }

    void fieldsAndIndicatorsShowTheirEdges_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("control");
        for (const AppTheme theme : {AppTheme::light, AppTheme::dark})
            for (const char *control : {"line edit", "check box", "radio button"})
                QTest::addRow("%s %s", qPrintable(toText(theme)), control) << int(theme) << QString::fromLatin1(control);
    }

    // The drawn edge, not only the palette entry: the style must use it.
    void fieldsAndIndicatorsShowTheirEdges()
    {
        QFETCH(int, theme);
        QFETCH(QString, control);
        // The theme has to be applied before the palette is read and the control is built, or the
        // pixels would be measured against colours of another theme.
        ThemeController::instance().apply(AppTheme(theme));
        const AppPalette &colours = AppPalette::current();

        QWidget window;
        window.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&window);
        QWidget *widget = nullptr;
        QRect box;
        if (control == QLatin1String("line edit")) {
            widget = new QLineEdit;
        } else if (control == QLatin1String("check box")) {
            widget = new QCheckBox(QStringLiteral("Show hidden files"));
        } else {
            widget = new QRadioButton(QStringLiteral("Single pane"));
        }
        layout->addWidget(widget);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // For buttons only the indicator is measured. The label's text contrasts strongly with the
        // window and would pass the check even if the box or circle had no visible edge.
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            box = widget->style()->subElementRect(qobject_cast<QCheckBox *>(widget) ? QStyle::SE_CheckBoxIndicator
                                                                                     : QStyle::SE_RadioButtonIndicator,
                                                  &option, button);
        } else {
            box = widget->rect();
        }

        const QImage image = grabImage(widget);
        // The box is in logical pixels and the image in device pixels. QRect's bottom and right
        // are inclusive, hence the + 1: at ratio 2, rows 0 to 15 become image rows 0 to 31.
        const qreal ratio = image.devicePixelRatio();
        double best = 0;
        for (int y = int(box.top() * ratio); y < int((box.bottom() + 1) * ratio); ++y)
            for (int x = int(box.left() * ratio); x < int((box.right() + 1) * ratio); ++x) {
                if (!image.valid(x, y))
                    continue;
                const QColor shown = over(image.pixelColor(x, y), colours.window);
                // An edge separates the window from the inside of the control and has to stand out
                // from both, so the weaker contrast counts: 4.0 against the window and 1.2 against
                // the control's background scores 1.2. The strongest pixel in the box decides.
                best = std::max(best, std::min(contrast(shown, colours.window), contrast(shown, colours.controlBackground)));
            }
        QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("strongest edge %1:1").arg(best, 0, 'f', 2)));
    }

    // Keyboard focus on a sidebar list must not draw the system's focus frame
    // round the current row: the rows show their selection themselves.
    void sidebarListDrawsNoFocusFrame()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *other = new QLineEdit;
        auto *tree = new QTreeWidget;
        tree->setHeaderHidden(true);
        for (const char *place : {"Home", "Documents", "Downloads"})
            new QTreeWidgetItem(tree, {QString::fromLatin1(place)});
        SidebarSelectionStyleDisabler::applyStyle(tree);
        layout->addWidget(other);
        layout->addWidget(tree);
        window.show();
        // An active window is needed here, not just an exposed one, since the test depends on real
        // keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The current row is set before the first grab, so both images show the same row selected
        // and focus is the only difference.
        tree->setCurrentItem(tree->topLevelItem(1));
        other->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other->hasFocus());
        const QImage unfocused = grabImage(tree->viewport());

        QTest::keyClick(other, Qt::Key_Tab); // focus by keyboard is what draws the frame
        QTRY_VERIFY(tree->hasFocus());
        // Makes sure that focus really came by keyboard. Without this the two images could match
        // simply because no frame was due.
        QVERIFY(window.testAttribute(Qt::WA_KeyboardFocusChange));
        QCOMPARE(grabImage(tree->viewport()), unfocused);
    }

    void zoomAndStatusTextsUseTheSecondaryInk_data()
    {
        QTest::addColumn<int>("theme");
        for (const AppTheme theme : {AppTheme::light, AppTheme::dark})
            QTest::addRow("%s", qPrintable(toText(theme))) << int(theme);
    }

    void zoomAndStatusTextsUseTheSecondaryInk()
    {
        QFETCH(int, theme);
        ThemeController::instance().apply(AppTheme(theme));
        const QColor secondary = AppPalette::current().secondaryText;

        // Declared before the bars that are given its address, so it is destroyed after them.
        ZoomLevel level(1.0);
        // Two bars are needed because one connection label shows either the missing connection or
        // the connection's name.
        StatusBar remote(&level);
        remote.setRemote(true);
        remote.setSessionBased(true); // "Not connected"
        remote.setTransferring(true);
        StatusBar named(&level);
        named.setRemote(true);
        named.setConnectionName(QStringLiteral("photos-archive"));
        for (StatusBar *bar : {&remote, &named}) {
            bar->resize(520, 30);
            bar->show();
            QVERIFY(QTest::qWaitForWindowExposed(bar));
        }
        QTRY_VERIFY(remote.transferIndicator()->isVisible());
        // Colours are read once the bar's own fades have played to their end
        // (the spinner inside turns for as long as it is shown).
        const auto faded = [](const StatusBar &bar) {
            // Only direct children are searched: the spinner's animation sits deeper and never
            // stops while shown, so including it would make the wait below time out. A bar without
            // fades counts as faded.
            const QList<QVariantAnimation *> fades =
                bar.findChildren<QVariantAnimation *>(QString(), Qt::FindDirectChildrenOnly);
            return std::all_of(fades.cbegin(), fades.cend(), [](const QVariantAnimation *fade) {
                return fade->state() == QAbstractAnimation::Stopped;
            });
        };
        QTRY_VERIFY(faded(remote) && faded(named));

        ZoomControl *zoom = remote.zoomControl();
        const QList<std::pair<const char *, QWidget *>> parts = {
            {"zoom out", zoom->zoomOutButton()},
            {"zoom in", zoom->zoomInButton()},
            {"percentage", zoom->percentLabel()},
            {"Not connected", remote.connectionLabel()},
            {"Copying", remote.transferIndicator()->findChild<QLabel *>()},
            {"connection name", named.connectionLabel()},
        };
        for (const auto &[name, part] : parts) {
            // The part is checked for null first, as the label inside the transfer indicator is
            // looked up by type and may not be found. A hidden part would have no ink to judge.
            QVERIFY2(part && part->isVisible(), name);
            const QColor ink = inkOf(grabImage(part), AppPalette::current().window);
            // The ink is the strongest colour in the part, so text that is too strong fails just
            // like text that is too faint. The tolerance is 6 for each channel instead of the
            // default 3.
            QVERIFY2(sameRgb(ink, secondary, 6),
                     qPrintable(QStringLiteral("%1: %2, not %3").arg(QString::fromLatin1(name), ink.name(), secondary.name())));
        }
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestLook)
#include "tst_look.moc"
