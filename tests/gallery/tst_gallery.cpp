#include "GalleryRegistry.h"
#include "QtWarnings.h"
#include "TestHome.h"

#include "models/EnumText.h"
#include "views/widgets/ThemeController.h"
#include "views/widgets/ToolbarButton.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QWidget>

#include <cmath>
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
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("theme");
        const auto &pages = GalleryRegistry::pages();
        for (int i = 0; i < int(pages.size()); ++i)
            for (const AppTheme theme : {AppTheme::light, AppTheme::dark})
                QTest::addRow("%s-%s", qPrintable(pages[std::size_t(i)].name), qPrintable(toText(theme)))
                    << i << int(theme);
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
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("theme");
        const auto &pages = GalleryRegistry::pages();
        for (int i = 0; i < int(pages.size()); ++i) {
            if (!pages[std::size_t(i)].name.contains(QLatin1String("focus")))
                continue;
            for (const AppTheme theme : {AppTheme::light, AppTheme::dark})
                QTest::addRow("%s-%s", qPrintable(pages[std::size_t(i)].name), qPrintable(toText(theme))) << i << int(theme);
        }
    }

    void focusMarksShow()
    {
        QFETCH(int, page);
        QFETCH(int, theme);
        const GalleryPageInfo &info = GalleryRegistry::pages()[std::size_t(page)];
        ThemeController::instance().apply(AppTheme(theme));
        std::unique_ptr<QWidget> widget(info.build());
        showAtRest(*widget, info);
        QTest::qWait(250);
        const QImage rest = widget->grab().toImage();
        info.prepare(widget.get());
        QTRY_VERIFY(widget->isAncestorOf(QApplication::focusWidget()));
        QTest::qWait(250);
        const QImage focused = widget->grab().toImage();
        // A two-pixel ring round the smallest control changes a few hundred pixels; a stray caret a dozen.
        const int changed = differingPixels(rest, focused);
        QVERIFY2(changed > 60, qPrintable(QStringLiteral("%1 pixels change when %2 takes the keys")
                                              .arg(changed)
                                              .arg(QString::fromLatin1(QApplication::focusWidget()->metaObject()->className()))));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS_WITHOUT_QT_WARNINGS(TestGallery)
#include "tst_gallery.moc"
