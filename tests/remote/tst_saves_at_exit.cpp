#include "TestHome.h"

#include "platform/DebouncedJsonFile.h"
#include "platform/SerialQueue.h"
#include "services/remote/RemoteFolderSizeStore.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr auto childVariable = "CORVANTHEL_SAVE_AT_EXIT_FILE";

// The child: one change whose save is due long after the program ends.
int runChild(const QString &path)
{
    static SerialQueue *queue = new SerialQueue("save-at-exit");
    auto file = DebouncedJsonFile::create(path, std::chrono::minutes(5), QStringLiteral("Failed to write"),
                                          [] { return QJsonObject{{QStringLiteral("c1:/a"), 42}}; }, *queue);
    file->scheduleSave();
    static auto *kept = new std::shared_ptr<DebouncedJsonFile>(file);
    Q_UNUSED(kept)
    return 0;
}

}

// Saves still waiting on their queue when the program ends: the folder size
// files are written while the program can still write them, never by a
// sleeper that wakes during the teardown.
class TestSavesAtExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aPendingSaveIsWrittenWhenTheApplicationEnds()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QString::fromLatin1(RemoteFolderSizeStore::fileName));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), path);
        child.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60'000));
        QCOMPARE(child.exitCode(), 0);
        // It did not wait for the save's time to come.
        QVERIFY(clock.elapsed() < 60'000);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(written.readAll()).object().value(QStringLiteral("c1:/a")).toInt(), 42);
    }
};

int main(int argc, char **argv)
{
    TestHome::install();
    QCoreApplication app(argc, argv);
    if (const QByteArray path = qgetenv(childVariable); !path.isEmpty())
        return runChild(QFile::decodeName(path));
    TestSavesAtExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_saves_at_exit.moc"
