/*
 * Puts transfer toasts on screen and checks them as a user would see them: the progress view and
 * the sweeping bar on their own, then a ToastOverlay fed by a ToastCenter over a real window.
 * Control goes one way, from a call on the center such as begin, finish or show to the toast the
 * overlay then holds, which the cases read back from the overlay. The overlay is built before
 * those calls, and windows are exposed before visibility or geometry is read. Some cases depend on
 * real time, so they read a clock and check only what still holds on a slow run.
 */
#include "ScopedMotion.h"
#include "TestHome.h"

#include "services/transfers/ToastCenter.h"
#include "views/widgets/IndeterminateProgressBar.h"
#include "views/widgets/ProgressToastView.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/ToastChrome.h"
#include "views/widgets/ToastOverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>

using namespace std::chrono_literals;

namespace {

// An empty total stands for an unknown size, which the bar indicator shows as a sweep instead of a
// fraction. Fields not set here keep their defaults.
ToastProgress progress(ToastProgress::Indicator indicator, qint64 completed, std::optional<qint64> total,
                       const QString &title = QStringLiteral("Copying 3 items"))
{
    ToastProgress p;
    p.title = title;
    p.indicator = indicator;
    p.completed = completed;
    p.total = total;
    return p;
}

// What a toast did while it was on its way out: how low it went and how faint it got.
class LeaveWitness : public QObject
{
public:
    // m_bottom is declared before lowestBottom, so it is initialised first and can already be
    // called for the starting value. The function is kept and run again on later moves, so what it
    // captures by reference must live as long as the toast moves.
    LeaveWitness(ToastChrome *toast, std::function<int()> bottom)
        : m_bottom(std::move(bottom))
        , lowestBottom(m_bottom())
    {
        // Qt drops an event filter when either object is destroyed, so the toast may be deleted
        // while the witness is still on the stack.
        toast->installEventFilter(this);
    }

protected:
    // Takes a sample on each move of the visible toast and passes the event on, so the toast still
    // handles its own moves.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *toast = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Move && toast->isVisible()) {
            // A move event arrives after the widget has its new position, so this reads the place
            // it moved to.
            lowestBottom = std::max(lowestBottom, m_bottom());
            // The opacity is read only together with a move: a fade without a slide would leave
            // faintest at 1.0.
            if (const auto *fade = qobject_cast<QGraphicsOpacityEffect *>(toast->graphicsEffect()))
                faintest = std::min(faintest, fade->opacity());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<int()> m_bottom;

public:
    // Larger means lower, as y grows downwards. It starts at the place the toast had when the
    // witness was made.
    int lowestBottom;
    double faintest = 1.0;
};

}

// Each overlay case has its own center and window, so no message or timer carries over from one to
// the next.
class ToastViewsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void progressBody_data()
    {
        using I = ToastProgress::Indicator;
        // The indicator travels as an int, which QTest knows without a metatype declaration;
        // progressBody casts it back.
        QTest::addColumn<int>("indicator");
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<qint64>("total");  // -1: unknown
        QTest::addColumn<QString>("shows"); // bar, sweep or spinner
        QTest::addColumn<int>("barValue");  // of 1000
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("value");
        QTest::newRow("unknown total") << int(I::bar) << qint64(5) << qint64(-1) << "sweep" << 0 << "" << "Preparing";
        // A total of zero leaves nothing to divide by, so it reads like an unknown one.
        QTest::newRow("total zero") << int(I::bar) << qint64(5) << qint64(0) << "sweep" << 0 << "" << "Preparing";
        // 20,000,000 of 40,000,000 is 500 of the bar's 1000 steps. The byte text counts in decimal
        // units, 1 MB being 1,000,000 bytes.
        QTest::newRow("half") << int(I::bar) << qint64(20'000'000) << qint64(40'000'000) << "bar" << 500
                              << "20 MB of 40 MB" << "50%";
        QTest::newRow("nothing yet") << int(I::bar) << qint64(0) << qint64(40'000'000) << "bar" << 0
                                     << "0 KB of 40 MB" << "0%";
        // The bar and the percentage stop at 1000 and 100%, while the byte text still tells the
        // real 50 MB.
        QTest::newRow("past the total") << int(I::bar) << qint64(50'000'000) << qint64(40'000'000) << "bar" << 1000
                                        << "50 MB of 40 MB" << "100%";
        // The spinner leaves the counts out: 10 of 40 gives neither 25% nor a byte text.
        QTest::newRow("spinner with counts") << int(I::spinner) << qint64(10) << qint64(40) << "spinner" << 0 << ""
                                             << "In progress";
    }
    void progressBody()
    {
        QFETCH(int, indicator);
        QFETCH(qint64, completed);
        QFETCH(qint64, total);
        QFETCH(QString, shows);
        QFETCH(int, barValue);
        QFETCH(QString, bytes);
        QFETCH(QString, value);

        // The table's -1 becomes an empty optional here, but 0 stays a real value, so the zero row
        // reaches the view's own handling of it.
        const ToastProgress p = progress(ToastProgress::Indicator(indicator), completed,
                                         total < 0 ? std::nullopt : std::optional<qint64>(total));
        ProgressToastView view(p);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.width(), ProgressToastView::toastWidth);
        // In every row exactly one of the three indicators may be visible.
        QCOMPARE(view.bar()->isVisible(), shows == QLatin1String("bar"));
        QCOMPARE(view.indeterminateBar()->isVisible(), shows == QLatin1String("sweep"));
        QCOMPARE(view.spinner()->isVisible(), shows == QLatin1String("spinner"));
        if (shows == QLatin1String("bar"))
            QCOMPARE(view.bar()->value(), barValue);
        if (shows == QLatin1String("sweep"))
            QVERIFY(view.indeterminateBar()->isSweeping());
        // A hidden label counts as empty text, so leftover text in a label that isn't shown does
        // no harm.
        QCOMPARE(view.byteLabel()->isVisible() ? view.byteLabel()->text() : QString(), bytes);
        QCOMPARE(view.accessibleName(), p.title);
        QCOMPARE(view.accessibleDescription(), value);
    }

    void longTitlesGiveWayInTheMiddle()
    {
        // The 200 x's alone overflow the fixed toast width. The verb in front and the file name at
        // the end are what must survive.
        const QString title = QStringLiteral("Uploading ") + QString(QLatin1Char('x')).repeated(200)
                              + QStringLiteral(" final-report.pdf");
        ProgressToastView view(progress(ToastProgress::Indicator::bar, 1'000'000, 40'000'000, title));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString shown = view.shownTitle();
        QVERIFY(shown.startsWith(QStringLiteral("Uploading")));
        QVERIFY(shown.endsWith(QStringLiteral("final-report.pdf")));
        // U+2026 is the single ellipsis character; three separate dots would not pass.
        QVERIFY(shown.contains(QChar(0x2026)));
        // The byte counts keep their whole width.
        QCOMPARE(view.byteLabel()->width(), view.byteLabel()->sizeHint().width());
    }

    void reducedMotionIsAStillStrip()
    {
        IndeterminateProgressBar bar(Qt::blue, 3, 1.6);
        bar.resize(100, 3);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.setReduceMotion(false);
        QVERIFY(bar.isSweeping());
        bar.setReduceMotion(true);
        QVERIFY(!bar.isSweeping());
        // The same blue from end to end: no band, nothing that moves.
        const QImage still = bar.grab().toImage();
        const QColor middle = still.pixelColor(still.width() / 2, 1);
        // Blue has to lead red by more than 60, so an image left blank in white or grey cannot
        // pass the loop below merely by being even.
        QVERIFY(middle.blue() > middle.red() + 60);
        // On a 100 pixel wide image this samples x = 0, 7, 14 and so on up to 98, which covers
        // nearly the whole strip.
        for (int x = 0; x < still.width(); x += 7)
            QCOMPARE(still.pixelColor(x, 1), middle);
    }

    void operationsAppearAfterTheRevealDelayAndMessagesLeaveAfterTheirTime()
    {
        // The overlay is declared last and so destroyed first, before the window and the center it
        // was given pointers to.
        ToastCenter center;
        center.setCompletionMessageDuration(300ms);
        QWidget window;
        window.resize(700, 500);
        ToastOverlay overlay(&window, &center);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!overlay.currentToast());

        QElapsedTimer clock;
        clock.start();
        const QUuid id = center.begin(QStringLiteral("Copying 2 items"), ToastProgress::Indicator::bar,
                                      ToastCenter::transferRevealDelay);
        QTest::qWait(150);
        // The toast is sampled before the clock is read. If the clock is still under the delay
        // afterwards, the sample was surely taken in time too.
        const bool shownEarly = overlay.currentToast();
        if (clock.elapsed() < ToastCenter::transferRevealDelay.count())
            QVERIFY(!shownEarly);
        QTRY_VERIFY(overlay.progressView());
        QVERIFY(clock.elapsed() >= 390);
        QCOMPARE(overlay.progressView()->progress().title, QStringLiteral("Copying 2 items"));
        // begin was given no total, so the bar indicator starts as a sweep.
        QVERIFY(overlay.progressView()->indeterminateBar()->isVisible());

        // It floats centred, 48 points above the bottom edge, once it has moved in.
        ToastChrome *toast = overlay.currentToast();
        // surfaceRect is in the toast's own coordinates, so pos moves it into the window's.
        // QRect::bottom is one less than the true edge, hence the + 1: in the 500 high window the
        // edge comes to rest at 452.
        QTRY_COMPARE(toast->surfaceRect().translated(toast->pos()).bottom() + 1, window.height() - 48);
        QCOMPARE(toast->geometry().center().x(), window.rect().center().x());

        // Updates show in the same toast.
        center.raiseProgress(id, 10'000'000, 40'000'000);
        QCOMPARE(overlay.currentToast(), toast);
        QCOMPARE(overlay.progressView()->byteLabel()->text(), QStringLiteral("10 MB of 40 MB"));
        // The update brought a total, so the real bar has taken the place of the sweep.
        QVERIFY(overlay.progressView()->bar()->isVisible());

        center.finish(id, QStringLiteral("Copied 2 items"));
        // No event loop turn comes between finish and this check: the message must replace the
        // progress at once.
        QVERIFY(overlay.messageLabel());
        QCOMPARE(overlay.messageLabel()->text(), QStringLiteral("Copied 2 items"));
        QCOMPARE(overlay.currentToast()->shape(), ToastChrome::Shape::capsule);
        // A QPointer turns null when the toast is deleted, which tells real deletion from the
        // overlay merely letting go of it.
        QPointer<ToastChrome> message = overlay.currentToast();
        QTRY_VERIFY(!overlay.currentToast());
        // And it is gone from the window once its exit has played.
        QTRY_VERIFY(!message);
    }

    void aQuickOperationNeverShows()
    {
        ToastCenter center;
        QWidget window;
        ToastOverlay overlay(&window, &center);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QElapsedTimer clock;
        clock.start();
        const QUuid id = center.begin(QStringLiteral("Copying"), ToastProgress::Indicator::spinner, 400ms);
        QTest::qWait(50);
        // A busy machine may have slept past the delay: then the toast showed, rightly.
        const bool finishedInTime = clock.elapsed() < 400;
        center.finish(id, QStringLiteral("Copied 1 item"));
        // 50 and 450 ms together pass the 400 ms delay, so a reveal that finish had failed to
        // cancel would be showing by now.
        QTest::qWait(450);
        if (finishedInTime)
            QVERIFY(!overlay.currentToast());
    }

    void toastsSlideAndFadeOnlyWithMotion_data() { ScopedMotion::addRows(); }

    void toastsSlideAndFadeOnlyWithMotion()
    {
        QFETCH(QString, motion);
        QFETCH(bool, moves);
        // Stays in scope to the end, so the entry and the exit run under the same motion setting.
        const ScopedMotion scoped(motion);
        ToastCenter center;
        QWidget window;
        window.resize(600, 400);
        ToastOverlay overlay(&window, &center);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        center.show(QStringLiteral("Copied 1 item"), 1s);
        QPointer<ToastChrome> toast = overlay.currentToast();
        QVERIFY(toast);
        const int restingBottom = window.height() - ToastOverlay::bottomInset;
        // Uses the pointer unchecked, so it may run only while the toast exists. The witness calls
        // it from its constructor and from the toast's own move events.
        const auto bottom = [&toast] { return toast->surfaceRect().translated(toast->pos()).bottom() + 1; };
        const auto *fade = qobject_cast<QGraphicsOpacityEffect *>(toast->graphicsEffect());
        // Moving, it starts below its place and transparent; still, it is simply there.
        QCOMPARE(bottom() > restingBottom, moves);
        // A missing effect counts as fully opaque, which is what the rows without motion expect.
        QCOMPARE(fade != nullptr && fade->opacity() < 1.0, moves);
        QTRY_COMPARE(bottom(), restingBottom);

        // It leaves the same way once its time is up: sliding down and fading, or gone at once.
        LeaveWitness witness(toast, bottom);
        bool shownAsItLeft = false;
        connect(&center, &ToastCenter::messageChanged, &window, [&] {
            // The signal also tells of new messages; only the one that leaves no message marks the
            // start of the exit.
            if (!center.message())
                shownAsItLeft = toast && toast->isVisible();
        });
        QTRY_VERIFY(!overlay.currentToast());
        QCOMPARE(shownAsItLeft, moves);
        // The witness is read only after the toast is deleted, when every move of the exit has
        // been seen.
        QTRY_VERIFY(!toast);
        QCOMPARE(witness.lowestBottom > restingBottom, moves);
        QCOMPARE(witness.faintest < 1.0, moves);
    }

    void clicksGoThroughAToast()
    {
        ToastCenter center;
        QWidget window;
        window.resize(500, 300);
        auto *button = new QPushButton(QStringLiteral("Under"), &window);
        // The button fills the window, so whatever point the toast covers lies over it.
        button->setGeometry(0, 0, 500, 300);
        int clicks = 0;
        connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
        ToastOverlay overlay(&window, &center);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        center.show(QStringLiteral("Copied 1 item"), 5s);
        QVERIFY(overlay.currentToast());
        // Waits out the slide, so the point taken next is where the toast stays. The 5 s message
        // is still up by then.
        QTest::qWait(ToastOverlay::transitionMs + 50);
        const QPoint onToast = overlay.currentToast()->geometry().center();
        QCOMPARE(window.childAt(onToast), button);
        // The click goes to the window, and Qt's own hit testing picks the receiver. Sent straight
        // to the button, it would count even with the toast in the way.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onToast);
        QCOMPARE(clicks, 1);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(ToastViewsTest)
#include "tst_toast_views.moc"
