// A damaged model store at start-up: what the store detects, how it is moved
// aside, and the choice the user is given, answered here by the test.
#include "TestHome.h"

#include "app/StoreStartup.h"
#include "models/ModelContainer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// A file that is missing or cannot be opened reads as an empty array. Comparing the result with
// expected bytes that are not empty therefore also fails when the file is gone, without a separate
// check that it exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly creates the file, or empties an existing one first, so the content replaces what was
// there. A short write counts as failure because the returned number of bytes must equal the full
// size.
bool writeAll(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(content) == content.size();
}

// A sound store as the program leaves it.
void makeStore(const QString &path)
{
    // The constructor alone creates the file. The container is a local, so it is destroyed before
    // the caller goes on to damage what it left behind.
    ModelContainer container(path);
}

// Damages a sound store the way disks and crashes do.
void damage(const QString &path, const QString &kind)
{
    // Taken before any change, because the size of the sound store sets where the truncated kind
    // is cut.
    const QByteArray sound = readAll(path);
    // At least 16384 bytes are needed. The page overwritten below starts at 3 * 4096 = 12288, and
    // in a shorter file the write would add bytes at the end instead of replacing some.
    QVERIFY(sound.size() >= 4 * 4096);
    if (kind == QLatin1String("garbage")) {
        // The whole file is replaced: 17 bytes repeated 300 times make 5100 bytes with nothing of
        // the store left, its first bytes included.
        QVERIFY(writeAll(path, QByteArray("this is no store\n").repeated(300)));
    } else if (kind == QLatin1String("truncated")) {
        // The first half stays intact, so the file still begins like a sound store and the loss
        // shows only further in.
        QVERIFY(QFile::resize(path, sound.size() / 2));
    } else if (kind == QLatin1String("cut in its header")) {
        QVERIFY(QFile::resize(path, 60));
    } else { // a page of one table overwritten, its header included
        // ReadWrite keeps the remaining content, where WriteOnly would empty the file. Bytes 12288
        // to 15287 are replaced and the last 1096 bytes of that page stay, so the size is
        // unchanged. This branch also takes any kind not named above, which is how "bad page" gets
        // here.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(3 * 4096));
        QVERIFY(file.write(QByteArray(3000, '\xA5')) == 3000);
    }
}

// The pattern also matches a journal that was moved along with its store, so callers counting the
// names must count journals too.
QStringList asideNames(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("default.store.damaged-*")}, QDir::Files, QDir::Name);
}

// A fixed time passed in place of the current one makes the names of moved files predictable:
// 9:41:07 on 5 March 2026 becomes "2026-03-05-094107".
const QDateTime when(QDate(2026, 3, 5), QTime(9, 41, 7));

} // namespace

// The first tests use ModelContainer directly: what it reports as damaged and how a store is moved
// aside. The later ones go through StoreStartup::open, where a callback stands in for the user and
// returns the answer, and the last one looks at the question box itself without showing it.
class StoreRecoveryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir{TestHome::path() + QStringLiteral("/store-XXXXXX")};
    // Qt Test runs all slots and data rows on one object, so the number keeps rising and no two
    // calls share a folder: "1", then "2", and so on. Files left by one test cannot turn up in the
    // listing of another.
    int m_serial = 0;
    // A fresh folder with the path of a store in it.
    QString freshStorePath()
    {
        const QString folder = m_dir.filePath(QString::number(++m_serial));
        QDir().mkpath(folder);
        return folder + QStringLiteral("/default.store");
    }

private Q_SLOTS:
    // The kind is handed to damage() as it stands. A misspelt kind would not fail there but fall
    // through to the overwritten page.
    void damagedFilesAreRecognised_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("garbage") << QStringLiteral("garbage");
        QTest::newRow("truncated") << QStringLiteral("truncated");
        QTest::newRow("cut in its header") << QStringLiteral("cut in its header");
        QTest::newRow("bad page") << QStringLiteral("bad page");
    }
    void damagedFilesAreRecognised()
    {
        QFETCH(QString, kind);
        const QString path = freshStorePath();
        makeStore(path);
        damage(path, kind);
        const QByteArray damaged = readAll(path);
        // QFAIL returns from the test, so the lines after the catch are reached only if the
        // constructor threw a ModelStoreError.
        try {
            ModelContainer container(path);
            QFAIL("a damaged store was opened");
        } catch (const ModelStoreError &error) {
            QVERIFY2(error.isDamaged(), qPrintable(error.fullDescription()));
            // The message must name the file, since the user needs the path to find the store.
            QVERIFY2(error.userMessage().contains(path), qPrintable(error.userMessage()));
        }
        QCOMPARE(readAll(path), damaged); // looking at it changed nothing
    }

    void aStoreInTheWayIsNotCalledDamaged()
    {
        const QString path = freshStorePath();
        // Opening must fail here as well, but for a reason that moving a file aside would not
        // answer. That is why isDamaged() has to be false and not merely the opening refused.
        QVERIFY(QDir().mkpath(path)); // a folder where the file goes
        try {
            ModelContainer container(path);
            QFAIL("a folder was opened as the store");
        } catch (const ModelStoreError &error) {
            QVERIFY(!error.isDamaged());
        }
    }

    // Both files hold plain text, so the move is tested apart from any detection of damage: it
    // must work on whatever bytes it finds.
    void movingAsideKeepsEveryByteAndNeverReplaces()
    {
        const QString path = freshStorePath();
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(writeAll(path, "first damaged store"));
        QVERIFY(writeAll(path + QStringLiteral("-journal"), "its journal"));
        const QString first = ModelContainer::moveDamagedStoreAside(path, when);
        QCOMPARE(first, path + QStringLiteral(".damaged-2026-03-05-094107"));
        QCOMPARE(readAll(first), QByteArray("first damaged store"));
        // The journal keeps its suffix at the very end, after the time stamp, so it still pairs
        // with the moved store by name.
        QCOMPARE(readAll(first + QStringLiteral("-journal")), QByteArray("its journal"));
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral("-journal")));

        // The same second again: the earlier one stays as it was.
        QVERIFY(writeAll(path, "second damaged store"));
        // With the same time the plain name is already taken, so the new file gets "-2" appended
        // instead of replacing the first.
        const QString second = ModelContainer::moveDamagedStoreAside(path, when);
        QCOMPARE(second, path + QStringLiteral(".damaged-2026-03-05-094107-2"));
        QCOMPARE(readAll(second), QByteArray("second damaged store"));
        QCOMPARE(readAll(first), QByteArray("first damaged store"));
        QCOMPARE(asideNames(folder).size(), 3); // two stores and one journal
    }

    // ---- the choice at start-up

    void movedAsideTheProgramStartsWithAnEmptyStore()
    {
        const QString path = freshStorePath();
        makeStore(path);
        damage(path, QStringLiteral("garbage"));
        const QByteArray damaged = readAll(path);
        QList<StoreStartup::Failure> asked;
        const StoreStartup::Outcome outcome = StoreStartup::open(
            path,
            [&](const StoreStartup::Failure &failure) {
                // The failure is copied into the list because the checks on it run after open()
                // has returned.
                asked.append(failure);
                return StoreStartup::Answer::moveAsideAndStartEmpty;
            },
            when);

        // One question in all: opening the new store after the move must not ask again.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().storePath, path);
        QVERIFY(asked.first().damaged);
        QVERIFY2(asked.first().message.startsWith(QStringLiteral("Could not create ModelContainer: ")),
                 qPrintable(asked.first().message));
        QVERIFY(asked.first().message.contains(path));
        QVERIFY(outcome.container);
        QCOMPARE(outcome.container->storePath(), path);
        // The container now lives at the original path, while the damaged bytes are found
        // unchanged under the stamped name.
        QCOMPARE(readAll(path + QStringLiteral(".damaged-2026-03-05-094107")), damaged);
    }

    void quittingLeavesTheStoreAsItWas()
    {
        const QString path = freshStorePath();
        makeStore(path);
        damage(path, QStringLiteral("bad page"));
        const QByteArray damaged = readAll(path);
        const StoreStartup::Outcome outcome =
            StoreStartup::open(path, [](const StoreStartup::Failure &) { return StoreStartup::Answer::quit; }, when);
        // Quitting is reported by an empty container together with a message, so a caller has to
        // test the container before using it.
        QVERIFY(!outcome.container);
        QVERIFY(outcome.fatalMessage.startsWith(QStringLiteral("Could not create ModelContainer: ")));
        QCOMPARE(readAll(path), damaged);
        QVERIFY(asideNames(QFileInfo(path).absolutePath()).isEmpty());
    }

    void aStoreThatIsNotDamagedIsNeverMoved()
    {
        const QString path = freshStorePath();
        QVERIFY(QDir().mkpath(path));
        // Starts as true so that the check below also fails if the callback is never called.
        bool damagedOffered = true;
        const StoreStartup::Outcome outcome = StoreStartup::open(
            path,
            [&](const StoreStartup::Failure &failure) {
                damagedOffered = failure.damaged;
                // The answer asks for a move although none was offered. The refusal must therefore
                // come from open() itself and not depend on the window hiding the button.
                return StoreStartup::Answer::moveAsideAndStartEmpty;
            },
            when);
        QVERIFY(!damagedOffered);
        QVERIFY(!outcome.container);
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(asideNames(QFileInfo(path).absolutePath()).isEmpty());
    }

    void theWindowShowsThePathAndTheOffer()
    {
        const QString path = QStringLiteral("/home/ann/.local/share/Corvanthel/default.store");
        const auto buttons = [](QMessageBox &box) {
            QStringList texts;
            for (QAbstractButton *button : box.buttons())
                texts.append(button->text());
            // The order of buttons in a message box varies with platform and style, so the texts
            // are sorted before they are compared.
            texts.sort();
            return texts;
        };
        const auto damaged = StoreStartup::questionBox({path, QStringLiteral("Could not create ModelContainer: x"), true});
        QCOMPARE(damaged->text(), QStringLiteral("Could not create ModelContainer: x"));
        QVERIFY(damaged->informativeText().contains(path));
        QCOMPARE(buttons(*damaged), (QStringList{QStringLiteral("Move Aside and Start Empty"), QStringLiteral("Quit")}));
        // Both Enter and Escape lead to Quit, so the store is moved only when the user picks that
        // button on purpose.
        QCOMPARE(damaged->defaultButton()->text(), QStringLiteral("Quit"));
        QCOMPARE(damaged->escapeButton()->text(), QStringLiteral("Quit"));

        const auto blocked = StoreStartup::questionBox({path, QStringLiteral("Could not create ModelContainer: y"), false});
        QVERIFY(blocked->informativeText().contains(path));
        // Without damage there is nothing to move, which leaves quitting as the one choice.
        QCOMPARE(buttons(*blocked), QStringList{QStringLiteral("Quit")});
    }
};

// The last test builds a QMessageBox, and widgets need a QApplication to exist first.
CORVANTHEL_TEST_MAIN_WIDGETS(StoreRecoveryTest)
#include "tst_store_recovery.moc"
