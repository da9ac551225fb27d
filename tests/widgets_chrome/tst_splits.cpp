/*
 * Checks the draggable splits by showing them, sending mouse events to their dividers and
 * comparing the resulting widths and callbacks with worked-out numbers. Widths reach a split
 * through a ValueBinding, which Bound backs with a plain variable and a write counter, so a test
 * can tell a width that is only shown from one that is stored. Handle positions and pane widths
 * need a laid-out window, so showAt() comes before any dragHandle() or doubleClick(). Where a
 * write may come later than the release, the test waits for it. A few checks read the shared log
 * file through logText().
 */
#include "TestHome.h"

#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "views/widgets/CardSplitView.h"
#include "views/widgets/ResizableSplitView.h"
#include "views/widgets/SidePanelCard.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/ThemeController.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QSplitterHandle>

#include <memory>

namespace {

QString logText()
{
    // Flushing first brings lines the logger still holds into the file, so a check made right
    // after a write finds them.
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().filePath());
    // An unreadable log gives an empty text. countOf() then returns 0 and contains() false, so the
    // caller's comparison fails instead of this helper.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

int countOf(const QString &text, const QString &needle)
{
    return int(text.count(needle));
}

// A binding that counts its writes.
struct Bound
{
    double value;
    int writes = 0;
    // Both closures keep a pointer to this object, so a Bound must stay in place and outlive the
    // split that uses it. The tests declare it before the split, which makes it the later of the
    // two to be destroyed.
    ValueBinding binding()
    {
        return {[this] { return value; }, [this](double v) {
                    value = v;
                    // Counts each call of the setter, even one that stores the number already
                    // there, so needless writes show up too. Assigning to value directly leaves
                    // the counter alone.
                    ++writes;
                }};
    }
};

template <typename W>
void showAt(W *widget, int width)
{
    // The size is set before show() because the first layout settles the opening width of a panel.
    // Showing first and resizing afterwards would test a resize instead.
    widget->resize(width, 300);
    widget->show();
    // On failure QVERIFY returns from this helper only. The test is marked as failed, but the
    // caller's next lines still run.
    QVERIFY(QTest::qWaitForWindowExposed(widget));
    QCoreApplication::processEvents();
}

// Presses on a splitter handle, moves by dx and releases.
void dragHandle(QWidget *handle, int dx)
{
    // Points are in the handle's own coordinates. Once the handle has followed the first move, the
    // second is measured from its new place, so the total travel can exceed dx. Callers therefore
    // compare with a limit or with panelWidth(), not with dx itself.
    const QPoint start(handle->width() / 2, 20);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + QPoint(dx / 2, 0));
    QTest::mouseMove(handle, start + QPoint(dx, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
    QCoreApplication::processEvents();
}

// What a window system delivers for a double click: press, release, double click, release.
void doubleClick(QWidget *widget, QPoint pos)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
    QCoreApplication::processEvents(); // the second click comes later than the first one's follow-ups
    // This event goes straight to the widget, past the window system, so the global position has
    // to be worked out here.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() ahead of the
// others. A slot whose name ends in _data supplies the rows for the slot of the same name, which
// then runs once for each row.
class TestSplits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ThemeController::instance().apply(AppTheme::light); }

    void cardSplitCallbacks()
    {
        CardSplitView split;
        split.addWidget(new QWidget);
        split.addWidget(new QWidget);
        showAt(&split, 400);
        int doubleClicks = 0;
        int dragEnds = 0;
        // Read between press and release and checked only after the release, so a failing check
        // cannot leave the button pressed.
        bool draggingDuringPress = false;
        split.onDividerDoubleClick = [&] { ++doubleClicks; };
        split.onDragEnded = [&] { ++dragEnds; };
        // QSplitter numbers a handle after the widget to its right. Handle 0 belongs to the first
        // widget and stays hidden, so the divider between two panes is handle 1.
        QSplitterHandle *handle = split.handle(1);

        // The grab zone reaches four pixels past the one-pixel divider on each side.
        QCOMPARE(split.handleRect().width(), split.dividerRect().width() + 8);
        QCOMPARE(handle->geometry(), split.handleRect());

        // A click without movement still ends a drag, once.
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(1, 10));
        draggingDuringPress = split.isDragging();
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(1, 10));
        QVERIFY(draggingDuringPress);
        QVERIFY(!split.isDragging());
        QCOMPARE(dragEnds, 1);

        // A double click: the first click is a press as usual, the second calls back instead.
        doubleClick(handle, QPoint(1, 10));
        QCOMPARE(doubleClicks, 1);
        // The count goes from 1 to 2, not 3: the first click of the pair ends a drag as before,
        // while the second press and its release add nothing.
        QCOMPARE(dragEnds, 2);

        // With nobody listening, a double click does nothing at all.
        split.onDividerDoubleClick = nullptr;
        doubleClick(handle, QPoint(1, 10));
        // Again one more, from the first click alone. An empty callback must neither be called nor
        // turn the second click into a drag.
        QCOMPARE(dragEnds, 3);
    }

    void cardSplitWithOnePaneHasNoDivider()
    {
        CardSplitView split;
        split.addWidget(new QWidget);
        QCOMPARE(split.dividerRect(), QRect());
    }

    void sidebarFirstWidth_data()
    {
        QTest::addColumn<double>("bound");
        QTest::addColumn<int>("splitWidth");
        QTest::addColumn<int>("expected");
        // The rows cover the sidebar's range of 150 to 400 and the 200 pixels kept for the
        // content. At 500 wide the panel may take 500 - 200 = 300, so a bound 380 is cut to 300.
        // At 300 wide only 100 would remain, and there the panel's minimum of 150 wins over the
        // content's share.
        QTest::newRow("below the minimum") << 100.0 << 900 << 150;
        QTest::newRow("above the maximum, room") << 1000.0 << 900 << 400;
        QTest::newRow("content keeps 200") << 380.0 << 500 << 300;
        QTest::newRow("narrow split") << 220.0 << 300 << 150;
    }

    void sidebarFirstWidth()
    {
        QFETCH(double, bound);
        QFETCH(int, splitWidth);
        QFETCH(int, expected);
        Bound width{bound};
        auto *content = new QWidget;
        content->setMinimumWidth(0);
        ResizableSidebar sidebar(width.binding(), new QWidget, content);
        showAt(&sidebar, splitWidth);
        QCOMPARE(int(sidebar.panelWidth()), expected);
    }

    void sidebarDividerLimits()
    {
        // The three numbers are the least width, the greatest width and the width a double click
        // returns to. largestPanelWidth() takes 200 off the split's width and holds the rest
        // between the first two: 500 gives 300, 300 gives 100 and so 150, 1000 gives 800 and so
        // 400.
        const SidePanelSplitView::Limits limits{150, 400, 220};
        QCOMPARE(SidePanelSplitView::largestPanelWidth(500, limits), 300.0);
        QCOMPARE(SidePanelSplitView::largestPanelWidth(300, limits), 150.0);
        QCOMPARE(SidePanelSplitView::largestPanelWidth(1000, limits), 400.0);
        const auto inspector = ResizableInspector::inspectorLimits;
        QCOMPARE(SidePanelSplitView::largestPanelWidth(600, inspector), 400.0); // divider 200…380
        // 350 - 200 = 150 lies under the inspector's minimum of 220, so the minimum is returned.
        // initialWidth() below keeps the bound number within 220 and 460 without knowing the
        // split's width.
        QCOMPARE(SidePanelSplitView::largestPanelWidth(350, inspector), 220.0);
        QCOMPARE(SidePanelSplitView::initialWidth(500, inspector), 460.0);
        QCOMPARE(SidePanelSplitView::initialWidth(100, inspector), 220.0);

        // Dragging far right stops where the content keeps 200 pixels.
        Bound width{220};
        ResizableSidebar sidebar(width.binding(), new QWidget, new QWidget);
        showAt(&sidebar, 500);
        dragHandle(sidebar.handle(1), 400);
        QCOMPARE(int(sidebar.panelWidth()), 300);
        // The panel's width on screen is compared at once, the bound number with a waiting
        // comparison, since the write may arrive only after the events of the drag have been
        // handled.
        QTRY_COMPARE(width.value, 300.0);
        dragHandle(sidebar.handle(1), -400);
        QCOMPARE(int(sidebar.panelWidth()), 150);
        QTRY_COMPARE(width.value, 150.0);
    }

    void inspectorFirstLayout()
    {
        Bound width{500};
        ResizableInspector inspector(width.binding(), new QWidget, new QWidget);
        showAt(&inspector, 1000);
        // The bound 500 is over the inspector's maximum of 460. The split's 1000 pixels leave 800
        // beside the content's 200, so the maximum is the limit that applies here.
        QCOMPARE(int(inspector.panelWidth()), 460);
        // The inspector's panel comes second, after the content, so it grows when the divider
        // moves left. The sidebar is the mirror image.
        QCOMPARE(inspector.widget(1), static_cast<QWidget *>(inspector.panelCard()));
    }

    void doubleClickResetsToTheDefault()
    {
        // The start values, 300 here and 400 for the inspector, differ from the defaults of 220
        // and 280, so both the visible width and the stored number have to change for the test to
        // pass.
        Bound sidebarWidth{300};
        ResizableSidebar sidebar(sidebarWidth.binding(), new QWidget, new QWidget);
        showAt(&sidebar, 900);
        doubleClick(sidebar.handle(1), QPoint(2, 10));
        QCOMPARE(int(sidebar.panelWidth()), 220);
        QTRY_COMPARE(sidebarWidth.value, 220.0);

        Bound inspectorWidth{400};
        ResizableInspector inspector(inspectorWidth.binding(), new QWidget, new QWidget);
        showAt(&inspector, 900);
        doubleClick(inspector.handle(1), QPoint(2, 10));
        QCOMPARE(int(inspector.panelWidth()), 280);
        QTRY_COMPARE(inspectorWidth.value, 280.0);
    }

    void windowResizeLeavesThePanelAndWritesNothing()
    {
        Bound width{240};
        ResizableSidebar sidebar(width.binding(), new QWidget, new QWidget);
        showAt(&sidebar, 900);
        QTest::qWait(10);
        // The baseline is taken after a short wait, so a late write caused by showing would
        // already be counted and could not be mistaken for one made by the resize.
        const int writes = width.writes;
        sidebar.resize(700, 300);
        QTest::qWait(10);
        QCOMPARE(int(sidebar.panelWidth()), 240);
        QCOMPARE(width.writes, writes);

        // A change of the bound number elsewhere does not move the divider, nor does a resize write over it.
        width.value = 330;
        sidebar.resize(720, 300);
        QTest::qWait(10);
        QCOMPARE(int(sidebar.panelWidth()), 240);
        QCOMPARE(width.value, 330.0);
        QCOMPARE(width.writes, writes);
    }

    // The window squeezes a panel for its content and gives the width back; only a drag is the user's.
    void aSqueezedPanelComesBackAndOnlyADragIsStored_data()
    {
        QTest::addColumn<bool>("inspector");
        QTest::newRow("sidebar") << false;
        QTest::newRow("inspector") << true;
    }

    void aSqueezedPanelComesBackAndOnlyADragIsStored()
    {
        QFETCH(bool, inspector);
        Bound width{350};
        std::unique_ptr<SidePanelSplitView> split;
        if (inspector)
            split = std::make_unique<ResizableInspector>(width.binding(), new QWidget, new QWidget);
        else
            split = std::make_unique<ResizableSidebar>(width.binding(), new QWidget, new QWidget);
        // A const int with a constant initialiser can be read in the lambda below without a
        // capture. Making it a plain variable would stop that lambda from compiling.
        const int least = 170;
        // The first function gives the width the content would like, the second the width it
        // cannot go under. The panel shrinks to honour the first and folds away to honour the
        // second.
        split->setContentNeeds([] { return 400; }, [] { return least; });
        const int panelLeast = int(split->limits().minWidth);
        showAt(split.get(), 1000);
        QCOMPARE(int(split->panelWidth()), 350);

        // Narrower: the panel gives way for the content's room, down to its minimum.
        split->resize(650, 300);
        QTest::qWait(10);
        // 650 - 400 = 250 is left for the panel, less than the 350 it was given but still above
        // both panels' minimum.
        QCOMPARE(int(split->panelWidth()), 250);
        // Room for both minimums, the one-pixel divider and 20 to spare: 150 + 1 + 170 + 20 = 341
        // for the sidebar, 411 for the inspector. The panel sits at its minimum but must not fold
        // yet.
        split->resize(panelLeast + 1 + least + 20, 300);
        QTest::qWait(10);
        QCOMPARE(int(split->panelWidth()), panelLeast);
        QVERIFY(!split->isPanelFolded());
        // Too narrow for the content's least width beside the panel: the panel folds away, nothing is cut.
        split->resize(panelLeast + least - 20, 300);
        QTest::qWait(10);
        QVERIFY(split->isPanelFolded());
        QCOMPARE(split->content()->width(), split->width());
        // With the panel folded only the content's least width counts, so the window can be made
        // narrower than both panes together would allow.
        QCOMPARE(split->minimumSizeHint().width(), least);

        // Wider again: the width the user chose is back, and none of it was stored.
        split->resize(1000, 300);
        QTest::qWait(10);
        QVERIFY(!split->isPanelFolded());
        QCOMPARE(int(split->panelWidth()), 350);
        QCOMPARE(width.writes, 0);
        QCOMPARE(width.value, 350.0);

        // A press on the divider of a squeezed panel that moves nothing stores nothing; a drag stores where it ended.
        split->resize(650, 300);
        QTest::qWait(10);
        QWidget *handle = split->handle(1);
        QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(handle->width() / 2, 20));
        QTest::qWait(10);
        QCOMPARE(width.writes, 0);
        // Each direction makes the panel smaller, since the inspector lies to the right of its
        // divider and the sidebar to the left. The panel already has all the width the content
        // leaves it, so only shrinking can change it.
        dragHandle(handle, inspector ? 10 : -10);
        const double dragged = split->panelWidth();
        QVERIFY(dragged < 250 && dragged >= panelLeast);
        QTRY_COMPARE(width.value, dragged);
        QCOMPARE(width.writes, 1);
        split->resize(1000, 300);
        QTest::qWait(10);
        // The dragged width has replaced 350 as the user's choice, so the wider window no longer
        // brings 350 back.
        QCOMPARE(split->panelWidth(), dragged);
    }

    void storedRatioIsShownClamped_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("shown");
        QTest::newRow("too small") << QVariant(0.05) << 0.1;
        QTest::newRow("too large") << QVariant(0.95) << 0.9;
        QTest::newRow("in range") << QVariant(0.3) << 0.3;
        QTest::newRow("not a number") << QVariant(QStringLiteral("wide")) << 0.5;
        QTest::newRow("missing") << QVariant() << 0.5;
    }

    void storedRatioIsShownClamped()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, shown);
        UserDefaults &defaults = UserDefaults::standard();
        const QString key = QString::fromLatin1(ResizableSplitView::settingKey);
        // The rows share one settings store, so the missing row has to remove what an earlier row
        // put there. An invalid QVariant marks that row.
        if (stored.isValid())
            defaults.setValue(key, stored);
        else
            defaults.remove(key);
        ResizableSplitView split(ValueBinding::userDefault(defaults, key, 0.5), new QWidget, new QWidget);
        showAt(&split, 1000);
        QCOMPARE(split.effectiveRatio(), shown);
        QCOMPARE(split.leading()->width(), int(std::lround(1000 * shown)));
        // Showing never writes the setting.
        QCOMPARE(defaults.value(key), stored);
    }

    void dragWritesOnceAtTheEnd()
    {
        Bound ratio{0.5};
        ResizableSplitView split(ratio.binding(), new QWidget, new QWidget);
        showAt(&split, 1000);
        QWidget *handle = split.childAt(split.handleGeometry().center());
        QVERIFY(handle);
        // The strip follows the boundary, so points are given in the split's coordinates.
        const auto at = [&](int x) { return handle->mapFrom(&split, QPoint(x, 50)); };
        QTest::mousePress(handle, Qt::LeftButton, {}, at(500));
        QTest::mouseMove(handle, at(600));
        QVERIFY(split.isDragging());
        QVERIFY(split.isHandleActive());
        QCOMPARE(split.leading()->width(), 600);
        QTest::mouseMove(handle, at(700));
        QCOMPARE(ratio.writes, 0);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at(700));
        QCOMPARE(ratio.writes, 1);
        QCOMPARE(ratio.value, 0.7);
        QVERIFY(!split.isDragging());
        // The binding here is a Bound, which logs nothing, so this line comes from the split's
        // side and not from the settings store.
        QVERIFY(logText().contains(QStringLiteral("Setting changed: splitRatio = 0.7")));

        // Far past the edge: the clamped value is written.
        QTest::mousePress(handle, Qt::LeftButton, {}, at(700));
        QTest::mouseMove(handle, at(1600));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at(1600));
        // 1600 of 1000 pixels would be a ratio of 1.6. The upper limit of 0.9 is stored, not the
        // raw position.
        QCOMPARE(ratio.value, 0.9);
        QCOMPARE(ratio.writes, 2);
    }

    void pressWithoutMovementWritesNothing()
    {
        Bound ratio{0.5};
        ResizableSplitView split(ratio.binding(), new QWidget, new QWidget);
        showAt(&split, 1000);
        QWidget *handle = split.childAt(split.handleGeometry().center());
        QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(5, 50));
        QCOMPARE(ratio.writes, 0);
        QVERIFY(!split.isDragging());
    }

    void doubleClickResetsAndLogsEvenWhenEven()
    {
        Bound ratio{0.5};
        ResizableSplitView split(ratio.binding(), new QWidget, new QWidget);
        showAt(&split, 1000);
        // The log is shared with the other tests and may hold this line already, so only the
        // increase is checked. The ratio is 0.5 before and after, which leaves the log as the sign
        // that the reset took place.
        const int before = countOf(logText(), QStringLiteral("Setting changed: splitRatio = 0.5"));
        QWidget *handle = split.childAt(split.handleGeometry().center());
        doubleClick(handle, QPoint(5, 50));
        QCOMPARE(ratio.value, 0.5);
        QCOMPARE(countOf(logText(), QStringLiteral("Setting changed: splitRatio = 0.5")), before + 1);
    }

    void dragFromAnOutOfRangeRatioStartsClamped()
    {
        Bound ratio{0.02};
        ResizableSplitView split(ratio.binding(), new QWidget, new QWidget);
        showAt(&split, 1000);
        QWidget *handle = split.childAt(split.handleGeometry().center());
        const QPoint start(5, 50);
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QTest::mouseMove(handle, start + QPoint(50, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(50, 0));
        // The drag starts from what is on screen: 0.02 is shown as 0.1, or 100 pixels, and 50 more
        // make 150 of 1000. Counting from the stored number would give 0.07 and end at the limit
        // of 0.1.
        QCOMPARE(ratio.value, 0.15);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestSplits)
#include "tst_splits.moc"
