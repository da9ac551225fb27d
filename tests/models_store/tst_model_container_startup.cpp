/*
 * Launches the real program as a child process against a data folder prepared so that its store
 * cannot be opened, and checks that it exits with a failure. Each data row names one obstacle, and
 * the test function builds it in a fresh temporary home before the launch. The child's environment
 * points into that home, so the log and store files can be inspected there afterwards. Standard
 * error, the damaged store and the log are read only once the process has ended.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

class ModelContainerStartupTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aStoreThatCannotBeOpenedStopsTheProgram_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("a file where the data folder goes") << QStringLiteral("file");
        QTest::newRow("a folder where the store file goes") << QStringLiteral("folder");
        // Without a screen nobody can be asked: the damaged store stays as it is.
        QTest::newRow("a damaged store") << QStringLiteral("damaged");
    }

    void aStoreThatCannotBeOpenedStopsTheProgram()
    {
        QFETCH(QString, blocker);
        // Runs once per row, so no obstacle leaks into the next; the folder is deleted when home
        // goes out of scope.
        QTemporaryDir home(TestHome::path() + QStringLiteral("/run-XXXXXX"));
        QVERIFY(home.isValid());
        const QString dataHome = home.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(dataHome));
        // Running as root, permissions would not stop the program: something is in the way instead.
        if (blocker == QLatin1String("file")) {
            QFile file(dataHome + QStringLiteral("/Corvanthel"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (blocker == QLatin1String("folder")) {
            // mkpath also creates the parent, so only the last path element is of the wrong kind.
            QVERIFY(QDir().mkpath(dataHome + QStringLiteral("/Corvanthel/default.store")));
        } else {
            QVERIFY(QDir().mkpath(dataHome + QStringLiteral("/Corvanthel")));
            // The file object closes at the end of this block, which flushes all 1700 bytes (17
            // times 100) before the program starts.
            QFile file(dataHome + QStringLiteral("/Corvanthel/default.store"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("this is no store\n").repeated(100));
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CORVANTHEL_BINARY_DIR "/src/corvanthel"), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        // The limit is one minute; after a kill, the second wait reaps the child before QFAIL
        // returns and destroys the QProcess.
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
            QFAIL("the program kept running without its model store");
        }
        // An abort counts as stopping too, and exitCode() means something only after a normal
        // exit.
        QVERIFY(program.exitStatus() == QProcess::CrashExit || program.exitCode() != 0);
        const QString errorOutput = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(errorOutput.contains(QStringLiteral("Could not create ModelContainer: ")), qPrintable(errorOutput));
        // This prefix fits all three rows, since every obstacle is at or below that path.
        QVERIFY2(errorOutput.contains(dataHome + QStringLiteral("/Corvanthel")), qPrintable(errorOutput));
        if (blocker == QLatin1String("damaged")) {
            QFile store(dataHome + QStringLiteral("/Corvanthel/default.store"));
            QVERIFY(store.open(QIODevice::ReadOnly));
            QCOMPARE(store.readAll(), QByteArray("this is no store\n").repeated(100));
            // Comparing the whole listing also catches a backup or side file left next to the
            // untouched store.
            QCOMPARE(QDir(dataHome + QStringLiteral("/Corvanthel")).entryList(QDir::Files), QStringList{QStringLiteral("default.store")});
        }

        QFile log(home.filePath(QStringLiteral("state/Corvanthel/corvanthel.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logText = QString::fromUtf8(log.readAll());
        // Splitting into lines ties the level to the message: an [ERROR] elsewhere in the log does
        // not satisfy the check.
        const auto lines = logText.split(QLatin1Char('\n'));
        const auto failure = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
            return line.contains(QStringLiteral("Failed to create ModelContainer: "));
        });
        QVERIFY2(failure != lines.end(), qPrintable(logText));
        QVERIFY(failure->contains(QStringLiteral("[ERROR]")));
        // The start banner comes after the store; a launch that stopped never wrote it.
        QVERIFY(!logText.contains(QStringLiteral("=== Application Started ===")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(ModelContainerStartupTest)
#include "tst_model_container_startup.moc"
