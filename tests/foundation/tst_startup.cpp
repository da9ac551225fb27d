/*
 * Checks two launch behaviours: what constructing the application leaves in the defaults and the
 * log, and what showing its main window clears from the cache. Each test builds its own
 * CorvanthelApp. The first can read its results straight after construction, while the second has
 * to wait for the delegate's signal.
 */
#include "TestHome.h"

#include "app/AppDelegate.h"
#include "app/CorvanthelApp.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"

#include <QApplication>
#include <QDir>

class StartupTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstLaunchMigratesAndWritesTheBannerFirst()
    {
        CorvanthelApp app;
        UserDefaults &defaults = UserDefaults::standard();
        QVERIFY(defaults.boolValue(QStringLiteral("didMigratePellinorvexDefaults"), false));
        QVERIFY(defaults.boolValue(QStringLiteral("didMigrateToCorvanthelStorage"), false));
        // The fallback passed here is 0 and the next check finds no user value, so the 500 has to
        // come from defaults supplied by the program.
        QCOMPARE(defaults.intValue(QStringLiteral("NSInitialToolTipDelay"), 0), 500);
        QVERIFY(!defaults.containsUserValue(QStringLiteral("NSInitialToolTipDelay")));

        // The log is read back from disk below, so pending lines must be written out first.
        AppLogger::shared().flush();
        QCOMPARE(AppLogger::shared().filePath(), AppPaths::logsDirectory() + QStringLiteral("/corvanthel.log"));
        QFile log(AppLogger::shared().filePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 4);
        QVERIFY(lines[0].endsWith(QStringLiteral("=== Application Started ===")));
        QVERIFY(lines[1].contains(QStringLiteral("] Version: ")));
        QVERIFY(lines[2].contains(QStringLiteral("] OS: ")));
        QVERIFY(lines[3].contains(QStringLiteral("] Log file: ")));
    }

    void launchPurgesInterruptedOpenedFileDownloads()
    {
        const QString leftover = AppPaths::caches() + QStringLiteral("/Opened Files/c/.x.jpg.download");
        QVERIFY(QDir().mkpath(QFileInfo(leftover).path()));
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        CorvanthelApp app;
        // The spy is connected before the window is shown, so the signal can't slip past it.
        QSignalSpy tidied(&app.delegate(), &AppDelegate::launchTidyingFinished);
        app.showMainWindow();
        QVERIFY(tidied.wait(TestWaits::limit));
        QVERIFY(!QFileInfo::exists(leftover));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(StartupTest)
#include "tst_startup.moc"
