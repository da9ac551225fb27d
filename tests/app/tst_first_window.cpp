#include "FirstWindowRun.h"
#include "TestHome.h"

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

using FirstWindowRun::paneSlots;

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

QString galleryFolder()
{
    const QString dir = qEnvironmentVariable("CORVANTHEL_GALLERY_DIR");
    return dir.isEmpty() ? QStringLiteral(CORVANTHEL_BINARY_DIR) + QStringLiteral("/gallery") : dir;
}

void look(FirstWindow &seen, MainWindow *shown, bool ready)
{
    seen.settled = ready;
    seen.frame = shown->frameGeometry();
    seen.inside = shown->geometry();
    seen.available = shown->screen()->availableGeometry();
    seen.minimum = shown->minimumSize();
    for (PanePosition slot : paneSlots) {
        FileBrowserPane *pane = shown->content()->paneView(slot);
        if (!pane || !pane->isVisibleTo(shown))
            continue;
        if (pane->mapTo(shown, pane->rect().bottomLeft()).y() >= shown->height())
            seen.panesCutOff << toText(slot);
        const std::optional<QString> error = shown->content()->paneState(slot)->localFileService().error();
        seen.panes.append({slot, visibleLists(pane, shown), shownTexts(pane, shown), error.value_or(QString())});
    }
    seen.settingsButtonEnabled = shown->settingsButton()->isEnabled();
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

// Presses the Settings button twice and quits the way the user does.
void pressSettingsTwice(FirstWindow &seen, FirstWindowRun::Settled &settled)
{
    settled.window->settingsButton()->click();
    settled.window->settingsButton()->click();
    settled.quitsLater = true;
    CorvanthelApp *app = &settled.app;
    QElapsedTimer shownFor;
    shownFor.start();
    auto *poll = new QTimer(app);
    poll->setInterval(FirstWindowRun::pollMs);
    QObject::connect(poll, &QTimer::timeout, app, [&seen, app, poll, shownFor] {
        SettingsView *settings = SettingsView::current();
        // Its frame counts once the window manager has framed it.
        const bool framed = settings && settings->frameGeometry() != settings->geometry();
        if (!framed && shownFor.elapsed() < FirstWindowRun::givingUpAfterMs)
            return;
        poll->stop();
        poll->deleteLater();
        seen.settingsWindowsAfterTwoClicks = openSettingsWindows();
        if (settings) {
            seen.settingsFrame = settings->frameGeometry();
            settings->close();
        }
        app->quit();
    });
    poll->start();
}

// Starts the program as main does, with the user's settings as `prepare`
// leaves them, and reports what its first window showed, from inside the
// event loop: its frame, its panes, its pictures when asked, and the
// Settings button pressed twice.
FirstWindow startFirstWindow(const std::function<void(UserDefaults &)> &prepare, bool takesPictures = false)
{
    FirstWindow seen;
    const int code = FirstWindowRun::run(
        prepare,
        [&seen, takesPictures](FirstWindowRun::Settled &settled) {
            if (!settled.window)
                return;
            look(seen, settled.window, settled.ready);
            if (takesPictures)
                takePictures(settled.window);
            pressSettingsTwice(seen, settled);
        },
        [&seen](CorvanthelApp &app) {
            const QList<QMainWindow *> windows = app.mainWindows();
            seen.tidyingFoundTheWindowOnScreen = !windows.isEmpty() && windows.first()->windowHandle()
                                                 && windows.first()->windowHandle()->isExposed();
        });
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

CORVANTHEL_FIRST_WINDOW_TEST_MAIN(TestFirstWindow)

#include "tst_first_window.moc"
