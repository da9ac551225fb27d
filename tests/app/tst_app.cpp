/*
 * Checks a program from its start-up to its open windows, using the real application object inside
 * one Qt Test process. main first decides which role the process has: with the child variable set
 * it plays a start-up that must fail, otherwise it sets up a test home and runs the AppTest slots.
 * Tests whose start-up ends the process go through runInChild, which starts this same executable
 * again in a temporary home and returns its exit, error output and log. The other tests share this
 * process's home and user defaults, so they clear the settings and folders they put there. The
 * start-up test has to stay first, because it checks that the log file and the store do not exist
 * yet.
 */
#include "LogText.h"
#include "OpenedUrls.h"
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TestWaits.h"

#include "app/AppCommands.h"
#include "app/AppDelegate.h"
#include "app/AppMenus.h"
#include "app/CorvanthelApp.h"
#include "app/UncaughtExceptionHandler.h"
#include "models/AppTheme.h"
#include "models/ModelContainer.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "services/local/FileCopier.h"
#include "services/local/LocalFileService.h"
#include "services/local/LocalReplace.h"
#include "services/startup/StorageMigration.h"
#include "views/cachedata/CacheDataView.h"
#include "views/pane/FileBrowserPane.h"
#include "views/widgets/AppPalette.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <exception>
#include <stdexcept>
#include <string_view>

using namespace std::chrono_literals;
using Step = CorvanthelApp::StartupStep;

namespace {

// Launches app as the program does, but for the ssh masters of other runs
// on this machine, until its tidying at launch has ended.
bool launchedAndTidied(CorvanthelApp &app)
{
    // Only the ssh step is replaced, by a coroutine that ends at once; the other default steps
    // still run, and the tests of an interrupted replace depend on them. The steps must be set
    // before showMainWindow.
    AppDelegate::LaunchSteps steps = AppDelegate::defaultLaunchSteps();
    steps.killStaleMasters = []() -> QCoro::Task<> { co_return; };
    app.delegate().setLaunchSteps(steps);
    // The spy is connected before the window is shown, so a signal sent during showMainWindow is
    // counted too. If tidying has not ended within the limit, the function returns false and the
    // caller's QVERIFY fails.
    QSignalSpy tidied(&app.delegate(), &AppDelegate::launchTidyingFinished);
    app.showMainWindow();
    return QTest::qWaitFor([&tidied] { return tidied.size() == 1; }, TestWaits::limit);
}

// Links parent and child: runInChild puts the scenario's name in this variable, and main takes the
// child's role when it is not empty.
constexpr auto childVariable = "CORVANTHEL_APP_CHILD";

// What this executable does when started as a child: a start-up that must
// end the process, in the home the parent chose.
int runChild(const QByteArray &scenario, int argc, char **argv)
{
    // For "storeFailure" the constructor of CorvanthelApp must itself end the process, so a plain
    // return with 0 would show the parent that the start-up went on.
    QApplication application(argc, argv);
    CorvanthelApp app;
    if (scenario == "uncaught") {
        UncaughtExceptionHandler::install(); // as a second start-up would
        // The throw waits for the event loop, so it happens inside exec, after start-up is
        // complete. Nothing here catches it, which leaves it to the installed handler.
        QTimer::singleShot(0, [] { throw std::runtime_error("the disk caught fire"); });
        return QApplication::exec();
    }
    return 0; // "storeFailure": never reached
}

// What is left of a child once it has ended. runInChild fills the fields by position, so their
// order matters.
struct ChildRun
{
    // Means something only when status is NormalExit; after a crash Qt gives no valid exit code.
    int exitCode = 0;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QString standardError;
    QString log;
};

// Blocks until the child ends or a minute has passed, then reads the log from the child's home.
// The home must exist while this runs; the result holds copies, so it can outlive the folder.
ChildRun runInChild(const QByteArray &scenario, const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QString::fromLatin1(scenario));
    // HOME alone is not enough: XDG variables inherited from the user's session take precedence
    // over it and would lead the child to the real settings, data and logs.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    // Lets the child create its QApplication on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    child.waitForFinished(60000);
    QFile log(home + QStringLiteral("/.local/state/Corvanthel/corvanthel.log"));
    // The log text starts empty and is filled only if the file opens. A child that wrote no log
    // therefore fails the tests' checks for log lines instead of stopping the parent.
    ChildRun run{child.exitCode(), child.exitStatus(), QString::fromUtf8(child.readAllStandardError()), {}};
    if (log.open(QIODevice::ReadOnly))
        run.log = QString::fromUtf8(log.readAll());
    return run;
}

// Searches the window's whole object tree by object name, not by the visible text. It gives null
// for an unknown name, and several callers use the result unchecked.
QAction *action(QMainWindow *window, const char *name)
{
    return window->findChild<QAction *>(QLatin1String(name));
}

// The texts keep their mnemonic mark, so the File menu is compared as "&File".
QStringList menuTitles(QMainWindow *window)
{
    QStringList titles;
    for (QAction *menu : window->menuBar()->actions())
        titles.append(menu->text());
    return titles;
}

// The colour a window is painted with, well inside its frame.
QColor paintedBackground(QWidget *window)
{
    // grab renders the widget itself, so other windows on the screen cannot get into the picture.
    // The position comes from the image's own size, which may differ from the window's on a scaled
    // display: an image 800 by 600 is read at 400, 597.
    const QImage image = window->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() - 3);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, so moving one changes what state
// it finds. A slot ending in _data supplies the rows for the slot of the same name.
class AppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs first: the process has no logger, store or handler yet.
    void startUpRunsItsStepsInOrder()
    {
        const QString logFile = AppPaths::logsDirectory() + QStringLiteral("/corvanthel.log");
        const QString store = ModelContainer::defaultStorePath();
        // Taken before the application exists, so the later steps can tell whether the handler has
        // been replaced yet.
        const std::terminate_handler originalHandler = std::get_terminate();
        // Light is not the default, so finding its palette at the theme step proves that the
        // stored setting was read.
        UserDefaults::standard().setValue(QString::fromLatin1(appThemeKey), QStringLiteral("light"));

        // What each step finds of the earlier ones, and of the later ones.
        QList<Step> steps;
        // The constructor calls this after a step has done its work: at the logger step the log
        // file is already there. A QVERIFY that fails in here leaves only the lambda; the failure
        // is recorded, but start-up and the rest of the test go on.
        CorvanthelApp app([&](Step step) {
            steps.append(step);
            const bool logExists = QFile::exists(logFile);
            switch (step) {
            case Step::delegate:
            case Step::migrations:
                QVERIFY(!logExists); // the migrations write nothing when all goes well
                QVERIFY(!QFile::exists(store));
                break;
            case Step::logger:
                QVERIFY(logExists);
                QVERIFY(!QFile::exists(store));
                break;
            case Step::theme:
                QCOMPARE(QApplication::palette().color(QPalette::Window), AppPalette::forTheme(AppTheme::light).window);
                QVERIFY(!QFile::exists(store));
                break;
            case Step::modelContainer:
                QVERIFY(QFile::exists(store));
                // The tooltip delay must still be absent here and be 500 at the next step, which
                // pins its registration between the two.
                QVERIFY(!UserDefaults::standard().hasValue(QStringLiteral("NSInitialToolTipDelay")));
                break;
            case Step::registeredDefaults:
                QCOMPARE(UserDefaults::standard().intValue(QStringLiteral("NSInitialToolTipDelay"), 0), 500);
                QVERIFY(std::get_terminate() == originalHandler);
                break;
            case Step::exceptionHandler:
                QVERIFY(std::get_terminate() != originalHandler);
                QVERIFY(!loggedText().contains(QStringLiteral("=== Application Started ===")));
                break;
            case Step::banner:
                QVERIFY(loggedText().startsWith(QLatin1Char('[')));
                // Section 0 to 0 is the first line of the log. The banner being there shows that
                // no earlier step logged anything.
                QVERIFY(loggedText().section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral("=== Application Started ===")));
                break;
            }
        });
        const QList<Step> expected{Step::delegate,       Step::migrations,         Step::logger,
                                   Step::theme,          Step::modelContainer,     Step::registeredDefaults,
                                   Step::exceptionHandler, Step::banner};
        // The switch checks only the steps that are reported. Comparing the whole list also
        // catches a step that is left out, repeated or out of order.
        QCOMPARE(steps, expected);
        UserDefaults::standard().remove(QString::fromLatin1(appThemeKey));
    }

    void aStoreThatCannotBeOpenedStopsTheProcess()
    {
        QTemporaryDir home;
        // Makes a folder where the store's file belongs. It cannot be opened as a database, so the
        // failure needs no change of permissions.
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.local/share/Corvanthel/default.store")));
        const ChildRun run = runInChild("storeFailure", home.path());
        // Either way of ending badly will do, a crash or a non-zero exit code; only a normal exit
        // with 0 fails.
        QVERIFY(run.status == QProcess::CrashExit || run.exitCode != 0);
        QVERIFY2(run.standardError.contains(QStringLiteral("Could not create ModelContainer: ")), qPrintable(run.standardError));
        QVERIFY2(run.log.contains(QStringLiteral("Failed to create ModelContainer: ")), qPrintable(run.log));
        QVERIFY(run.log.indexOf(QStringLiteral("Failed to create ModelContainer")) >= 0);
        // The banner is the last step and the store comes before it, so a start-up stopped by the
        // store never logs it.
        QVERIFY(!run.log.contains(QStringLiteral("=== Application Started ===")));
        // What start-up settled before the store failed is on disk all the same.
        QSettings written(home.path() + QStringLiteral("/.config/") + QString::fromLatin1(UserDefaults::standardDomain)
                              + QStringLiteral(".conf"),
                          QSettings::IniFormat);
        // Read straight from the child's settings file, because UserDefaults in this process
        // belongs to another home. On a failure the message lists the keys that were found.
        QVERIFY2(written.value(QString::fromLatin1(StorageMigration::defaultsFlag)).toBool(),
                 qPrintable(written.allKeys().join(u',')));
        QVERIFY(written.value(QString::fromLatin1(StorageMigration::storageFlag)).toBool());
    }

    // Installed twice, the handler once called itself until the stack ran out.
    void anUncaughtExceptionIsLoggedOnceWithItsStack()
    {
        QTemporaryDir home;
        const ChildRun run = runInChild("uncaught", home.path());
        QCOMPARE(run.status, QProcess::CrashExit);
        const QString line = QStringLiteral("Uncaught exception: std::runtime_error - the disk caught fire");
        // Counting, rather than looking for the line once, is what shows a handler that runs again
        // for the same exception.
        QVERIFY2(run.log.count(line) == 1, qPrintable(run.log));
        QVERIFY(run.log.contains(QStringLiteral("Stack trace: ")));
        QVERIFY(run.log.indexOf(QStringLiteral("Stack trace: ")) > run.log.indexOf(line));
    }

    void uncaughtExceptionLinesSayWhatWasThrown_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("first");
        QTest::newRow("with a reason") << QStringLiteral("bad index") << QStringLiteral("Uncaught exception: E - bad index");
        // An empty reason must give the words "no reason", so the line does not end after the
        // dash.
        QTest::newRow("without") << QString() << QStringLiteral("Uncaught exception: E - no reason");
    }

    void uncaughtExceptionLinesSayWhatWasThrown()
    {
        QFETCH(QString, reason);
        QFETCH(QString, first);
        // The result is two entries, however many frames there are: the frames "a" and "b" are
        // joined by a line break inside the second one.
        const QStringList lines = UncaughtExceptionHandler::logLines(QStringLiteral("E"), reason, {"a", "b"});
        QCOMPARE(lines, (QStringList{first, QStringLiteral("Stack trace: a\nb")}));
    }

    void launchCleansUpInOrderAndWarmsUpLater()
    {
        CorvanthelApp app;
        QStringList ran;
        // The steps are given by position. Each one only notes its name, so the list shows the
        // order in which launch calls them.
        app.delegate().setLaunchSteps({
            [&ran]() -> QCoro::Task<> {
                ran.append(QStringLiteral("killStaleMasters"));
                co_return;
            },
            [&ran]() -> QCoro::Task<> {
                ran.append(QStringLiteral("pruneExpired"));
                co_return;
            },
            [&ran] { ran.append(QStringLiteral("warmUp")); },
        });
        app.showMainWindow();
        QVERIFY(!ran.contains(QStringLiteral("warmUp"))); // launch does not wait for it
        // Turns the event loop until the list matches. The comparison is exact, so a step that ran
        // twice would fail it as well.
        QTRY_COMPARE(ran, (QStringList{QStringLiteral("killStaleMasters"), QStringLiteral("pruneExpired"),
                                       QStringLiteral("warmUp")}));
    }

    // A local replace cut once its new folder was in place (its process
    // ended there, the record left behind) is finished by the next start of
    // the program: what changed of the old folder is kept and told, the rest
    // and the hidden name go.
    void theStartFinishesALocalReplaceACutLeft()
    {
        // In the folder the first window's panes show, so that what they list can be seen.
        const QString home = AppPaths::home();
        const QString old = home + QStringLiteral("/B");
        // The leading dot hides the folder, so listing it needs QDir::Hidden. The UUID gives each
        // run a name of its own.
        const QString copy = home + QStringLiteral("/.corvanthel-tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // Runs on an early return from a failed check too. The home is shared, and the next test
        // builds its own folder B there.
        const auto cleanUp = qScopeGuard([old] {
            FileCopier::removeTree(old);
            FileCopier::removeTree(old + QStringLiteral(" (before replace)"));
        });
        QVERIFY(QDir().mkpath(old) && QDir().mkpath(copy));
        QVERIFY(TestFiles::write(old + QStringLiteral("/a.txt"), "old a"));
        QVERIFY(TestFiles::write(old + QStringLiteral("/b.txt"), "old b"));
        QVERIFY(TestFiles::write(copy + QStringLiteral("/one.txt"), "new one"));
        // Records the old folder as it was when the user agreed to replace it. b.txt is rewritten
        // after this and a.txt is not, so b.txt alone counts as changed.
        const LocalReplace::Answered answered = LocalReplace::read(old);
        QVERIFY(TestFiles::write(old + QStringLiteral("/b.txt"), "changed after the answer"));
        FileCopier::setCheckpoint([](const char *moment, const QByteArray &) {
            // The string_view makes this compare the text; two plain char pointers would compare
            // addresses. The exception cuts the replace at this point, as the end of its process
            // would.
            if (moment == std::string_view("swapped"))
                throw std::runtime_error("cut");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, LocalReplace::replace(old, copy, answered));
        // The checkpoint is set for the whole process, so left in place it would throw again in a
        // later replace that gets as far as the swap.
        FileCopier::setCheckpoint({});
        const auto entries = [home] {
            return QDir(home).entryList({QStringLiteral("B*"), QStringLiteral(".corvanthel-*")},
                                        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        };
        // B and one hidden name beside it: the swap has happened, but the clearing up after it has
        // not.
        QCOMPARE(entries().size(), 2);

        CorvanthelApp app;
        // Created before the launch, so that the message shown by the tidying is recorded here.
        ScriptedAlertPresenter alerts;
        QVERIFY(launchedAndTidied(app));
        QCOMPARE(entries(), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(TestFiles::read(old + QStringLiteral("/one.txt")), QByteArray("new one"));
        // a.txt had not changed since the answer, so it is not kept; a folder holding both files
        // would mean the whole old folder had been saved.
        QCOMPARE(QDir(home + QStringLiteral("/B (before replace)")).entryList(QDir::Files), QStringList{QStringLiteral("b.txt")});
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“B” Had Changed Before It Was Replaced")});
        QVERIFY2(alerts.alerts.first().informativeText.startsWith(QStringLiteral("A replace of “B” in “") + home
                                                                  + QStringLiteral("” was interrupted, and it has been finished now.")),
                 qPrintable(alerts.alerts.first().informativeText));
        // A pane showing the folder lists what was kept, without a Reload.
        const QList<FileBrowserPane *> panes = app.mainWindows().first()->findChildren<FileBrowserPane *>();
        QVERIFY(!panes.isEmpty());
        // Panes showing another folder are skipped, since their items say nothing about this one.
        // Polled below, because the list is refreshed by the event loop some time after the disk
        // has changed.
        const auto listed = [&panes, home] {
            for (FileBrowserPane *pane : panes) {
                const LocalFileService &service = pane->localFileService();
                if (service.currentPath() != home)
                    continue;
                for (const FileItem &item : service.items()) {
                    if (item.name == QStringLiteral("B (before replace)"))
                        return true;
                }
            }
            return false;
        };
        QTRY_VERIFY(listed());
    }

    // A local paste cut while its new folder was written, the old one
    // deleted by the user since: the next start never puts the unfinished
    // copy under the name; it goes, and the user hears B wasn't replaced.
    void theStartTellsOfALocalPasteCutWhileItsCopyWasWritten()
    {
        const QString home = AppPaths::home();
        const QString old = home + QStringLiteral("/B");
        const QString name = QStringLiteral(".corvanthel-tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString copy = home + u'/' + name;
        const auto cleanUp = qScopeGuard([old, copy] {
            FileCopier::removeTree(old);
            FileCopier::removeTree(copy);
        });
        QVERIFY(QDir().mkpath(old) && QDir().mkpath(copy));
        QVERIFY(TestFiles::write(old + QStringLiteral("/a.txt"), "old a"));
        QVERIFY(TestFiles::write(copy + QStringLiteral("/one.txt"), "the first of many"));
        // Begun and gone before its copy ended, as a killed window leaves it.
        LocalReplace::Command::begin({{old, copy, std::nullopt}});
        // The name B is now free, so nothing on disk would stop the copy from being moved there.
        // The test needs that to show that it is removed instead.
        QVERIFY(FileCopier::removeTree(old));
        const auto entries = [home] {
            return QDir(home).entryList({QStringLiteral("B*"), QStringLiteral(".corvanthel-*")},
                                        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        };
        QCOMPARE(entries(), QStringList{name});

        CorvanthelApp app;
        ScriptedAlertPresenter alerts;
        QVERIFY(launchedAndTidied(app));
        // Neither the hidden copy nor a folder B is left. In the test before this one the swap had
        // taken place, so the start completed the replace; here it drops it.
        QCOMPARE(entries(), QStringList());
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“B” Wasn’t Replaced")});
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A replace of “B” in “") + home
                     + QStringLiteral("” was interrupted before its new copy took the name, so “B” wasn’t replaced. What "
                                      "had been copied was removed."));
    }

    void everyMainWindowHasTheMenusAroundItsOwn()
    {
        CorvanthelApp app;
        QMainWindow *window = app.openMainWindow();
        QCOMPARE(menuTitles(window), (QStringList{QStringLiteral("&File"), QStringLiteral("&View"), QStringLiteral("&Help")}));

        // Whatever menus a window brings stay between the two.
        QMainWindow own;
        // Added before install, so File has to be put in front of a menu that is already there,
        // and Help after it.
        own.menuBar()->addMenu(QStringLiteral("&View"));
        AppMenus::install(&own, app.commands());
        QCOMPARE(menuTitles(&own), (QStringList{QStringLiteral("&File"), QStringLiteral("&View"), QStringLiteral("&Help")}));

        // One expected command. An empty key sequence means that the command must have no
        // shortcut.
        struct Expected
        {
            const char *name;
            QString title;
            QKeySequence shortcut;
        };
        const QList<Expected> commands{
            {"newWindowAction", QStringLiteral("New Window"), QKeySequence(Qt::CTRL | Qt::Key_N)},
            {"closeWindowAction", QStringLiteral("Close Window"), QKeySequence(Qt::CTRL | Qt::Key_W)},
            {"settingsAction", QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)},
            {"quitAction", QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q)},
            {"viewLogsAction", QStringLiteral("View Logs"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L)},
            {"viewCacheDataAction", QStringLiteral("View Cache Data..."), QKeySequence()},
            {"checkForUpdatesAction", QStringLiteral("Check for Updates…"), QKeySequence()},
            {"aboutAction", QStringLiteral("About Corvanthel"), QKeySequence()},
        };
        for (const Expected &expected : commands) {
            QAction *found = action(window, expected.name);
            // Stops here with the action's name if it is missing, before the next lines use the
            // pointer.
            QVERIFY2(found, expected.name);
            QCOMPARE(found->text(), expected.title);
            QCOMPARE(found->shortcut(), expected.shortcut);
        }
        // The Help menu in its order, with the separator before the update check.
        const QList<QAction *> help = window->menuBar()->actions().last()->menu()->actions();
        // Five entries, counted from 0: the separator is at 2 and About is last at 4.
        QCOMPARE(help.size(), 5);
        QVERIFY(help.at(2)->isSeparator());
        QCOMPARE(help.at(4)->text(), QStringLiteral("About Corvanthel"));
        // No feed is set: updates come from the package manager.
        QAction *check = action(window, "checkForUpdatesAction");
        QVERIFY(!check->isEnabled());
        QCOMPARE(check->toolTip(), QStringLiteral("Updates come from your package manager."));
    }

    void windowsOfLaterPartsOpenThroughTheirHooks()
    {
        // Commands of their own: the application installs its windows' hooks at start.
        AppCommands appCommands({}, {});
        QMainWindow own;
        AppMenus::install(&own, appCommands);
        QMainWindow *window = &own;
        const QList<std::pair<const char *, AppCommands::Window>> commands{
            {"settingsAction", AppCommands::Window::settings},
            {"aboutAction", AppCommands::Window::about},
            {"viewCacheDataAction", AppCommands::Window::cacheData},
        };
        for (const auto &[name, kind] : commands) {
            QAction *command = action(window, name);
            // Without a hook the command is disabled and its tooltip says why; setting the hook
            // must enable it at once, in a menu that is already built.
            QVERIFY(!command->isEnabled());
            QCOMPARE(command->toolTip(), QString::fromLatin1(AppMenus::notYetAvailable));
            QMainWindow *openedFrom = nullptr;
            appCommands.setWindowHook(kind, [&openedFrom](QMainWindow *from) { openedFrom = from; });
            QVERIFY(command->isEnabled());
            command->trigger();
            QCOMPARE(openedFrom, window);
            // The hook holds a reference to openedFrom, which ends with this round, so it is taken
            // out before then.
            appCommands.setWindowHook(kind, {});
        }
    }

    void shortcutsOpenAndCloseWindows()
    {
        CorvanthelApp app;
        int quits = 0;
        // Counts the requests to quit instead of carrying them out, which would end the test run.
        app.delegate().setQuitFunction([&quits] { ++quits; });
        QMainWindow *first = app.openMainWindow();
        // A shortcut is delivered to the active window, so each window is activated and waited for
        // before its keys are sent.
        QApplication::setActiveWindow(first);
        QVERIFY(QTest::qWaitForWindowActive(first));
        QTest::keyClick(first, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(app.mainWindows().size(), 2);

        QMainWindow *second = app.mainWindows().last();
        QApplication::setActiveWindow(second);
        QVERIFY(QTest::qWaitForWindowActive(second));
        QTest::keyClick(second, Qt::Key_W, Qt::ControlModifier);
        // A closed window leaves the list only after the event loop has turned, so this waits,
        // while the new window above was there at once.
        QTRY_COMPARE(app.mainWindows(), QList<QMainWindow *>{first});
        QCOMPARE(quits, 0); // a window is still open

        first->close();
        QTRY_COMPARE(quits, 1);
    }

    // The sheet's state is the application's: every main window shows it,
    // one opened meanwhile too, and closing one closes them all.
    void cacheDataShowsOnEveryMainWindow()
    {
        CorvanthelApp app;
        QMainWindow *first = app.openMainWindow();
        QMainWindow *second = app.openMainWindow();
        // A missing sheet and a hidden one both give null, so the checks do not depend on which of
        // the two closing leaves behind.
        const auto sheetOf = [](QMainWindow *window) {
            CacheDataView *sheet = window->findChild<CacheDataView *>();
            return sheet && sheet->isVisible() ? sheet : nullptr;
        };
        QVERIFY(!sheetOf(first) && !sheetOf(second));

        action(second, "viewCacheDataAction")->trigger();
        QVERIFY(app.showsCacheData());
        QVERIFY(sheetOf(first) && sheetOf(second));
        QMainWindow *third = app.openMainWindow();
        QVERIFY(sheetOf(third));
        // Becomes null when the sheet is destroyed. That is how the test knows that choosing the
        // command again made a new sheet and did not show the old one.
        QPointer<CacheDataView> firstSheet = sheetOf(first);

        // Done is clicked in the window that was opened last, not the one where the command was
        // chosen, to show that closing works from another window too.
        QTest::mouseClick(sheetOf(third)->findChild<QPushButton *>(QStringLiteral("doneButton")), Qt::LeftButton);
        QVERIFY(!app.showsCacheData());
        QVERIFY(!sheetOf(first) && !sheetOf(second) && !sheetOf(third));

        // Chosen again, it shows a new sheet.
        action(first, "viewCacheDataAction")->trigger();
        QTRY_VERIFY(!firstSheet);
        QVERIFY(sheetOf(first) && sheetOf(second) && sheetOf(third));
        third->close();
        QTRY_COMPARE(app.mainWindows().size(), 2);
        QVERIFY(app.showsCacheData()); // a sheet gone with its window leaves the others
        QVERIFY(sheetOf(first));
    }

    void viewLogsOpensTheCurrentLogFile()
    {
        CorvanthelApp app;
        QMainWindow *window = app.openMainWindow();
        OpenedUrls opened;
        // Sends file URLs to the recorder, so no program on the desktop is started. The handler is
        // removed right after the command, before the recorder goes out of scope.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        action(window, "viewLogsAction")->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(AppLogger::shared().filePath())});
    }

    void theThemeReachesEveryOpenWindowAtOnce()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setValue(QString::fromLatin1(appThemeKey), QStringLiteral("dark"));
        CorvanthelApp app;
        QMainWindow *first = app.openMainWindow();
        QMainWindow *second = app.openMainWindow();
        const QColor light = AppPalette::forTheme(AppTheme::light).window;
        // The painted dark colour is kept as the reference for the end of the test, where both
        // windows must return to exactly this.
        const QColor darkPaint = paintedBackground(first);
        QCOMPARE(paintedBackground(second), darkPaint);

        // Qt delivers the new palette to the widgets on the next turn of the event loop.
        defaults.setValue(QString::fromLatin1(appThemeKey), QStringLiteral("light"));
        QTRY_COMPARE(first->centralWidget()->palette().color(QPalette::Window), light);
        const QColor lightPaint = paintedBackground(first);
        // Lightness runs from 0 to 255. If dark was painted at 40, light must be above 100, so a
        // small shift in shade does not pass for a change of theme.
        QVERIFY2(lightPaint.lightness() > darkPaint.lightness() + 60,
                 qPrintable(darkPaint.name() + QStringLiteral(" → ") + lightPaint.name()));
        // Checked without waiting: once the first window has the new palette, the second must have
        // it too.
        QCOMPARE(second->centralWidget()->palette().color(QPalette::Window), light);
        QCOMPARE(paintedBackground(second), lightPaint);

        // Removing the key has to reach the windows just as setting it does.
        defaults.remove(QString::fromLatin1(appThemeKey)); // back to the default, dark
        QTRY_COMPARE(second->centralWidget()->palette().color(QPalette::Window),
                     AppPalette::forTheme(AppTheme::dark).window);
        QCOMPARE(paintedBackground(first), darkPaint);
        QCOMPARE(paintedBackground(second), darkPaint);
    }
};

// The child's branch comes before TestHome::install, so the child keeps the home that its parent
// put in the environment.
int main(int argc, char **argv)
{
    const QByteArray scenario = qgetenv(childVariable);
    if (!scenario.isEmpty())
        return runChild(scenario, argc, argv);
    // Comes before QApplication and the tests, so paths they look up already lead to the test
    // home.
    TestHome::install();
    QApplication app(argc, argv);
    // Fixes the font resolution at 96 dpi, so that text sizes do not vary with the machine's
    // screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    AppTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app.moc"
