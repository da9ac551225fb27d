/*
 * Checks the style hints, hover effects, glass painting and window helpers of the widget layer,
 * partly through pure functions fed from tables and partly through real windows that receive
 * hand-made events. Several tests steer behaviour through the shared UserDefaults store, so they
 * set a key, look at the effect and remove the key again for the tests after them. For the
 * titlebar tests, WindowFixture builds a window with a toolbar band and a content area, and
 * sendDoubleClick() delivers the event to whichever widget lies under the point. The window state
 * and the click counters then tell who handled it.
 */
#include "TestHome.h"

#include "platform/UserDefaults.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/GlassSurface.h"
#include "views/widgets/HoverableStyle.h"
#include "views/widgets/ThemeController.h"
#include "views/widgets/ToolbarButton.h"
#include "views/widgets/WindowHooks.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace {

void sendDoubleClick(QWidget *window, QPoint inWindow)
{
    // childAt() returns null where no child covers the point, and then the window itself is the
    // target. Picking the innermost child matters, because the tests ask whether a button or the
    // content gets the event before the titlebar handler acts.
    QWidget *target = window->childAt(inWindow);
    if (!target)
        target = window;
    // The event carries positions in the target's coordinates, so a point given for the window has
    // to be mapped before it is sent.
    const QPoint local = target->mapFrom(window, inWindow);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, local, target->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &dbl);
}

// A double click that reaches the widget it was meant for.
class ClickCounter : public QWidget
{
public:
    int doubleClicks = 0;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        ++doubleClicks;
        // Accepting the event stops Qt from passing it on to the parent widget. The count is
        // therefore the only trace a delivered double click leaves here.
        event->accept();
    }
};

// A window with a toolbar band (a button and empty space) above its content.
struct WindowFixture
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Band, button and content start without a parent. Adding them to the layouts hands them to
    // the window's widget tree, so destroying the window deletes them as well.
    QWidget *band = new QWidget;
    QPushButton *button = new QPushButton(QStringLiteral("Back"));
    ClickCounter *content = new ClickCounter;

    WindowFixture()
    {
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        band->setFixedHeight(40);
        auto *bandLayout = new QHBoxLayout(band);
        bandLayout->addWidget(button);
        bandLayout->addStretch(1);
        layout->addWidget(band);
        layout->addWidget(content, 1);
        // Installed once the band sits in the window's layout and before the window is shown.
        new TitlebarDoubleClickHandler(band);
        window->resize(500, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The band is 500 wide and 40 high, with the button at its left and a stretch after it, so
    // (400, 20) falls on bare band.
    QPoint emptyBandPoint() const { return QPoint(400, 20); }
    // The button's geometry is relative to the band, so the band's own position is added to get a
    // point in the window.
    QPoint buttonPoint() const { return button->geometry().center() + band->pos(); }
};

} // namespace

class TestStylesAndHooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ThemeController::instance().apply(AppTheme::light); }

    void toolTipDelayComesFromTheSettings()
    {
        UserDefaults &defaults = UserDefaults::standard();
        // Asks the style afresh at each call, which is how a changed setting can show without a
        // new style being installed.
        const auto delay = [] { return qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay); };
        // Registered defaults apply only while no value has been set. That gives 500 here and lets
        // the 150 stored below take precedence.
        defaults.registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 500}});
        QCOMPARE(delay(), 500);
        defaults.setValue(QStringLiteral("NSInitialToolTipDelay"), 150);
        QCOMPARE(delay(), 150);
        defaults.setValue(QStringLiteral("NSInitialToolTipDelay"), QStringLiteral("soon"));
        QVERIFY(delay() > 0); // a value that is not a number falls back to the style's own delay
        // Removes the text value, so that later tests do not run with a setting that is not a
        // number.
        defaults.remove(QStringLiteral("NSInitialToolTipDelay"));
    }

    void highlightOpacity_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<double>("opacity");
        // Being active and hovered at once has a value of its own, 0.2, and is not the sum 0.14 +
        // 0.15 = 0.29.
        QTest::newRow("idle") << false << false << 0.0;
        QTest::newRow("hovered") << false << true << 0.15;
        QTest::newRow("active") << true << false << 0.14;
        QTest::newRow("active and hovered") << true << true << 0.2;
    }

    void highlightOpacity()
    {
        QFETCH(bool, active);
        QFETCH(bool, hovered);
        QFETCH(double, opacity);
        QCOMPARE(HoverableStyle::highlightOpacity(active, hovered), opacity);
    }

    void hoverScalesUnlessMotionIsReduced()
    {
        // Growth to 1.08 needs the first and third arguments true and the second, reduced motion,
        // false. Each of the next three lines turns one of them round and expects the plain size.
        QCOMPARE(HoverableStyle::scale(true, false, true), 1.08);
        QCOMPARE(HoverableStyle::scale(true, true, true), 1.0);
        QCOMPARE(HoverableStyle::scale(false, false, true), 1.0);
        QCOMPARE(HoverableStyle::scale(true, false, false), 1.0);

        ToolbarIconButton button(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), true, {});
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // The enter event is made by hand, so the result does not depend on where the real pointer
        // is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(&button, &enter);
        // Waits for the value, as the highlight may need some time to reach it.
        QTRY_COMPARE(button.highlightOpacity(), 0.15);
        QCOMPARE(button.currentScale(), 1.08);
        UserDefaults::standard().setValue(QStringLiteral("reduceMotion"), true);
        // The button has received no new event since the setting changed, so its scale has to be
        // worked out from the current setting when asked.
        QCOMPARE(button.currentScale(), 1.0);
        QCOMPARE(button.highlightOpacity(), 0.15); // the highlight still shows
        UserDefaults::standard().remove(QStringLiteral("reduceMotion"));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        QTRY_COMPARE(button.highlightOpacity(), 0.0);
        button.setActive(true);
        QTRY_COMPARE(button.highlightOpacity(), 0.14);
    }

    void disabledIconButtonIgnoresClicks()
    {
        int clicks = 0;
        // The third argument starts the button disabled while its callback is already in place.
        // The click after setEnabled(true) then proves that the earlier zero came from the
        // disabled state and not from a missing callback.
        ToolbarIconButton button(QStringLiteral("Delete"), QStringLiteral("trash"), false, [&] { ++clicks; });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QCOMPARE(button.toolTip(), QStringLiteral("Delete"));
        QCOMPARE(button.accessibleName(), QStringLiteral("Delete"));
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 0);
        button.setEnabled(true);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QCOMPARE(button.sizeHint(), QSize(36, 30));
    }

    void glassSurfaceWithoutShadowDrawsNothingOutside()
    {
        for (const double radius : {0.0, 8.0}) {
            QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            QPainterPath shape;
            // The shape covers x 20 to 100 and y 20 to 50. The probe at y 56 lies six pixels below
            // it, within reach of a shadow of radius 8 but untouched when the radius is 0.
            shape.addRoundedRect(QRectF(20, 20, 80, 30), 8, 8);
            GlassSurface::paint(&painter, shape, Qt::red, radius);
            // The painter has to finish before the image is read, so that everything painted is in
            // the pixels.
            painter.end();
            const int belowAlpha = image.pixelColor(60, 56).alpha();
            QVERIFY2(radius > 0 ? belowAlpha > 0 : belowAlpha == 0, qPrintable(QString::number(radius)));
            QCOMPARE(image.pixelColor(60, 20).red(), 255);            // the stroke, inside the edge
            QCOMPARE(image.pixelColor(60, 35), AppPalette::current().material); // the material
        }
    }

    void windowReaderReportsEachNewWindow()
    {
        QWidget first;
        QWidget second;
        QList<QWidget *> reported;
        auto *host = new QWidget;
        auto *reader = new WindowReader(host, [&](QWidget *window) { reported << window; });
        QVERIFY(reported.isEmpty()); // in no window yet
        host->setParent(&first);
        // Reparenting into a window is enough to be reported; the window need not be visible.
        QCOMPARE(reported, QList<QWidget *>{&first});
        // The new closure adds its window twice, so the list shows which closure ran: one entry
        // from the old, two from the new.
        reader->setOnWindow([&](QWidget *window) { reported << window << window; });
        QCOMPARE(reported.size(), 1); // a new closure reports nothing by itself
        host->setParent(&second);
        QCOMPARE(reported, (QList<QWidget *>{&first, &second, &second}));
        host->setParent(nullptr); // out of every window: nothing
        QCOMPARE(reported.size(), 3);
        // After setParent(nullptr) no window owns the host any more, so it has to be deleted here.
        delete host;
    }

    void titlebarActionForSetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("action");
        // Zoom is the answer for anything but an exact Minimize or None. The last row shows that
        // the comparison respects case: none in small letters still zooms.
        QTest::newRow("missing") << QString() << int(TitlebarDoubleClickHandler::Action::zoom);
        QTest::newRow("maximize") << QStringLiteral("Maximize") << int(TitlebarDoubleClickHandler::Action::zoom);
        QTest::newRow("minimize") << QStringLiteral("Minimize") << int(TitlebarDoubleClickHandler::Action::minimize);
        QTest::newRow("none") << QStringLiteral("None") << int(TitlebarDoubleClickHandler::Action::none);
        QTest::newRow("case differs") << QStringLiteral("none") << int(TitlebarDoubleClickHandler::Action::zoom);
    }

    void titlebarActionForSetting()
    {
        QFETCH(QString, value);
        QFETCH(int, action);
        QCOMPARE(int(TitlebarDoubleClickHandler::actionForSetting(value)), action);
    }

    void doubleClickOnEmptyBandZooms()
    {
        // With the key gone the default action, zoom, is in force. The second double click has to
        // undo the first.
        UserDefaults::standard().remove(QString::fromLatin1(TitlebarDoubleClickHandler::settingKey));
        WindowFixture f;
        sendDoubleClick(f.window.get(), f.emptyBandPoint());
        QVERIFY(f.window->windowState() & Qt::WindowMaximized);
        sendDoubleClick(f.window.get(), f.emptyBandPoint());
        QVERIFY(!(f.window->windowState() & Qt::WindowMaximized));
    }

    void doubleClickOnAControlOrTheContentIsLeftAlone()
    {
        WindowFixture f;
        // These checks need the zoom action in force. With None stored, the window would stay
        // unmaximised whoever took the double click.
        sendDoubleClick(f.window.get(), f.buttonPoint());
        QVERIFY(!(f.window->windowState() & Qt::WindowMaximized));
        // y 200 lies well below the 40-pixel band, so this point belongs to the content, whose
        // counter shows that the event got through.
        sendDoubleClick(f.window.get(), QPoint(250, 200));
        QCOMPARE(f.content->doubleClicks, 1);
        QVERIFY(!(f.window->windowState() & Qt::WindowMaximized));
    }

    void minimizeAndNone()
    {
        UserDefaults::standard().setValue(QString::fromLatin1(TitlebarDoubleClickHandler::settingKey),
                                          QStringLiteral("None"));
        {
            WindowFixture f;
            sendDoubleClick(f.window.get(), f.emptyBandPoint());
            QCOMPARE(f.window->windowState(), Qt::WindowNoState);
        }
        UserDefaults::standard().setValue(QString::fromLatin1(TitlebarDoubleClickHandler::settingKey),
                                          QStringLiteral("Minimize"));
        WindowFixture f;
        sendDoubleClick(f.window.get(), f.emptyBandPoint());
        QVERIFY(f.window->windowState() & Qt::WindowMinimized);
        UserDefaults::standard().remove(QString::fromLatin1(TitlebarDoubleClickHandler::settingKey));
    }

    void anotherWindowIsLeftAlone()
    {
        WindowFixture f;
        ClickCounter other;
        other.resize(200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The point would fall inside the band if it were taken in the fixture's window. The
        // handler must therefore go by the window that got the event and not by the position
        // alone. This window has no children, so the event goes to the window itself.
        sendDoubleClick(&other, QPoint(20, 20));
        QCOMPARE(other.doubleClicks, 1);
        QCOMPARE(f.window->windowState(), Qt::WindowNoState);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestStylesAndHooks)
#include "tst_styles_hooks.moc"
