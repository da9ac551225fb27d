/*
 * Checks zooming and the status bar with real widgets and synthetic input. A ZoomLevel holds the
 * value, and both ZoomControl's buttons and ScrollWheelZoomModifier, which takes the zoom keys and
 * Ctrl-wheel for the list under the pointer, step it. The pointer cases share one window of two
 * lists, reset by freshPanes, and count the events that get past the capture. The status bar cases
 * set a connection, transfer or activity state on a bar of their own and read back which parts
 * show.
 */
#include "TestHome.h"

#include "views/widgets/ScrollWheelZoomModifier.h"
#include "views/pane/StatusBar.h"
#include "views/widgets/ZoomControl.h"
#include "views/widgets/ZoomLevel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include "views/widgets/ToolbarButton.h"
#include <QWheelEvent>

namespace {

// A list stand-in that counts what reaches it.
class EventCounter : public QWidget
{
public:
    // Counts only what reaches the widget's own handler; an event taken by a filter before that
    // leaves it unchanged.
    int wheels = 0;
    int keys = 0;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        ++wheels;
        // An accepted wheel event does not travel on to the parent.
        event->accept();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // QTest presses the modifier keys themselves too; count only the others.
        if (event->key() != Qt::Key_Control && event->key() != Qt::Key_Shift)
            ++keys;
        event->accept();
    }
};

// One notch is 120 units of angle delta, so 0.4 is sent as 48 and -6.0 as -720. The event goes
// straight to target, wherever the pointer is.
void wheel(QWidget *target, double notches, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
{
    const QPointF at(10, 10);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, qRound(notches * 120)), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, through any event filters on the target, so the caller
    // can check the result at once.
    QApplication::sendEvent(target, &event);
}

// Two panes side by side, each with its own level and capture, and a field
// elsewhere that holds the keyboard focus.
struct TwoPanes
{
    QWidget window;
    // Adding the three widgets to the window's layout makes the window their parent, and it
    // deletes them; this struct must not.
    EventCounter *left = new EventCounter;
    EventCounter *right = new EventCounter;
    EventCounter *focusHolder = new EventCounter;
    ZoomLevel leftZoom;
    ZoomLevel rightZoom;
    ScrollWheelZoomModifier *leftCapture = nullptr;
    ScrollWheelZoomModifier *rightCapture = nullptr;
    bool exposed = false;

    TwoPanes()
    {
        auto *layout = new QHBoxLayout(&window);
        for (QWidget *w : {static_cast<QWidget *>(left), static_cast<QWidget *>(right)}) {
            w->setMinimumSize(200, 200);
            layout->addWidget(w);
        }
        focusHolder->setMinimumSize(100, 200);
        layout->addWidget(focusHolder);
        // Only this widget takes the keyboard focus. The lists keep QWidget's default of no focus,
        // so a key can zoom them only through their capture.
        focusHolder->setFocusPolicy(Qt::StrongFocus);
        leftCapture = new ScrollWheelZoomModifier(left, &leftZoom);
        rightCapture = new ScrollWheelZoomModifier(right, &rightZoom);
        window.show();
        // Keyboard focus works only in the active window, so this comes before the focus is set.
        QApplication::setActiveWindow(&window);
        focusHolder->setFocus();
        // Only recorded here; freshPanes stops the run if the window never showed.
        exposed = QTest::qWaitForWindowExposed(&window);
    }
};

}

// The zoom cases work on bare levels, a control or the shared panes; the status bar cases each
// build their own bar.
class ZoomStatusBarTest : public QObject
{
    Q_OBJECT
    // One window for every pointer test: the pointer's enter and leave
    // bookkeeping carries over between windows, and the tests should not.
    std::unique_ptr<TwoPanes> m_panes;

    // Every case that uses the pointer starts here. The first call builds the window; each call
    // puts both levels back to 1.0 and clears the lists' wheel counts and the focus holder's key
    // count, but no other counts. The captures themselves are left as they are.
    TwoPanes &freshPanes()
    {
        if (!m_panes)
            m_panes = std::make_unique<TwoPanes>();
        m_panes->leftZoom.setValue(1.0);
        m_panes->rightZoom.setValue(1.0);
        m_panes->left->wheels = m_panes->right->wheels = m_panes->focusHolder->keys = 0;
        // Takes the pointer off the lists. The move may take effect later, so the cases wait for
        // underMouse before they rely on a position.
        QTest::mouseMove(m_panes->focusHolder, QPoint(5, 5));
        if (!m_panes->exposed)
            qFatal("the panes window never showed");
        return *m_panes;
    }

private Q_SLOTS:
    // Deletes the shared window at the end of the run instead of leaving it to the test object's
    // destructor.
    void cleanupTestCase() { m_panes.reset(); }

    void stepsLandOnWholeTenthsAndShowTheirPercent()
    {
        // Up from the lowest level to the highest and back: every step is the
        // exact tenth a stored setting and the percent text must show.
        ZoomLevel level(0.5);
        // Fifteen steps lead from 0.5 to 2.0. The expected value is worked out anew from whole
        // tenths each time, so it gathers no rounding error of its own.
        for (int tenths = 6; tenths <= 20; ++tenths) {
            level.stepBy(+1);
            QCOMPARE(level.value(), tenths / 10.0);
            QCOMPARE(ZoomLevel::percentText(level.value()), QString::number(tenths * 10) + QLatin1Char('%'));
        }
        // One step more at the top stays at 2.0, as the one below 0.5 stays at the bottom.
        level.stepBy(+1);
        QCOMPARE(level.value(), 2.0);
        for (int tenths = 19; tenths >= 5; --tenths) {
            level.stepBy(-1);
            QCOMPARE(level.value(), tenths / 10.0);
        }
        level.stepBy(-1);
        QCOMPARE(level.value(), 0.5);
    }

    void aDriftedLevelStepsBackOntoTheGrid_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("shownBefore");
        // Levels an earlier run stored as running sums of 0.1.
        QTest::newRow("just under 100") << 0.9999999999999999 << +1 << 1.1 << QStringLiteral("100%");
        // The nearest tenth is 1.1, so one step down is 1.0. Cutting the value down to 1.0 before
        // stepping would give 0.9.
        QTest::newRow("just over 110") << 1.0999999999999999 << -1 << 1.0 << QStringLiteral("110%");
        // Already at the lower bound but for the last digit, so a step down only tidies it to 0.5.
        QTest::newRow("just over 50") << 0.5000000000000001 << -1 << 0.5 << QStringLiteral("50%");
        // A plain sum would be 2.05, past the upper bound; the level may end only on 2.0.
        QTest::newRow("between tenths") << 1.95 << +1 << 2.0 << QStringLiteral("195%");
    }

    void aDriftedLevelStepsBackOntoTheGrid()
    {
        QFETCH(double, start);
        QFETCH(int, direction);
        QFETCH(double, expected);
        QFETCH(QString, shownBefore);
        // The percent text rounds, so 0.9999999999999999 already reads as 100% before the step and
        // the drift doesn't show.
        QCOMPARE(ZoomLevel::percentText(start), shownBefore);
        ZoomLevel level(start);
        level.stepBy(direction);
        QCOMPARE(level.value(), expected);
    }

    void keysZoomOnlyThePaneUnderThePointer()
    {
        TwoPanes &panes = freshPanes();

        // Pointer over neither list: the keys go on to the focused widget.
        QTest::mouseMove(panes.focusHolder, QPoint(5, 5));
        QTRY_VERIFY(panes.focusHolder->underMouse());
        // Keys are sent to the focus holder throughout. Only the pointer's place decides whether a
        // capture takes them first.
        QTest::keyClick(panes.focusHolder, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(panes.leftZoom.value(), 1.0);
        QCOMPARE(panes.rightZoom.value(), 1.0);
        QCOMPARE(panes.focusHolder->keys, 1);

        QTest::mouseMove(panes.left, QPoint(50, 50));
        QTRY_VERIFY(panes.left->underMouse());
        QTest::keyClick(panes.focusHolder, Qt::Key_Equal, Qt::ControlModifier);
        // Plus with Shift held zooms in as Ctrl-Equal does, so the two presses take the left level
        // from 1.0 to 1.2.
        QTest::keyClick(panes.focusHolder, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(panes.leftZoom.value(), 1.2);
        QCOMPARE(panes.rightZoom.value(), 1.0);
        // Still 1 from before: neither zoom key reached the focused widget.
        QCOMPARE(panes.focusHolder->keys, 1);

        // Without Ctrl, and other keys with Ctrl, go on as usual.
        QTest::keyClick(panes.focusHolder, Qt::Key_Equal);
        QTest::keyClick(panes.focusHolder, Qt::Key_A, Qt::ControlModifier);
        // One from the start and these two make 3.
        QCOMPARE(panes.focusHolder->keys, 3);
        QCOMPARE(panes.leftZoom.value(), 1.2);

        QTest::mouseMove(panes.right, QPoint(50, 50));
        QTRY_VERIFY(panes.right->underMouse());
        // Eight steps from 1.0 would lead to 0.2; the level stops at 0.5 after the fifth.
        for (int i = 0; i < 8; ++i)
            QTest::keyClick(panes.focusHolder, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(panes.rightZoom.value(), 0.5);
        QCOMPARE(panes.leftZoom.value(), 1.2);
        QTest::keyClick(panes.focusHolder, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(panes.rightZoom.value(), 1.0);
        // Fifteen steps from 1.0 would lead to 2.5; the level stops at 2.0 after the tenth.
        for (int i = 0; i < 15; ++i)
            QTest::keyClick(panes.focusHolder, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(panes.rightZoom.value(), 2.0);
    }

    void zoomKeysClaimTheShortcutOverrideOnlyWhileHovered()
    {
        TwoPanes &panes = freshPanes();
        // Qt sends a ShortcutOverride before it fires a shortcut, and a widget that accepts it
        // gets the key as an ordinary press instead. The event is ignored first, so a true result
        // can come only from a receiver that accepted it.
        auto overrideClaimed = [&panes](Qt::Key key) {
            QKeyEvent event(QEvent::ShortcutOverride, key, Qt::ControlModifier);
            event.ignore();
            QApplication::sendEvent(panes.focusHolder, &event);
            return event.isAccepted();
        };
        QTest::mouseMove(panes.focusHolder, QPoint(5, 5));
        QTRY_VERIFY(panes.focusHolder->underMouse());
        QVERIFY(!overrideClaimed(Qt::Key_0));
        QTest::mouseMove(panes.left, QPoint(50, 50));
        QTRY_VERIFY(panes.left->underMouse());
        // A menu shortcut on Ctrl-0 must not fire while the list zooms.
        QVERIFY(overrideClaimed(Qt::Key_0));
        // Ctrl alone is not enough: a key that doesn't zoom stays free for shortcuts even over a
        // list.
        QVERIFY(!overrideClaimed(Qt::Key_A));
        QCOMPARE(panes.leftZoom.value(), 1.0);
    }

    void ctrlScrollStepsOncePerThresholdAndNeverScrolls()
    {
        TwoPanes &panes = freshPanes();
        QTest::mouseMove(panes.left, QPoint(50, 50));
        QTRY_VERIFY(panes.left->underMouse());

        // Small deltas add up: every third event of 0.4 makes a step.
        for (int i = 0; i < 6; ++i)
            wheel(panes.left, 0.4);
        // Six events make two steps, 1.0 to 1.2.
        QCOMPARE(panes.leftZoom.value(), 1.2);
        // The list saw none of the six, so a Ctrl-scroll never moves its content.
        QCOMPARE(panes.left->wheels, 0);

        // One large event makes exactly one step.
        wheel(panes.left, -6.0);
        // Six notches in one event still lower the level by a single tenth, from 1.2 to 1.1. What
        // is left over must not turn into further steps.
        QCOMPARE(panes.leftZoom.value(), 1.1);
        QCOMPARE(panes.left->wheels, 0);

        // A remainder below the threshold is kept for the next Ctrl-scroll.
        wheel(panes.left, 0.6);
        QCOMPARE(panes.leftZoom.value(), 1.1);
        wheel(panes.left, 0.6);
        // The two events of 72 units step only together, which shows the first was remembered.
        QCOMPARE(panes.leftZoom.value(), 1.2);

        // Without Ctrl the list scrolls as usual.
        wheel(panes.left, 1.0, Qt::NoModifier);
        QCOMPARE(panes.left->wheels, 1);
        QCOMPARE(panes.rightZoom.value(), 1.0);
    }

    void controlButtonsStopAtTheBoundsAndDoubleClickResets()
    {
        ZoomLevel level(1.0);
        ZoomControl control(&level);
        control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&control));
        QCOMPARE(control.percentLabel()->text(), QStringLiteral("100%"));

        // Five clicks take 1.0 down to 0.5, and the last one is what disables the button.
        for (int i = 0; i < 5; ++i)
            QTest::mouseClick(control.zoomOutButton(), Qt::LeftButton);
        QCOMPARE(level.value(), 0.5);
        QCOMPARE(control.percentLabel()->text(), QStringLiteral("50%"));
        QVERIFY(!control.zoomOutButton()->isEnabled());
        // A click on the disabled button must leave the level where it is.
        QTest::mouseClick(control.zoomOutButton(), Qt::LeftButton);
        QCOMPARE(level.value(), 0.5);

        // A single click on the percent text does nothing; only the double click resets.
        QTest::mouseClick(control.percentLabel(), Qt::LeftButton);
        QCOMPARE(level.value(), 0.5);
        QTest::mouseDClick(control.percentLabel(), Qt::LeftButton);
        QCOMPARE(level.value(), 1.0);
        QVERIFY(control.zoomOutButton()->isEnabled());

        // Set on the level directly, not through the buttons: the control has to follow changes
        // made elsewhere.
        level.setValue(2.0);
        QVERIFY(!control.zoomInButton()->isEnabled());
        QCOMPARE(control.percentLabel()->text(), QStringLiteral("200%"));
    }

    void connectionPart_data()
    {
        QTest::addColumn<bool>("isRemote");
        QTest::addColumn<bool>("sessionBased");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dot");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("disconnect");
        QTest::addColumn<QString>("connections");
        // A local pane shows nothing of its connections, even with two of them open.
        QTest::newRow("local") << false << true << 2 << "srv" << false << "" << false << "";
        QTest::newRow("not connected") << true << true << 0 << "srv" << true << "Not connected" << false << "";
        // Exactly one connection with a name is the only row that offers Disconnect.
        QTest::newRow("one named") << true << true << 1 << "srv" << true << "srv" << true << "";
        // With no name to show, the count button takes the label's place.
        QTest::newRow("one unnamed") << true << true << 1 << "" << true << "" << false << "1 connected";
        QTest::newRow("three") << true << true << 3 << "srv" << true << "" << false << "3 connected";
        // Without sessions there is nothing to be connected to or cut off, so the name stands
        // alone, with neither dot nor button.
        QTest::newRow("no sessions, named") << true << false << 0 << "bucket" << false << "bucket" << false << "";
        QTest::newRow("no sessions, unnamed") << true << false << 0 << "" << false << "" << false << "";
    }
    void connectionPart()
    {
        QFETCH(bool, isRemote);
        QFETCH(bool, sessionBased);
        QFETCH(int, count);
        QFETCH(QString, name);
        QFETCH(bool, dot);
        QFETCH(QString, label);
        QFETCH(bool, disconnect);
        QFETCH(QString, connections);

        ZoomLevel level;
        StatusBar bar(&level);
        bar.setRemote(isRemote);
        bar.setSessionBased(sessionBased);
        bar.setActiveConnectionCount(count);
        bar.setConnectionName(name);
        bar.resize(500, 30);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));

        QCOMPARE(bar.connectionDot()->isVisible(), dot);
        // A hidden label or button reads as empty text, so an empty column means that nothing is
        // shown.
        QCOMPARE(bar.connectionLabel()->isVisible() ? bar.connectionLabel()->text() : QString(), label);
        QCOMPARE(bar.disconnectButton()->isVisible(), disconnect);
        QCOMPARE(bar.connectionsButton()->isVisible() ? bar.connectionsButton()->text() : QString(), connections);
    }

    void connectionButtonsCallTheirActions()
    {
        ZoomLevel level;
        StatusBar bar(&level);
        int disconnects = 0;
        int shows = 0;
        bar.setRemote(true);
        bar.setSessionBased(true);
        bar.setConnectionName(QStringLiteral("srv"));
        // One named connection brings up the disconnect button; the count of 2 set later swaps it
        // for the connections button.
        bar.setActiveConnectionCount(1);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Without actions the buttons do nothing.
        QTest::mouseClick(bar.disconnectButton(), Qt::LeftButton);
        bar.setOnDisconnect([&disconnects] { ++disconnects; });
        bar.setOnShowConnections([&shows] { ++shows; });
        QTest::mouseClick(bar.disconnectButton(), Qt::LeftButton);
        // One and not two: the click made before the action was set is not kept for later.
        QCOMPARE(disconnects, 1);
        bar.setActiveConnectionCount(2);
        QCOMPARE(bar.connectionsButton()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(bar.connectionsButton(), Qt::LeftButton);
        QCOMPARE(shows, 1);
    }

    void transferIndicatorAndInactiveDimming()
    {
        ZoomLevel level;
        StatusBar bar(&level);
        bar.resize(500, 30);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(!bar.transferIndicator()->isVisible());
        bar.setTransferring(true);
        QVERIFY(bar.transferIndicator()->isVisible());
        // It sits between the spacer and the zoom control.
        QVERIFY(bar.transferIndicator()->geometry().right() < bar.zoomControl()->geometry().left());
        bar.setTransferring(false);
        QVERIFY(bar.transferIndicator()->isVisible());  // still fading out
        // The indicator shows at once but hides after a fade, so only its going is waited for.
        QTRY_VERIFY(!bar.transferIndicator()->isVisible());

        QCOMPARE(bar.dimming(), 0.0);
        bar.setActive(false);
        // Dimming runs from 0.0 for an active bar to 1.0 for an inactive one. It may take time to
        // get there, so the end value is polled.
        QTRY_COMPARE(bar.dimming(), 1.0);
        bar.setActive(true);
        QTRY_COMPARE(bar.dimming(), 0.0);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(ZoomStatusBarTest)
#include "tst_zoom_status_bar.moc"
