/*
 * Tests the saved list of favourite folders and the steps that eject a volume. The favourites
 * tests change a store obtained by key, then decode the raw value in the defaults, so what is held
 * and what is saved are checked apart. The eject tests first compare command lists as plain data,
 * then run commands against a recording script placed first on PATH. The last one drives the whole
 * eject down to the alert and the log.
 */
#include "ScriptedAlertPresenter.h"
#include "LogText.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeEjector.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/FavoritesStore.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/VolumeEjectCommand.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

QStringList pathsOf(const QList<FavoriteFolder> &favorites)
{
    QStringList paths;
    for (const FavoriteFolder &favorite : favorites)
        paths.append(favorite.path);
    return paths;
}

// Reads the saved bytes without going through a store. A value that can't be decoded gives a
// marker entry instead of an empty list, so a comparison with an empty list can't pass by
// accident.
QStringList storedPaths(UserDefaults &defaults, const QString &key)
{
    const auto decoded = FavoritesStore::decode(defaults.value(key).toByteArray());
    return decoded ? pathsOf(*decoded) : QStringList{QStringLiteral("<unreadable>")};
}

// A program of the given name, first on PATH, that writes each argument it
// got on a line of its own and then fails or succeeds.
struct RecordingProgram
{
    QTemporaryDir dir;
    // Members are initialised in the order they are declared, so dir must stay above record, whose
    // path is built from it. PATH is likewise read into savedPath before the constructor's body
    // changes it.
    QString record = dir.filePath(QStringLiteral("arguments"));
    QByteArray savedPath = qgetenv("PATH");

    RecordingProgram(const QString &name, int exitCode, const QString &message = {})
    {
        QFile script(dir.filePath(name));
        if (!script.open(QIODevice::WriteOnly))
            return;
        // The closing end line marks one finished run, so a second run shows as further lines
        // after it. The message and the record path stand between single quotes in the script and
        // so must not contain one. A run with the argument unmount leaves the lines unmount and
        // end, whatever the exit code.
        script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                                    "printf 'end\\n' >> '%1'\n%2exit %3\n")
                         .arg(record, message.isEmpty() ? QString() : QStringLiteral("echo '%1' >&2\n").arg(message),
                              QString::number(exitCode))
                         .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", dir.path().toUtf8() + ':' + savedPath);
    }
    // The environment belongs to the whole process, so PATH must be put back before the next test
    // looks for a program.
    ~RecordingProgram() { qputenv("PATH", savedPath); }

    // Gives an empty list when the program never ran, since only a run creates the record. An
    // empty argument leaves no entry, and one holding a newline becomes several.
    QStringList lines() const
    {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// Waits for the steps to end and gives the message of their failure, or an empty string when there
// was none.
QString runFailure(QList<VolumeEjector::Command> steps)
{
    const std::optional<TaskFailure> failure = taskFailure(VolumeEjector::run(std::move(steps)));
    return failure ? failure->message : QString();
}

}

class FavoritesEjectTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addRemoveMoveAndReadBack()
    {
        UserDefaults defaults(QStringLiteral("favorites-basic"));
        const QString key = QString::fromLatin1(FavoritesStore::localKey);
        {
            const auto store = FavoritesStore::shared(key, defaults);
            QSignalSpy changes(store.get(), &FavoritesStore::favoritesChanged);
            QSignalSpy writes(&defaults, &UserDefaults::changed);
            store->add(QStringLiteral("/a"));
            store->add(QStringLiteral("/a"));
            QCOMPARE(writes.size(), 1); // a favourite already there is not written again
            store->add(QStringLiteral("/b"));
            store->add(QStringLiteral("/c"));
            store->add(QStringLiteral("/c/")); // another path, another favourite
            store->remove(QStringLiteral("/b"));
            // The list is /a, /c, /c/ at this point; taking index 2 to index 0 gives /c/, /a, /c.
            store->move(2, 0);
            store->move(0, 9); // out of range: nothing
            QCOMPARE(pathsOf(store->favorites()), QStringList({"/c/", "/a", "/c"}));
            // Four additions, one removal and one move. The repeated /a and the move out of range
            // send no signal.
            QCOMPARE(changes.size(), 6);
            QVERIFY(store->contains(QStringLiteral("/c/")));
            QVERIFY(!store->contains(QStringLiteral("/b")));
        }
        // Every holder gone, a new store reads what was saved.
        QCOMPARE(storedPaths(defaults, key), QStringList({"/c/", "/a", "/c"}));
        QCOMPARE(pathsOf(FavoritesStore::shared(key, defaults)->favorites()), QStringList({"/c/", "/a", "/c"}));
        QCOMPARE(QString::fromUtf8(FavoritesStore::encode({FavoriteFolder{QStringLiteral("/x y")}})),
                 QStringLiteral("[{\"path\":\"/x y\"}]"));
        // The other platform's encoder escaped slashes; such a value still reads.
        QCOMPARE(pathsOf(*FavoritesStore::decode(R"([{"path":"\/Users\/ann"}])")), QStringList{"/Users/ann"});
    }

    void twoHoldersOfOneKeyNeverOverwriteEachOther()
    {
        UserDefaults defaults(QStringLiteral("favorites-shared"));
        const QString key = QString::fromLatin1(FavoritesStore::localKey);
        const auto pane = FavoritesStore::shared(key, defaults);
        const auto homePage = FavoritesStore::shared(key, defaults);
        pane->add(QStringLiteral("/from-the-pane"));
        homePage->add(QStringLiteral("/from-the-home-page"));
        // Removing a path that isn't there, through the holder that did not make the last
        // addition, would bring back an older list if each holder kept and saved its own copy.
        pane->remove(QStringLiteral("/nothing"));
        QCOMPARE(storedPaths(defaults, key), QStringList({"/from-the-pane", "/from-the-home-page"}));
        QCOMPARE(pathsOf(homePage->favorites()), pathsOf(pane->favorites()));

        // A write to the key by anyone else is read at once, so the next save keeps it.
        defaults.setValue(key, FavoritesStore::encode({FavoriteFolder{QStringLiteral("/written-elsewhere")}}));
        pane->add(QStringLiteral("/later"));
        QCOMPARE(storedPaths(defaults, key), QStringList({"/written-elsewhere", "/later"}));

        // Another connection's list lives under its own key and never mixes.
        const auto remote = FavoritesStore::shared(FavoritesStore::remoteKey(QStringLiteral("1234-uuid")), defaults);
        remote->add(QStringLiteral("/srv/www"));
        QCOMPARE(remote->storageKey(), QStringLiteral("favorites.remote.1234-uuid"));
        QCOMPARE(storedPaths(defaults, QStringLiteral("favorites.remote.1234-uuid")), QStringList{"/srv/www"});
        QCOMPARE(storedPaths(defaults, key), QStringList({"/written-elsewhere", "/later"}));
    }

    void anUnreadableValueIsLoggedAndReplacedByTheNextChange_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not JSON") << QByteArray("not json");
        QTest::newRow("not an array") << QByteArray(R"({"path":"/a"})");
        QTest::newRow("path not text") << QByteArray(R"([{"path":3}])");
        QTest::newRow("not objects") << QByteArray(R"(["/a"])");
    }
    void anUnreadableValueIsLoggedAndReplacedByTheNextChange()
    {
        QFETCH(QByteArray, stored);
        // The row's tag is part of the name, so no row starts from the value another one stored.
        UserDefaults defaults(QStringLiteral("favorites-broken-") + QString::fromLatin1(QTest::currentDataTag()));
        defaults.setValue(QStringLiteral("favorites.local"), stored);
        const auto store = FavoritesStore::shared(QStringLiteral("favorites.local"), defaults);
        QVERIFY(store->favorites().isEmpty());
        QVERIFY(loggedText().contains(QStringLiteral("Failed to decode saved favorites: ")));
        QCOMPARE(defaults.value(QStringLiteral("favorites.local")).toByteArray(), stored); // untouched until a change
        store->add(QStringLiteral("/new"));
        QCOMPARE(storedPaths(defaults, QStringLiteral("favorites.local")), QStringList{"/new"});
    }

    void ejectCommands_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("commands"); // program and arguments joined by "|", one per step
        QTest::newRow("USB stick mounted by the desktop")
            << "/media/ann/USB STICK" << "vfat" << "/dev/sdb1"
            << QStringList{"udisksctl|unmount|-b|/dev/sdb1", "udisksctl|power-off|-b|/dev/sdb1"};
        // The expected arguments carry the spaces, semicolons and dollar signs exactly as given.
        // Nothing is quoted or escaped, because program and arguments stay separate and are joined
        // here only for comparing.
        QTest::newRow("network share") << "/mnt/share; rm -rf ~" << "cifs" << "//server/share"
                                       << QStringList{"umount|/mnt/share; rm -rf ~"};
        QTest::newRow("sshfs") << "/home/ann/remote $(id)" << "fuse.sshfs" << "ann@host:"
                               << QStringList{"umount|/home/ann/remote $(id)"};
        QTest::newRow("fixed disk") << "/srv" << "ext4" << "/dev/nonexistent9" << QStringList{};
        // The type alone doesn't decide: an nfs mount elsewhere can be ejected, but at / it yields
        // no steps.
        QTest::newRow("root") << "/" << "nfs" << "server:/" << QStringList{};
    }
    void ejectCommands()
    {
        QFETCH(QString, root);
        QFETCH(QString, type);
        QFETCH(QString, device);
        QFETCH(QStringList, commands);
        QStringList joined;
        for (const VolumeEjector::Command &command : VolumeEjector::commands({root, QString(), type, device}))
            joined.append((QStringList{command.program} + command.arguments).join(QLatin1Char('|')));
        QCOMPARE(joined, commands);
        // The two answers must agree: a volume is ejectable exactly when there is at least one
        // step for it.
        QCOMPARE(VolumeEjector::isEjectable({root, QString(), type, device}), !commands.isEmpty());
    }

    void ejectPassesTheMountPointAsOneArgument()
    {
        // A shell would split this at the spaces and the semicolon and run touch and id. The
        // recorded lines below must show it whole, as a single entry before end.
        const QString mountPoint = QStringLiteral("/mnt/it's \"odd\"; touch pwned $(id)");
        RecordingProgram umount(QStringLiteral("umount"), 0);
        const QString failure = runFailure(VolumeEjector::commands({mountPoint, QString(), QStringLiteral("nfs"),
                                                                     QStringLiteral("server:/x")}));
        QCOMPARE(failure, QString());
        QCOMPARE(umount.lines(), QStringList({mountPoint, "end"}));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    }

    void aFailedStepStopsTheEjectWithWhatItSaid()
    {
        RecordingProgram udisks(QStringLiteral("udisksctl"), 1, QStringLiteral("Error unmounting /dev/sdz1: target is busy"));
        // Both steps name the same script, which exits with 1 each time, so the record shows how
        // many of them were started.
        const QString failure = runFailure({{QStringLiteral("udisksctl"), {QStringLiteral("unmount")}},
                                            {QStringLiteral("udisksctl"), {QStringLiteral("power-off")}}});
        QCOMPARE(failure, QStringLiteral("Error unmounting /dev/sdz1: target is busy"));
        QCOMPARE(udisks.lines(), QStringList({"unmount", "end"})); // power-off never ran
        // A program that can't be found has no error output to quote, so the failure carries a
        // message of its own.
        QVERIFY(runFailure({{QStringLiteral("no-such-program-here"), {}}}).contains(QStringLiteral("couldn’t be started")));
    }

    void ejectingSomethingNotMountedShowsTheAlert()
    {
        // The presenter isn't handed to ejectVolume, so it has to exist before the call in order
        // to receive the alert.
        ScriptedAlertPresenter alerts;
        QTemporaryDir dir;
        // The folder exists but nothing is mounted there. The eject reports this as a result of
        // false together with an alert, not as an exception.
        const bool ejected = QCoro::waitFor(ejectVolume(QStringLiteral("Backup"), dir.path(), nullptr, nullptr));
        QVERIFY(!ejected);
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Couldn't Eject “Backup”"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("No volume that can be ejected is mounted at “%1”.").arg(dir.path()));
        QVERIFY(loggedText().contains(QStringLiteral("Eject failed: No volume that can be ejected")));
    }
};

// The class is declared in a source file, so moc's output for it has to be included after it, as
// the next line does.
CORVANTHEL_TEST_MAIN_CORE(FavoritesEjectTest)
#include "tst_favorites_eject.moc"
