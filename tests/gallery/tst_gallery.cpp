#include "GalleryRegistry.h"
#include "QtWarnings.h"
#include "TestHome.h"

#include "models/EnumText.h"
#include "views/widgets/AppStyle.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/ThemeController.h"
#include "views/widgets/ToolbarButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// The bounds, in the widget's own coordinates, of what `widget` paints
// itself (no background, no children) with at least half coverage: a
// symbol's body without the faint hover chip behind it.
QRect paintedBounds(QWidget *widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    QPixmap canvas(widget->size() * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    widget->render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
    const QImage image = canvas.toImage().convertToFormat(QImage::Format_ARGB32);
    QRect device;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) > 128)
                device |= QRect(x, y, 1, 1);
    }
    if (device.isNull())
        return {};
    return QRectF(QPointF(device.topLeft()) / ratio, QSizeF(device.size()) / ratio).toAlignedRect();
}

// Shows a page with nothing focused: the window system gives the keys to
// its first control when it activates the window, and the page shows its
// controls at rest unless it asks for the keys itself.
void showAtRest(QWidget &widget, const GalleryPageInfo &info)
{
    widget.resize(info.size);
    widget.show();
    widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(QTest::qWaitForWindowActive(&widget));
    if (QWidget *focused = widget.focusWidget())
        focused->clearFocus();
}

// How many device pixels differ between two pictures of one size.
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            count += l[x] != r[x] ? 1 : 0;
    }
    return count;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The widgets of a page that show one symbol: icon toolbar buttons and
// labels showing a picture.
QList<QWidget *> symbolWidgets(QWidget *page)
{
    QList<QWidget *> found;
    const auto buttons = page->findChildren<ToolbarButton *>();
    for (ToolbarButton *button : buttons)
        if (button->kind() == ToolbarButton::Kind::icon && button->isVisible())
            found << button;
    const auto labels = page->findChildren<QLabel *>();
    for (QLabel *label : labels)
        if (label->isVisible() && !label->pixmap().isNull())
            found << label;
    return found;
}

// The pages that are whole windows, sheets and alerts, whose Tab chain the
// keyboard walks from end to end.
const QStringList windowPages{
    QStringLiteral("main-window-dual-pane"), QStringLiteral("settings-general"), QStringLiteral("settings-security"),
    QStringLiteral("settings-advanced"),     QStringLiteral("sftp-sheet"),       QStringLiteral("s3-sheet"),
    QStringLiteral("gdrive-web-sheet"),      QStringLiteral("gdrive-desktop-sheet"),
    QStringLiteral("connection-picker"),     QStringLiteral("about-window"),     QStringLiteral("cache-data-sheet"),
    QStringLiteral("image-viewer"),          QStringLiteral("alert-delete"),     QStringLiteral("alert-failure"),
    QStringLiteral("workspaces-save-sheet"),
};

// Whether a pixel carries the ring's ink, plain or on a selected row.
bool isRingInk(QRgb pixel)
{
    for (const bool onSelection : {false, true}) {
        const QColor ink = FocusRing::color(onSelection);
        if (std::abs(qRed(pixel) - ink.red()) <= 12 && std::abs(qGreen(pixel) - ink.green()) <= 12
            && std::abs(qBlue(pixel) - ink.blue()) <= 12)
            return true;
    }
    return false;
}

// How many pixels of `area` (device pixels) turn to the ring's ink between two pictures.
int pixelsTurnedToRing(const QImage &rest, const QImage &focused, const QRect &area)
{
    const QImage before = rest.convertToFormat(QImage::Format_ARGB32);
    const QImage after = focused.convertToFormat(QImage::Format_ARGB32);
    const QRect inside = area & after.rect() & before.rect();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *b = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const auto *a = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += a[x] != b[x] && isRingInk(a[x]) ? 1 : 0;
    }
    return count;
}

// The solid pixels of the ring round the smallest control it marks, a
// check box's square, at the screen's density: what a stop must show.
int smallestRingPixels()
{
    const qreal ratio = qApp->devicePixelRatio();
    constexpr int side = 14;
    QImage canvas(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        FocusRing::draw(painter, QRectF(0, 0, side, side), 4);
    }
    int count = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x)
            count += qAlpha(line[x]) == 255 ? 1 : 0;
    }
    return count;
}

// How far a point (logical pixels) lies outside a rectangle with rounded
// corners of `radius`; negative inside it.
double distanceOutside(const QRectF &shape, double radius, const QPointF &point)
{
    const double qx = std::abs(point.x() - shape.center().x()) - (shape.width() / 2 - radius);
    const double qy = std::abs(point.y() - shape.center().y()) - (shape.height() / 2 - radius);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

// How far a pixel went from `from` towards `to`, 0 to 1, on the channel where they differ most.
double shareTowards(QRgb from, QRgb pixel, const QColor &to)
{
    const int channels[3][3] = {{qRed(from), qRed(pixel), to.red()},
                                {qGreen(from), qGreen(pixel), to.green()},
                                {qBlue(from), qBlue(pixel), to.blue()}};
    int widest = 0;
    for (int c = 1; c < 3; ++c)
        if (std::abs(channels[c][2] - channels[c][0]) > std::abs(channels[widest][2] - channels[widest][0]))
            widest = c;
    return double(channels[widest][1] - channels[widest][0]) / double(channels[widest][2] - channels[widest][0]);
}

// One row per registered page that `wanted` picks, in each theme.
void addPageRows(const std::function<bool(const GalleryPageInfo &)> &wanted)
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("theme");
    const auto &pages = GalleryRegistry::pages();
    for (int i = 0; i < int(pages.size()); ++i) {
        if (!wanted(pages[std::size_t(i)]))
            continue;
        for (const AppTheme theme : {AppTheme::light, AppTheme::dark})
            QTest::addRow("%s-%s", qPrintable(pages[std::size_t(i)].name), qPrintable(toText(theme))) << i << int(theme);
    }
}

// The part of widget that its window shows, in the window's coordinates:
// what every widget round it (a scroll area's viewport, a pane, the window)
// leaves in sight.
QRect shownPart(const QWidget *widget)
{
    const QWidget *window = widget->window();
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget *around = widget->parentWidget(); around; around = around->parentWidget()) {
        shown &= QRect(around->mapTo(window, QPoint(0, 0)), around->size());
        if (around == window)
            break;
    }
    return shown;
}

QString describe(const QWidget *widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(widget->objectName());
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget); button && !button->text().isEmpty())
        text += QStringLiteral(" '%1'").arg(button->text());
    else if (!widget->accessibleName().isEmpty())
        text += QStringLiteral(" '%1'").arg(widget->accessibleName());
    return text;
}

// A focus page of the row's page and theme, at rest and with the keys on its control.
struct FocusPictures
{
    std::unique_ptr<QWidget> page;
    QImage rest;
    QImage focused;
};

void takeFocusPictures(FocusPictures &pictures)
{
    QFETCH(int, page);
    QFETCH(int, theme);
    const GalleryPageInfo &info = GalleryRegistry::pages()[std::size_t(page)];
    ThemeController::instance().apply(AppTheme(theme));
    pictures.page.reset(info.build());
    QWidget *widget = pictures.page.get();
    showAtRest(*widget, info);
    QTest::qWait(250);
    pictures.rest = widget->grab().toImage();
    info.prepare(widget);
    QTRY_VERIFY(widget->isAncestorOf(QApplication::focusWidget()));
    QTest::qWait(250);
    pictures.focused = widget->grab().toImage();
}

} // namespace

// Lays out every registered page in both themes and saves one PNG per page
// and theme into $CORVANTHEL_GALLERY_DIR (default: the build folder's
// "gallery"), so anyone can look at the widgets without running the app.
// It runs once more at twice the pixel density (QT_SCALE_FACTOR=2), whose
// pictures carry "@2x"; at both densities every symbol must sit inside its
// widget.
class TestGallery : public QObject
{
    Q_OBJECT

private:
    QDir m_output;

private Q_SLOTS:
    void initTestCase()
    {
        QString dir = qEnvironmentVariable("CORVANTHEL_GALLERY_DIR");
        if (dir.isEmpty())
            dir = QStringLiteral(CORVANTHEL_BINARY_DIR) + QStringLiteral("/gallery");
        QVERIFY(QDir().mkpath(dir));
        m_output = QDir(dir);
        QVERIFY(!GalleryRegistry::pages().empty());
    }

    void renders_data()
    {
        addPageRows([](const GalleryPageInfo &) { return true; });
    }

    void renders()
    {
        QFETCH(int, page);
        QFETCH(int, theme);
        const GalleryPageInfo &info = GalleryRegistry::pages()[std::size_t(page)];
        ThemeController::instance().apply(AppTheme(theme));

        std::unique_ptr<QWidget> widget(info.build());
        QVERIFY(widget);
        showAtRest(*widget, info);
        if (info.prepare)
            info.prepare(widget.get());
        QTest::qWait(250); // let fades and deferred layouts settle

        const QPixmap shot = widget->grab();
        QVERIFY(!shot.isNull());
        const QString suffix = qApp->devicePixelRatio() > 1.0
                                   ? QStringLiteral("@%1x").arg(qRound(qApp->devicePixelRatio()))
                                   : QString();
        const QString file = m_output.filePath(
            QStringLiteral("%1-%2%3.png").arg(info.name, toText(AppTheme(theme)), suffix));
        QVERIFY2(shot.save(file), qPrintable(file));

        // A symbol drawn too large is cut off at its widget's edges. A button
        // leaves room round its symbol, so what it paints must keep a free
        // pixel all round; a label's picture must fit the label.
        for (QWidget *symbol : symbolWidgets(widget.get())) {
            // A button with the keys rings itself whole, on purpose.
            if (symbol->hasFocus())
                continue;
            const QRect bounds = paintedBounds(symbol);
            QRect room = symbol->rect().adjusted(1, 1, -1, -1);
            if (auto *button = qobject_cast<ToolbarButton *>(symbol)) {
                // Nor may a button's symbol outgrow its square, enlarged on hover.
                const int largest = int(std::ceil(ToolbarButton::symbolSize * button->currentScale())) + 1;
                QRect square(0, 0, largest, largest);
                square.moveCenter(room.center());
                room &= square.adjusted(-1, -1, 1, 1);
            }
            if (auto *label = qobject_cast<QLabel *>(symbol)) {
                const QSize picture = label->pixmap().deviceIndependentSize().toSize();
                const bool fits = picture.width() <= label->contentsRect().width()
                                  && picture.height() <= label->contentsRect().height();
                room = fits ? label->contentsRect() : QRect();
            }
            const QString name = symbol->toolTip().isEmpty() ? symbol->objectName() : symbol->toolTip();
            QVERIFY2(!room.isNull() && (bounds.isNull() || room.contains(bounds)),
                     qPrintable(QStringLiteral("%1 \"%2\" paints %3 in %4")
                                    .arg(QString::fromLatin1(symbol->metaObject()->className()), name,
                                         rectText(bounds), rectText(symbol->rect()))));
        }
    }

    // Every page whose name says "focus" puts the keys on one control: the
    // control must look clearly different from the same page at rest, in
    // both themes and at both densities.
    void focusMarksShow_data()
    {
        addPageRows([](const GalleryPageInfo &info) { return info.name.contains(QLatin1String("focus")); });
    }

    void focusMarksShow()
    {
        FocusPictures pictures;
        takeFocusPictures(pictures);
        if (QTest::currentTestFailed())
            return;
        // A two-pixel ring round the smallest control changes a few hundred pixels; a stray caret a dozen.
        const int changed = differingPixels(pictures.rest, pictures.focused);
        QVERIFY2(changed > 60, qPrintable(QStringLiteral("%1 pixels change when %2 takes the keys")
                                              .arg(changed)
                                              .arg(QString::fromLatin1(QApplication::focusWidget()->metaObject()->className()))));
    }

    // A ring follows the shape of the control it marks, over the control's
    // own fill: nothing wholly outside the control's rounded shape changes
    // as it takes the keys (the chosen provider's pill stays a pill), the
    // ring's corners are rounded as the control's are, never square, and its
    // straight edges take the ring's ink.
    void focusRingsFollowTheirControlsShape_data()
    {
        const QStringList shaped{QStringLiteral("focus-s3-sheet-provider"), QStringLiteral("focus-sftp-sheet-field")};
        addPageRows([&shaped](const GalleryPageInfo &info) { return shaped.contains(info.name); });
    }

    void focusRingsFollowTheirControlsShape()
    {
        FocusPictures pictures;
        takeFocusPictures(pictures);
        if (QTest::currentTestFailed())
            return;
        QWidget *widget = pictures.page.get();
        const QImage rest = pictures.rest.convertToFormat(QImage::Format_ARGB32);
        const QImage focused = pictures.focused.convertToFormat(QImage::Format_ARGB32);
        QWidget *control = QApplication::focusWidget();
        const auto *button = qobject_cast<const QAbstractButton *>(control);
        const QColor ink = FocusRing::color(button && button->isChecked());
        const double radius = AppStyle::cornerRadius(control);
        const qreal ratio = widget->devicePixelRatioF();
        const QRectF shape(QPointF(control->mapTo(widget, QPoint(0, 0))), QSizeF(control->size()));
        const QRect device = QRectF(shape.topLeft() * ratio, shape.size() * ratio).toAlignedRect();
        const auto centreOf = [ratio](int x, int y) { return QPointF((x + 0.5) / ratio, (y + 0.5) / ratio); };

        QStringList outside;
        for (int y = device.top(); y <= device.bottom(); ++y) {
            for (int x = device.left(); x <= device.right(); ++x) {
                const bool wholly = distanceOutside(shape, radius, centreOf(x, y)) > M_SQRT1_2 / ratio;
                if (wholly && rest.pixel(x, y) != focused.pixel(x, y))
                    outside << QStringLiteral("(%1,%2)").arg(x - device.left()).arg(y - device.top());
            }
        }
        QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("the ring of %1 (corners of %2) paints outside it at %3")
                                                   .arg(describe(control))
                                                   .arg(radius)
                                                   .arg(outside.join(QLatin1Char(' ')))));
        for (const QPoint corner : {device.topLeft(), device.topRight(), device.bottomLeft(), device.bottomRight()}) {
            const QRgb before = rest.pixel(corner);
            if (std::max({std::abs(qRed(before) - ink.red()), std::abs(qGreen(before) - ink.green()),
                          std::abs(qBlue(before) - ink.blue())}) < 40)
                continue; // the ring's ink is the colour there: nothing to tell apart
            const double share = shareTowards(before, focused.pixel(corner), ink);
            QVERIFY2(share < 0.75, qPrintable(QStringLiteral("a square corner: %1 of the ring's ink at (%2,%3)")
                                                  .arg(share)
                                                  .arg(corner.x() - device.left())
                                                  .arg(corner.y() - device.top())));
        }
        // The top and bottom rows of the middle half, where the edges are straight.
        int inked = 0;
        int along = 0;
        for (int x = device.left() + device.width() / 4; x < device.right() - device.width() / 4; ++x) {
            for (const int y : {device.top(), device.bottom()}) {
                ++along;
                inked += isRingInk(focused.pixel(x, y)) ? 1 : 0;
            }
        }
        QVERIFY2(inked == along, qPrintable(QStringLiteral("%1 of %2 edge pixels in the ring's ink").arg(inked).arg(along)));
    }

    // Tab walks the whole chain of every window, sheet and alert: each stop
    // must be in sight whole and turn at least as many pixels to the ring's
    // ink as the ring draws round the smallest control, against the same
    // window with the keys nowhere, in both themes and at both densities
    // (and on a small screen, where the windows scroll); then Tab and
    // Shift+Tab go round once more, each stop again in sight.
    void tabChainShowsFocus_data()
    {
        QStringList missing = windowPages;
        addPageRows([&missing](const GalleryPageInfo &info) {
            missing.removeAll(info.name);
            return windowPages.contains(info.name);
        });
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(", "))));
    }

    void tabChainShowsFocus()
    {
        QFETCH(int, page);
        QFETCH(int, theme);
        const GalleryPageInfo &info = GalleryRegistry::pages()[std::size_t(page)];
        ThemeController::instance().apply(AppTheme(theme));
        std::unique_ptr<QWidget> window(info.build());
        showAtRest(*window, info);
        if (info.prepare)
            info.prepare(window.get());
        if (QWidget *focused = window->focusWidget())
            focused->clearFocus();
        QTest::qWait(250);

        const int least = smallestRingPixels();
        const qreal ratio = window->devicePixelRatioF();
        QList<QWidget *> visited;
        QStringList faults;
        // A control the keys reach is in sight whole, scrolled there if need be.
        const auto checkInSight = [&window, &faults](const QWidget *stop, const QString &where) {
            const QRect whole(stop->mapTo(window.get(), QPoint(0, 0)), stop->size());
            if (shownPart(stop) != whole)
                faults << QStringLiteral("%1, %2: %3 of %4 in sight").arg(where, describe(stop), rectText(shownPart(stop)), rectText(whole));
        };
        for (int step = 0; step < 200; ++step) {
            QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
            QTest::keyClick(from, Qt::Key_Tab);
            QWidget *stop = QApplication::focusWidget();
            // A window that keeps the keys itself and has no other stop (the
            // viewer) shows them by being the active window.
            if (!stop || (stop == window.get() && visited.isEmpty()) || (!visited.isEmpty() && stop == visited.first()))
                break;
            QVERIFY2(!visited.contains(stop), qPrintable(QStringLiteral("Tab stays in %1").arg(describe(stop))));
            QVERIFY2(stop == window.get() || window->isAncestorOf(stop), qPrintable(describe(stop)));
            visited << stop;
            QTest::qWait(50);
            checkInSight(stop, QStringLiteral("stop %1").arg(visited.size()));
            stop->clearFocus();
            QTest::qWait(50);
            const QImage rest = window->grab().toImage();
            stop->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), stop);
            QTest::qWait(50);
            const QImage focused = window->grab().toImage();
            const QRect logical(stop->mapTo(window.get(), QPoint(0, 0)), stop->size());
            const QRect area = QRectF(QPointF(logical.topLeft()) * ratio, QSizeF(logical.size()) * ratio).toAlignedRect();
            const int ring = pixelsTurnedToRing(rest, focused, area);
            if (ring < least)
                faults << QStringLiteral("stop %1, %2: %3 of %4 ring pixels").arg(visited.size()).arg(describe(stop)).arg(ring).arg(least);
        }
        // Round again each way, from wherever the last stop left the window
        // scrolled: each control still comes into sight as the keys arrive,
        // also from the tab bar above it or Shift+Tab from below.
        for (const bool backwards : {false, true}) {
            for (qsizetype step = 1; step <= visited.size(); ++step) {
                QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
                if (backwards)
                    QTest::keyClick(from, Qt::Key_Backtab, Qt::ShiftModifier);
                else
                    QTest::keyClick(from, Qt::Key_Tab);
                QWidget *stop = QApplication::focusWidget();
                if (!stop || stop == window.get())
                    break;
                checkInSight(stop, QStringLiteral("%1 %2").arg(backwards ? QStringLiteral("Shift+Tab") : QStringLiteral("Tab")).arg(step));
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS_WITHOUT_QT_WARNINGS(TestGallery)
#include "tst_gallery.moc"
