#include "TestHome.h"

#include "app/AppStartup.h"
#include "app/AppDelegate.h"
#include "app/CorvanthelApp.h"
#include "models/AppTheme.h"
#include "models/PanePosition.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "views/local/FileListView.h"
#include "views/pane/FileBrowserPane.h"
#include "views/settings/SettingsView.h"
#include "views/widgets/ToolbarButton.h"
#include "views/window/ContentView.h"
#include "views/window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr int pollMs = 100;
// A bound on the wait for the window, so a start that never settles fails
// instead of hanging; not a measure of speed (the benchmark measures that).
constexpr int givingUpAfterMs = 60000;
// Polls in a row with the same frame before the window counts as placed.
constexpr int settledPolls = 3;

const std::array<PanePosition, 3> paneSlots{PanePosition::single, PanePosition::left, PanePosition::right};

QString rectText(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool write(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("text\n") == 5;
}

// What the first window showed, seen from inside the event loop.
struct FirstWindow
{
    bool settled = false;
    QRect frame;
    QRect inside;
    QRect available;
    QSize minimum; // the window's least size, decorations not included
    // Panes whose bottom edge (their status bar) lies below the window's.
    QStringList panesCutOff;
    // The Settings window the Settings button opened, decorations included.
    QRect settingsFrame;
    // Per shown pane: its slot, how many lists it shows, the texts it shows,
    // and the error its listing met.
    struct Pane
    {
        PanePosition slot;
        int visibleLists = 0;
        QStringList shownTexts;
        QString listingError;
    };
    QList<Pane> panes;
    bool settingsButtonEnabled = false;
    int settingsWindowsAfterTwoClicks = -1;
    // Whether the window was on screen when the tidying after launch began; empty if it never began.
    std::optional<bool> tidyingFoundTheWindowOnScreen;
};

QStringList shownTexts(QWidget *pane, QWidget *window)
{
    QStringList texts;
    const auto labels = pane->findChildren<QLabel *>();
    for (QLabel *label : labels)
        if (label->isVisibleTo(window) && !label->text().isEmpty())
            texts << label->text();
    return texts;
}

int visibleLists(QWidget *pane, QWidget *window)
{
    int count = 0;
    const auto lists = pane->findChildren<FileListView *>();
    for (FileListView *list : lists)
        count += list->isVisibleTo(window) ? 1 : 0;
    return count;
}

int openSettingsWindows()
{
    int count = 0;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        count += qobject_cast<SettingsView *>(window) && window->isVisible() ? 1 : 0;
    return count;
}

bool listingsDone(ContentView *content)
{
    for (PanePosition slot : paneSlots) {
        BrowserPaneState *state = content->paneState(slot);
        if (!state)
            return false;
        const LocalFileService &service = state->localFileService();
        if (service.isLoading() || (service.items().isEmpty() && !service.error()))
            return false;
    }
    return true;
}

QString galleryFolder()
{
    const QString dir = qEnvironmentVariable("CORVANTHEL_GALLERY_DIR");
    return dir.isEmpty() ? QStringLiteral(CORVANTHEL_BINARY_DIR) + QStringLiteral("/gallery") : dir;
}

// Watches the first window from inside the program's event loop until its
// listings are done and its frame has settled, writes down what it shows,
// takes its pictures when asked, presses the Settings button twice and quits
// the way the user does.
class Inspector : public QObject
{
public:
    Inspector(CorvanthelApp &app, FirstWindow &seen, bool takePictures)
        : m_app(app)
        , m_seen(seen)
        , m_takePictures(takePictures)
    {
        m_poll.setInterval(pollMs);
        connect(&m_poll, &QTimer::timeout, this, &Inspector::poll);
        m_poll.start();
        m_waited.start();
    }

private:
    MainWindow *window() const
    {
        const QList<QMainWindow *> windows = m_app.mainWindows();
        return windows.isEmpty() ? nullptr : qobject_cast<MainWindow *>(windows.first());
    }

    void poll()
    {
        MainWindow *shown = window();
        const bool exposed = shown && shown->windowHandle() && shown->windowHandle()->isExposed();
        const QRect frame = shown ? shown->frameGeometry() : QRect();
        m_stablePolls = frame == m_lastFrame ? m_stablePolls + 1 : 0;
        m_lastFrame = frame;
        const bool ready = exposed && listingsDone(shown->content()) && m_stablePolls >= settledPolls;
        if (!ready && m_waited.elapsed() < givingUpAfterMs)
            return;
        m_poll.stop();
        if (shown)
            look(shown, ready);
        if (shown && m_takePictures)
            takePictures(shown);
        pressSettingsTwice(shown);
    }

    void look(MainWindow *shown, bool ready)
    {
        m_seen.settled = ready;
        m_seen.frame = shown->frameGeometry();
        m_seen.inside = shown->geometry();
        m_seen.available = shown->screen()->availableGeometry();
        m_seen.minimum = shown->minimumSize();
        for (PanePosition slot : paneSlots) {
            FileBrowserPane *pane = shown->content()->paneView(slot);
            if (!pane || !pane->isVisibleTo(shown))
                continue;
            if (pane->mapTo(shown, pane->rect().bottomLeft()).y() >= shown->height())
                m_seen.panesCutOff << toText(slot);
            const std::optional<QString> error = shown->content()->paneState(slot)->localFileService().error();
            m_seen.panes.append(
                {slot, visibleLists(pane, shown), shownTexts(pane, shown), error.value_or(QString())});
        }
        m_seen.settingsButtonEnabled = shown->settingsButton()->isEnabled();
    }

    // The default dark theme first, then light, each once it has repainted.
    void takePictures(MainWindow *shown)
    {
        QString suffix = shown->devicePixelRatioF() > 1.0
                             ? QStringLiteral("@%1x").arg(qRound(shown->devicePixelRatioF()))
                             : QString();
        // A screen of 1600 by 1000 pixels at scale 2.
        if (shown->screen()->geometry().width() < 1000)
            suffix = QStringLiteral("-small-screen") + suffix;
        QDir().mkpath(galleryFolder());
        shown->grab().save(galleryFolder() + QStringLiteral("/first-window-dark%1.png").arg(suffix));
        UserDefaults::standard().setValue(QLatin1String(appThemeKey), QStringLiteral("light"));
        QApplication::processEvents();
        shown->grab().save(galleryFolder() + QStringLiteral("/first-window-light%1.png").arg(suffix));
    }

    void pressSettingsTwice(MainWindow *shown)
    {
        if (!shown) {
            m_app.quit();
            return;
        }
        shown->settingsButton()->click();
        shown->settingsButton()->click();
        m_settingsShown.start();
        const auto look = std::make_shared<std::function<void()>>();
        *look = [this, look] {
            SettingsView *settings = SettingsView::current();
            // Its frame counts once the window manager has framed it.
            const bool framed = settings && settings->frameGeometry() != settings->geometry();
            if (!framed && m_settingsShown.elapsed() < givingUpAfterMs) {
                QTimer::singleShot(pollMs, this, *look);
                return;
            }
            m_seen.settingsWindowsAfterTwoClicks = openSettingsWindows();
            if (settings) {
                m_seen.settingsFrame = settings->frameGeometry();
                settings->close();
            }
            m_app.quit();
        };
        QTimer::singleShot(pollMs, this, *look);
    }

    CorvanthelApp &m_app;
    FirstWindow &m_seen;
    bool m_takePictures;
    QTimer m_poll;
    QElapsedTimer m_waited;
    QElapsedTimer m_settingsShown;
    QRect m_lastFrame;
    int m_stablePolls = 0;
};

// Starts the program as main does, with the user's settings as `prepare`
// leaves them, and reports what its first window showed.
FirstWindow startFirstWindow(const std::function<void(UserDefaults &)> &prepare, bool takePictures = false)
{
    UserDefaults &defaults = UserDefaults::standard();
    for (const QString &key : defaults.userValues().keys())
        defaults.remove(key);
    prepare(defaults);
    FirstWindow seen;
    std::unique_ptr<Inspector> inspector;
    const int code = AppStartup::run([&](CorvanthelApp &app) {
        inspector = std::make_unique<Inspector>(app, seen, takePictures);
        // The real tidying would end ssh processes of this machine; only its start is looked at.
        app.delegate().setLaunchSteps({
            [&seen, &app]() -> QCoro::Task<> {
                const QList<QMainWindow *> windows = app.mainWindows();
                seen.tidyingFoundTheWindowOnScreen = !windows.isEmpty() && windows.first()->windowHandle()
                                                     && windows.first()->windowHandle()->isExposed();
                co_return;
            },
            [] {},
            [] {},
        });
    });
    inspector.reset();
    if (code != 0)
        seen.settled = false;
    return seen;
}

}


// The first window as the user meets it: started through the program's own
// start-up path and looked at from inside the real event loop, never from a
// test's waiting loop (which also runs deferred deletions that the program
// does not run before its loop starts). Runs on a private X server with a
// window manager, so frames have real decorations, at scale 1 and 2.
class TestFirstWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QDir home(TestHome::path());
        for (const char *name : {"Documents", "Music", "Projects"})
            QVERIFY(home.mkpath(QString::fromLatin1(name)));
        QVERIFY(write(home.filePath(QStringLiteral("notes.txt"))));
        QVERIFY(write(home.filePath(QStringLiteral("file-not-folder"))));
        QVERIFY(write(home.filePath(QStringLiteral("Projects/plan.txt"))));
    }

    void firstStartShowsOneListPerPaneInsideTheScreen()
    {
        const FirstWindow seen = startFirstWindow([](UserDefaults &) {}, true);
        QVERIFY2(seen.settled, "the first window never settled");

        QVERIFY2(seen.available.contains(seen.frame),
                 qPrintable(QStringLiteral("frame %1 outside the free area %2")
                                .arg(rectText(seen.frame), rectText(seen.available))));
        // The whole free height, twice as wide as high or as wide as the screen
        // (a pixel either way where scaling rounds).
        const QRect wanted = MainWindow::firstStartFrame(seen.available);
        QVERIFY2(qAbs(seen.frame.height() - wanted.height()) <= 1 && qAbs(seen.frame.width() - wanted.width()) <= 1,
                 qPrintable(rectText(seen.frame) + QStringLiteral(" instead of ") + rectText(wanted)));

        // Nothing asks for more than the screen: the least frame fits, no
        // pane's status bar falls off the window, and Settings fits too.
        const QSize decorations = seen.frame.size() - seen.inside.size();
        QVERIFY2(seen.available.width() >= seen.minimum.width() + decorations.width()
                     && seen.available.height() >= seen.minimum.height() + decorations.height(),
                 qPrintable(QStringLiteral("least size %1x%2 with decorations on a free area of %3")
                                .arg(seen.minimum.width()).arg(seen.minimum.height()).arg(rectText(seen.available))));
        QVERIFY2(seen.panesCutOff.isEmpty(), qPrintable(seen.panesCutOff.join(u',')));

        QVERIFY(seen.settingsButtonEnabled);
        QCOMPARE(seen.settingsWindowsAfterTwoClicks, 1); // one at a time
        QVERIFY2(seen.available.contains(seen.settingsFrame),
                 qPrintable(QStringLiteral("Settings %1 outside the free area %2")
                                .arg(rectText(seen.settingsFrame), rectText(seen.available))));

        // The tidying after launch waits until the window is on screen.
        QCOMPARE(seen.tidyingFoundTheWindowOnScreen, std::optional<bool>(true));

        QCOMPARE(seen.panes.size(), 2); // a first start is dual
        for (const FirstWindow::Pane &pane : seen.panes) {
            QCOMPARE(pane.visibleLists, 1);
            QVERIFY2(!pane.shownTexts.contains(QStringLiteral("Empty Folder")), qPrintable(pane.shownTexts.join(u'|')));
        }
    }

    void aFolderThatCannotBeListedShowsItsError_data()
    {
        QTest::addColumn<QString>("folder");
        const QDir home(TestHome::path());
        QTest::newRow("missing") << home.filePath(QStringLiteral("Gone Away"));
        QTest::newRow("a file") << home.filePath(QStringLiteral("file-not-folder"));
        QTest::newRow("unreadable") << home.filePath(QStringLiteral("Locked"));
    }

    void aFolderThatCannotBeListedShowsItsError()
    {
        QFETCH(QString, folder);
        if (folder.endsWith(QLatin1String("Locked"))) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(write(folder + QStringLiteral("/inside.txt")));
            QFile::setPermissions(folder, QFileDevice::Permissions());
            if (QDir(folder).entryList(QDir::Files).contains(QStringLiteral("inside.txt"))) {
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QSKIP("permissions do not bind this user");
            }
        }
        const FirstWindow seen = startFirstWindow([&folder](UserDefaults &defaults) {
            defaults.setValue(ContentView::lastPathKey(PanePosition::left), folder);
        });
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(seen.settled, "the first window never settled");
        QCOMPARE(seen.panes.size(), 2);
        const FirstWindow::Pane &left = seen.panes.first();
        QCOMPARE(left.slot, PanePosition::left);
        QVERIFY(!left.listingError.isEmpty());
        QVERIFY2(!left.shownTexts.contains(QStringLiteral("Empty Folder")), qPrintable(left.shownTexts.join(u'|')));
        QVERIFY2(left.shownTexts.contains(left.listingError),
                 qPrintable(left.listingError + QStringLiteral(" not among ") + left.shownTexts.join(u'|')));
        QCOMPARE(left.visibleLists, 0); // the error takes the list's place
        // The other pane is not disturbed.
        QCOMPARE(seen.panes.last().visibleLists, 1);
    }

    // Frames kept by an earlier start: on a screen that is gone, or with the
    // title bar above the screen as an earlier version saved it.
    void aSavedFrameComesBackOntoTheScreen_data()
    {
        QTest::addColumn<QRect>("kept");
        QTest::newRow("beyond every screen") << QRect(5000, 4000, 1000, 600);
        QTest::newRow("title bar above the screen") << QRect(0, -20, 1602, 1025);
    }

    void aSavedFrameComesBackOntoTheScreen()
    {
        QFETCH(QRect, kept);
        QWidget record; // what the window itself stores, made from that frame
        record.setGeometry(kept);
        const QByteArray stored = record.saveGeometry();
        const FirstWindow seen = startFirstWindow([&stored](UserDefaults &defaults) {
            defaults.setValue(QLatin1String(MainWindow::frameKey), stored);
        });
        QVERIFY2(seen.settled, "the first window never settled");
        QVERIFY2(seen.available.contains(seen.frame),
                 qPrintable(QStringLiteral("frame %1 outside the free area %2")
                                .arg(rectText(seen.frame), rectText(seen.available))));
    }
};

// The application is made here as main makes it (no test attributes), in a throwaway home.
int main(int argc, char **argv)
{
    TestHome::install();
    QApplication application(argc, argv);
    TestFirstWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_first_window.moc"
