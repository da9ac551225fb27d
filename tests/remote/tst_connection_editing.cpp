/*
 * Drives the connection sheets for SFTP, S3, web Drive and Drive for desktop, then checks what
 * reached the store, the keyring, the log and the open sessions. A kind travels as a short string,
 * and the helpers branch on it, so one data-driven test can cover several sheets. The usual path
 * is to save a model in a fresh Store, open a filled sheet over that store's context, click its
 * confirm button, wait for an alert or a result, and read the records back through a second
 * context. The home folder, the keyring, the log and the connection registry are shared between
 * tests; only the registry is reset around each one.
 */
#include "LogText.h"
#include "RefusedWrites.h"
#include "S3Peer.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "models/SavedRemoteConnection.h"
#include "platform/Keychain.h"
#include "services/gdrive/GoogleDriveConnectionManager.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/s3/S3ConnectionManager.h"
#include "views/gdrive/GoogleDriveConnectionSheet.h"
#include "views/gdrive/GoogleDriveDesktopConnectionSheet.h"
#include "views/remote/S3ConnectionSheet.h"
#include "views/remote/SFTPConnectionSheet.h"

#include <QApplication>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

// The name ConnectionKeychain files its items under, so the searches and raw writes below meet the
// program's own items.
const QString keychainService = QString::fromLatin1(ConnectionKeychain::service);

// The keyring is shared with every other test, and holds whatever they left:
// reading its items one by one (as a search through libsecret does) takes
// seconds on a busy machine. One search by the Secret Service's own call
// names them all; only what is new is read.
using Attributes = QMap<QString, QString>;

// Blocks until the service replies. A failure isn't thrown: it comes back as a message of another
// type than ReplyMessage, so callers check the type before they read the arguments.
QDBusMessage secretServiceCall(const QString &path, const QString &interface, const QString &method,
                               const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// An empty set means that the service has no items; std::nullopt means that the search itself
// failed. Callers must keep the two apart, or a broken search would look like a clean keyring.
std::optional<QSet<QString>> keyringItems(const QString &service)
{
    // QtDBus can only marshal a string map held in a QVariant once its type is registered.
    // Registering it again on later calls does no harm.
    qDBusRegisterMetaType<Attributes>();
    const QDBusMessage reply =
        secretServiceCall(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                          QStringLiteral("SearchItems"), {QVariant::fromValue(Attributes{{QStringLiteral("service"), service}})});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "the keyring couldn't be searched:" << reply.errorMessage();
        return std::nullopt;
    }
    QSet<QString> paths;
    // SearchItems answers with two lists of paths, the unlocked items and the locked ones; both go
    // into the one set.
    for (const QVariant &found : reply.arguments()) {
        for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(found))
            paths.insert(path.path());
    }
    return paths;
}

// Reads the "account" attribute of one item by its object path. An item without that attribute
// gives an empty string, just as a deleted one does, so callers skip empty results.
QString accountOfItem(const QString &path)
{
    const QDBusMessage reply = secretServiceCall(
        path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        {QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString(); // deleted meanwhile
    // Properties.Get wraps its answer in a variant, which has to be opened before the map inside
    // can be read.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    return qdbus_cast<Attributes>(value).value(QStringLiteral("account"));
}

QString accountFolder(const QString &email)
{
    return GoogleDriveDesktopFolder::cloudStoragePath() + QStringLiteral("/GoogleDrive-") + email;
}

// A store of its own per test, so records never leak between cases.
struct Store
{
    // Declared first because the container is built from it, and the context from the container;
    // members are initialised in this order and destroyed in reverse.
    QString path = QDir::homePath() + QStringLiteral("/store-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".sqlite");
    ModelContainer container{path};
    ModelContext context{container};

    // Moves the model into the context and saves at once, so the record is already stored when a
    // sheet opens over it. The returned pointer is the context's object, the one a sheet then
    // edits in place.
    template <typename Model>
    Model *saved(std::unique_ptr<Model> model)
    {
        Model *inserted = context.insert(std::move(model));
        context.save();
        return inserted;
    }

    // The names the store holds, read by a context of their own.
    template <typename Model>
    QStringList storedNames()
    {
        // Reading through the test's own context could show the objects the sheet edited instead
        // of what was written.
        ModelContext fresh(container);
        QStringList names;
        for (const Model *model : fresh.fetch<Model>())
            names << model->name();
        return names;
    }

    // Every later write of the table fails, as a full disk would.
    void refuseWrites(const QString &table) { QVERIFY(::refuseWrites(path, table)); }
};

// Looks for a button labelled exactly "Add" or "Save" and returns null when there is none. Callers
// use the result directly, so the sheet must have one of the two.
QPushButton *confirmButton(QDialog &sheet)
{
    for (QPushButton *button : sheet.findChildren<QPushButton *>()) {
        if (button->text() == u"Add" || button->text() == u"Save")
            return button;
    }
    return nullptr;
}

// Shows a Drive for desktop sheet and waits until its account folders are known.
bool shownWithFolders(GoogleDriveDesktopConnectionSheet &sheet)
{
    // The spy has to exist before show(), since the signal may already come while the sheet is
    // being shown. That is also why the list is checked first: wait() only notices a signal that
    // arrives after it starts.
    QSignalSpy refreshed(&sheet, &GoogleDriveDesktopConnectionSheet::foldersRefreshed);
    sheet.show();
    return !refreshed.isEmpty() || refreshed.wait(TestWaits::limit);
}

// Finds a field by its object name, not by its label; an unknown name gives null.
QLineEdit *named(QDialog &sheet, const char *name)
{
    return sheet.findChild<QLineEdit *>(QLatin1String(name));
}

// The sheet of a kind over the store, filled in as a user would: the name,
// and where the kind has one a secret, typed once the stored one has loaded
// (a stored one that cannot load leaves the field empty).
std::unique_ptr<QDialog> filledSheet(const QString &kind, Store &store, ConnectionModel *existing, const QString &name,
                                     const QString &secret, bool storedSecretLoads = true)
{
    // Null is returned when an expected secret or the account folders don't arrive in time, so
    // callers check the sheet first. `existing` must be null or of the type that `kind` stands
    // for, because the casts below are static.
    std::unique_ptr<QDialog> sheet;
    if (kind == u"sftp") {
        sheet = std::make_unique<SFTPConnectionSheet>(store.context, static_cast<SFTPConnection *>(existing));
        sheet->show();
        if (existing) {
            // Without a readable stored secret the field would stay empty, and this wait would run
            // to its limit and fail the call; storedSecretLoads being false skips it.
            if (storedSecretLoads
                && !QTest::qWaitFor([&] { return !named(*sheet, "passphrase")->text().isEmpty(); }, TestWaits::limit))
                return nullptr;
        } else {
            named(*sheet, "server")->setText(QStringLiteral("files.example.org"));
            named(*sheet, "username")->setText(QStringLiteral("deploy"));
            // Takes the second entry of the list. initTestCase has written a key file to ~/.ssh
            // before any sheet is opened.
            sheet->findChild<QComboBox *>(QStringLiteral("key"))->setCurrentIndex(1);
        }
        named(*sheet, "name")->setText(name);
        named(*sheet, "passphrase")->setText(secret);
    } else if (kind == u"s3") {
        // The unique_ptr owns the sheet as a QDialog; the typed pointer is kept beside it to reach
        // form(), which QDialog doesn't have. The Drive branches do the same for nameField().
        auto *s3 = new S3ConnectionSheet(store.context, static_cast<S3Connection *>(existing));
        sheet.reset(s3);
        sheet->show();
        // Name, endpoint, region, account ID, bucket, access key, secret.
        const QList<QLineEdit *> fields = sheet->findChildren<QLineEdit *>();
        // The fields are addressed by position in the order listed above, so adding or moving a
        // line edit in the sheet shifts these indexes. Region and account ID, at 2 and 3, keep the
        // values the sheet gave them.
        if (existing) {
            if (storedSecretLoads
                && !QTest::qWaitFor([&] { return !s3->form().secretAccessKey.isEmpty(); }, TestWaits::limit))
                return nullptr;
        } else {
            fields[1]->setText(QStringLiteral("https://s3.example.com"));
            fields[4]->setText(QStringLiteral("photos"));
            fields[5]->setText(QStringLiteral("AKID"));
        }
        fields[0]->setText(name);
        fields[6]->setText(secret);
    } else if (kind == u"drive") {
        auto *drive = new GoogleDriveConnectionSheet(store.context, static_cast<GoogleDriveConnection *>(existing));
        sheet.reset(drive);
        sheet->show();
        // Neither Drive branch uses `secret`: only the name is typed.
        drive->nameField()->setText(name);
    } else {
        auto *desktop =
            new GoogleDriveDesktopConnectionSheet(store.context, static_cast<GoogleDriveConnection *>(existing));
        sheet.reset(desktop);
        if (!shownWithFolders(*desktop))
            return nullptr;
        // No folder is picked here, so a new desktop connection is confirmed with the one the
        // sheet chose by itself.
        desktop->nameField()->setText(name);
    }
    return sheet;
}

// Builds an unsaved model of the kind. Every one is named "Old", which the tests rely on when they
// look for an unchanged name or provoke a duplicate. A kind other than the three compared here
// yields the desktop model.
std::unique_ptr<ConnectionModel> savedConnectionOf(const QString &kind)
{
    if (kind == u"sftp")
        return std::make_unique<SFTPConnection>(QStringLiteral("Old"), QStringLiteral("old.example.org"), 22,
                                                QStringLiteral("deploy"),
                                                QDir::homePath() + QStringLiteral("/.ssh/id_ed25519"));
    if (kind == u"s3")
        return std::make_unique<S3Connection>(QStringLiteral("Old"), QStringLiteral("https://s3.example.com"),
                                              QStringLiteral("us-east-1"), QStringLiteral("old"), QStringLiteral("AK"),
                                              true);
    if (kind == u"drive")
        return std::make_unique<GoogleDriveConnection>(QStringLiteral("Old"), QStringLiteral("ada@example.com"),
                                                       QStringLiteral("Ada"));
    // Web and desktop connections share one model type; the desktop one is given an account folder
    // as an additional last argument.
    return std::make_unique<GoogleDriveConnection>(QStringLiteral("Old"), QStringLiteral("ada@example.com"), QString(),
                                                   accountFolder(QStringLiteral("ada@example.com")));
}

// Anything that is neither SFTP nor S3 is cast to a Drive connection without a check, so a new
// kind of model needs its own branch above the last line.
QString secretAccountOf(const ConnectionModel *connection)
{
    if (auto *sftp = qobject_cast<const SFTPConnection *>(connection))
        return sftp->passphraseKeychainAccount();
    if (auto *s3 = qobject_cast<const S3Connection *>(connection))
        return s3->secretKeychainAccount();
    return static_cast<const GoogleDriveConnection *>(connection)->tokenKeychainAccount();
}

// Both Drive kinds live in one table, so refusing writes to it affects web and desktop connections
// alike.
QString tableOf(const QString &kind)
{
    if (kind == u"sftp")
        return QStringLiteral("SFTPConnection");
    if (kind == u"s3")
        return QStringLiteral("S3Connection");
    return QStringLiteral("GoogleDriveConnection");
}

// Turns the kind, known only at run time, into the template argument of Store::storedNames. For
// either Drive kind the list holds the names of both.
QStringList storedNames(const QString &kind, Store &store)
{
    if (kind == u"sftp")
        return store.storedNames<SFTPConnection>();
    if (kind == u"s3")
        return store.storedNames<S3Connection>();
    return store.storedNames<GoogleDriveConnection>();
}

// True for the kinds whose sheet has a secret typed into it by filledSheet; the keyring checks of
// an edited connection are made only for these.
bool hasSecret(const QString &kind)
{
    return kind == u"sftp" || kind == u"s3";
}

// Stores bytes as another tool would, whatever they are.
bool storeWithSecretTool(const QString &account, const QByteArray &bytes)
{
    // Goes through the command line tool because ConnectionKeychain::save takes a QString, which
    // can't carry bytes that aren't valid text.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("store"), QStringLiteral("--label=raw"),
                                               QStringLiteral("service"), keychainService, QStringLiteral("account"),
                                               account});
    if (!tool.waitForStarted())
        return false;
    tool.write(bytes);
    // The tool reads the secret up to the end of its input; with the channel left open it would
    // keep waiting and waitForFinished() would time out.
    tool.closeWriteChannel();
    return tool.waitForFinished() && tool.exitCode() == 0;
}

}

// Every connection sheet saves through the one editing flow: driven here
// through the sheets, with the real store and the real Secret Service.
class TestConnectionEditing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before every test: a key file for the SFTP sheet and two account folders for the
    // desktop one. Ada's folder is where saved desktop connections point, and Bob's is the one to
    // switch to.
    void initTestCase()
    {
        QDir().mkpath(QDir::homePath() + QStringLiteral("/.ssh"));
        QVERIFY(TestFiles::write(QDir::homePath() + QStringLiteral("/.ssh/id_ed25519")));
        QDir().mkpath(accountFolder(QStringLiteral("ada@example.com")));
        QDir().mkpath(accountFolder(QStringLiteral("bob@example.com")));
    }

    // The registry is shared by the whole process. A manager left in it by one test would still be
    // there when the next one saves a connection.
    void init() { RemoteConnectionRegistry::shared().resetForTesting(); }
    void cleanup() { RemoteConnectionRegistry::shared().resetForTesting(); }

    // Gives nine rows: new and edited for sftp, s3 and desktop, edited alone for drive, and two
    // more whose old secret isn't valid text.
    void aStoreThatRefusesTheSaveUndoesEverythingAndSaysSo_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QByteArray>("oldSecret");
        const QByteArray text("old secret");
        for (const char *kind : {"sftp", "s3", "drive", "desktop"}) {
            if (QLatin1String(kind) != "drive") // web Drive connections are added only by signing in
                QTest::addRow("%s new", kind) << QString::fromLatin1(kind) << false << text;
            QTest::addRow("%s edited", kind) << QString::fromLatin1(kind) << true << text;
        }
        // An item another tool wrote, which this program cannot read as text, is still the user's.
        for (const char *kind : {"sftp", "s3"})
            QTest::addRow("%s edited, old secret not text", kind)
                << QString::fromLatin1(kind) << true << QByteArray("\xff\xfe old \xc3");
    }

    // Records the names and the keyring items, makes the table refuse writes, confirms the sheet,
    // then looks in each place the attempt could have touched. The unique typed secret is what
    // tells this attempt's items from those of other tests.
    void aStoreThatRefusesTheSaveUndoesEverythingAndSaysSo()
    {
        QFETCH(QString, kind);
        QFETCH(bool, editing);
        QFETCH(QByteArray, oldSecret);
        ScriptedAlertPresenter alerts;
        Store store;
        ConnectionModel *existing = nullptr;
        if (editing) {
            existing = store.saved(savedConnectionOf(kind));
            if (hasSecret(kind))
                QVERIFY(storeWithSecretTool(secretAccountOf(existing), oldSecret));
        }
        const QStringList namesBefore = storedNames(kind, store);
        // Other tests type secrets of their own into the shared keyring meanwhile.
        const QString typed = QStringLiteral("new secret ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Taken after the old secret is stored, so that item counts as known and can't be mistaken
        // for something the attempt left.
        const std::optional<QSet<QString>> itemsBefore = keyringItems(keychainService);
        QVERIFY(itemsBefore);
        // The search finds what is there: the edited connection's own secret.
        if (existing && hasSecret(kind))
            QVERIFY(!itemsBefore->isEmpty());
        // Comes after the setup, whose own save of the existing connection goes to the same table
        // and would fail too.
        store.refuseWrites(tableOf(kind));

        // The blanks around the name are deliberate: the log is expected to say "New Name". For
        // the rows with unreadable bytes the last argument is false, since no stored secret will
        // ever appear in the field.
        std::unique_ptr<QDialog> sheet = filledSheet(kind, store, existing, QStringLiteral("  New Name "),
                                                     typed, oldSecret == "old secret");
        QVERIFY(sheet);
        QVERIFY(confirmButton(*sheet)->isEnabled());
        QTest::mouseClick(confirmButton(*sheet), Qt::LeftButton);
        // The save may end only after the click has returned, so the alert is polled for while
        // events are processed.
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Couldn't Save Connection"));
        QVERIFY(alerts.alerts.first().informativeText.contains(QStringLiteral("disk is full")));
        QVERIFY(loggedText().contains(QStringLiteral("Failed to save connection New Name")));
        // The sheet stays open with what was typed; nothing of the attempt
        // stays in the store, in the shown records or in the keychain.
        QVERIFY(sheet->isVisible());
        // The button has to come back once the attempt is over, or the user couldn't try again
        // with what was typed.
        QTRY_VERIFY(confirmButton(*sheet)->isEnabled());
        QCOMPARE(storedNames(kind, store), namesBefore);
        // A leftover insert or edit in the sheet's context would be written by the next save that
        // succeeds.
        QVERIFY(!store.context.hasChanges());
        // Checks the live object, not the row: the refused name must be gone from the record that
        // the rest of the program shows.
        if (existing)
            QCOMPARE(existing->name(), QStringLiteral("Old"));
        // Other tests share the keyring: look only for what this attempt could have left.
        const auto leftBehind = [&itemsBefore, &typed] {
            // A failed search gives a list that isn't empty, so the comparison below fails instead
            // of passing without having looked.
            const std::optional<QSet<QString>> itemsNow = keyringItems(keychainService);
            if (!itemsNow)
                return QStringList{QStringLiteral("(the keyring couldn't be searched)")};
            QStringList found;
            // The difference may also hold items that other tests added meanwhile; only one whose
            // secret equals the typed one counts. An item deleted since the search has an empty
            // account and is skipped.
            for (const QString &item : *itemsNow - *itemsBefore) {
                const QString account = accountOfItem(item);
                if (!account.isEmpty() && ConnectionKeychain::load(account) == std::optional(typed))
                    found.append(account);
            }
            return found;
        };
        // Polled because the new secret may be taken out of the keyring a little after the alert
        // is shown.
        QTRY_COMPARE(leftBehind(), QStringList());
        // Compared as bytes, since a load as text finds nothing for the rows whose old secret
        // isn't valid UTF-8.
        if (existing && hasSecret(kind))
            QCOMPARE(Keychain::loadBytes(keychainService, secretAccountOf(existing)), std::optional(oldSecret));
        QVERIFY(!loggedText().contains(typed));
        // The keyring outlives this test's store, so the item has to be removed by hand.
        if (existing && hasSecret(kind))
            ConnectionKeychain::remove(secretAccountOf(existing));
    }

    // The name rule is the same for every kind: trimmed when saved and when
    // compared, in any letter case, against the other connections of the
    // kind; the refusal quotes the name as typed on the SFTP and S3 sheets,
    // trimmed on the Drive sheets.
    void namesAreTrimmedAndComparedAlikeByEveryKind_data()
    {
        // Web Drive has no row: the test adds new connections, and that kind is added only by
        // signing in.
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"sftp", "s3", "desktop"})
            QTest::addRow("%s", kind) << QString::fromLatin1(kind);
    }

    void namesAreTrimmedAndComparedAlikeByEveryKind()
    {
        QFETCH(QString, kind);
        ScriptedAlertPresenter alerts;
        Store store;
        store.saved(savedConnectionOf(kind)); // "Old"
        {
            // " OLD  " trims to "OLD", which equals the saved "Old" once case is ignored. The
            // block destroys this sheet before the next one opens.
            std::unique_ptr<QDialog> sheet = filledSheet(kind, store, nullptr, QStringLiteral(" OLD  "), QStringLiteral("s"));
            QTest::mouseClick(confirmButton(*sheet), Qt::LeftButton);
            QTRY_COMPARE(alerts.alerts.size(), 1);
            QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Duplicate Name"));
            const QString quoted = kind == u"desktop" ? QStringLiteral("OLD") : QStringLiteral(" OLD  ");
            QCOMPARE(alerts.alerts.first().informativeText,
                     QStringLiteral("A connection named \"") + quoted
                         + QStringLiteral("\" already exists. Please choose a different name."));
            QVERIFY(sheet->isVisible());
        }
        // Trimming covers tabs as well as spaces: "\tWeb  " is stored as "Web", which clashes with
        // nothing, so the sheet closes.
        std::unique_ptr<QDialog> sheet = filledSheet(kind, store, nullptr, QStringLiteral("\tWeb  "), QStringLiteral("s"));
        QTest::mouseClick(confirmButton(*sheet), Qt::LeftButton);
        QTRY_COMPARE(sheet->result(), int(QDialog::Accepted));
        QCOMPARE(storedNames(kind, store), (QStringList{QStringLiteral("Old"), QStringLiteral("Web")}));
        // Matched only up to the bracket, as what follows depends on the kind.
        QVERIFY(loggedText().contains(QStringLiteral("Connection created: Web (")));
    }

    // Edits the server of a saved connection and reads it back. The name is retyped as "Web ",
    // equal to its own stored name once trimmed, which must not be refused as a duplicate of
    // itself.
    void anEditedSftpConnectionReachesTheStore()
    {
        Store store;
        auto *edited = store.saved(std::make_unique<SFTPConnection>(QStringLiteral("Web"), QStringLiteral("old.example.org"),
                                                                    22, QStringLiteral("deploy"),
                                                                    QDir::homePath() + QStringLiteral("/.ssh/id_ed25519")));
        // Has to be stored before the sheet opens: filledSheet waits for the passphrase to appear
        // and returns null if it doesn't.
        ConnectionKeychain::save(QStringLiteral("pass"), edited->passphraseKeychainAccount());
        std::unique_ptr<QDialog> sheet = filledSheet(QStringLiteral("sftp"), store, edited, QStringLiteral("Web "),
                                                     QStringLiteral("pass"));
        QVERIFY(sheet);
        named(*sheet, "server")->setText(QStringLiteral("new.example.org"));
        QTest::mouseClick(confirmButton(*sheet), Qt::LeftButton);
        QTRY_COMPARE(sheet->result(), int(QDialog::Accepted));

        ModelContext fresh(store.container);
        const QList<SFTPConnection *> stored = fresh.fetch<SFTPConnection>();
        // One record shows that the edit changed the existing row and didn't add a second.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()->server(), QStringLiteral("new.example.org"));
        QCOMPARE(stored.first()->name(), QStringLiteral("Web"));
        QVERIFY(loggedText().contains(QStringLiteral("Connection updated: Web (deploy@new.example.org:22)")));
        ConnectionKeychain::remove(edited->passphraseKeychainAccount());
    }

    // Against the S3 peer: a connection opened with a wrong secret, then
    // corrected in its sheet, opens with the right one without a restart.
    void aCorrectedS3SecretOpensWithoutARestart()
    {
        S3Peer peer({QStringLiteral("bucket")});
        QVERIFY2(peer.isRunning(), "the S3 test server must start");
        Store store;
        auto *connection = store.saved(std::make_unique<S3Connection>(QStringLiteral("Peer"), peer.endpoint(),
                                                                      QStringLiteral("us-east-1"), QStringLiteral("bucket"),
                                                                      QString::fromLatin1(S3Peer::accessKey), true));
        // The manager's open sessions are looked up by this identifier, which stays the same
        // through both edits.
        const QString uuid = connection->uuid();
        ConnectionKeychain::save(QStringLiteral("wrong secret"), connection->secretKeychainAccount());
        auto manager = std::make_shared<S3ConnectionManager>();
        // The sheets are given only the store's context, never the manager; the registry is the
        // link by which a save reaches its open sessions.
        RemoteConnectionRegistry::shared().addManager(manager);

        // Connecting succeeds even with the wrong secret; the refusal shows only when the first
        // listing is made.
        const std::shared_ptr<RemoteBackend> first = QCoro::waitFor(manager->connect(SavedRemoteConnection(connection)));
        const std::optional<TaskFailure> refused = taskFailure(first->listDirectory(QStringLiteral("/"), false));
        QVERIFY(refused);
        // The open was stamped, and the stamp is in the store.
        {
            ModelContext fresh(store.container);
            QVERIFY(fresh.fetch<S3Connection>().first()->lastUsedAt());
        }

        // A new name alone leaves the open session as it is.
        {
            // The wrong secret is typed again unchanged, because filledSheet always fills that
            // field; the name is then the only difference.
            std::unique_ptr<QDialog> sheet = filledSheet(QStringLiteral("s3"), store, connection, QStringLiteral("Peer 1"),
                                                         QStringLiteral("wrong secret"));
            QVERIFY(sheet);
            QTest::mouseClick(confirmButton(*sheet), Qt::LeftButton);
            QTRY_COMPARE(sheet->result(), int(QDialog::Accepted));
        }
        QCOMPARE(manager->openBackend(uuid), first);

        // This time the name stays "Peer 1" and the secret changes, which must close the session.
        std::unique_ptr<QDialog> sheet = filledSheet(QStringLiteral("s3"), store, connection, QStringLiteral("Peer 1"),
                                                     QString::fromLatin1(S3Peer::secret));
        QVERIFY(sheet);
        QTest::mouseClick(confirmButton(*sheet), Qt::LeftButton);
        QTRY_COMPARE(sheet->result(), int(QDialog::Accepted));
        // With the session gone, the next connect can't hand back the old backend and has to read
        // the secret again.
        QVERIFY(!manager->openBackend(uuid));

        const std::shared_ptr<RemoteBackend> second = QCoro::waitFor(manager->connect(SavedRemoteConnection(connection)));
        // `first` is still held here, so its address can't have been reused and different pointers
        // do mean different backends.
        QVERIFY(second != first);
        const std::optional<TaskFailure> failure = taskFailure(second->listDirectory(QStringLiteral("/"), false));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        // Done while the peer is still running; it was declared first and is therefore destroyed
        // last.
        QCoro::waitFor(manager->disconnectAll());
        ConnectionKeychain::remove(connection->secretKeychainAccount());
    }

    // The Drive for desktop session reads its folder when it opens: a saved
    // change of account closes it, so the next open shows the new folder.
    void aChangedDriveFolderClosesItsSession()
    {
        Store store;
        // The cast holds because the "desktop" kind is built as a GoogleDriveConnection.
        auto *connection = static_cast<GoogleDriveConnection *>(store.saved(savedConnectionOf(QStringLiteral("desktop"))));
        auto manager = std::make_shared<GoogleDriveConnectionManager>();
        RemoteConnectionRegistry::shared().addManager(manager);
        const std::shared_ptr<RemoteBackend> first = QCoro::waitFor(manager->connect(SavedRemoteConnection(connection)));
        {
            GoogleDriveDesktopConnectionSheet sheet(store.context, connection);
            QVERIFY(shownWithFolders(sheet));
            sheet.nameField()->setText(QStringLiteral("Renamed"));
            QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
            QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        }
        // The same pointer means that the rename neither closed nor replaced the session.
        QCOMPARE(manager->openBackend(connection->uuid()), first);

        GoogleDriveDesktopConnectionSheet sheet(store.context, connection);
        QVERIFY(shownWithFolders(sheet));
        // Moves the connection from Ada's folder to Bob's, both made by initTestCase; the name
        // isn't touched.
        sheet.selectPath(accountFolder(QStringLiteral("bob@example.com")));
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QVERIFY(!manager->openBackend(connection->uuid()));
        // The closing message carries the name from the first edit, so the session's end is logged
        // under the current name, not "Old".
        QVERIFY(loggedText().contains(QStringLiteral("Closing Google Drive: Renamed")));
        QCOMPARE(store.storedNames<GoogleDriveConnection>(), QStringList{QStringLiteral("Renamed")});
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included below
// it.
CORVANTHEL_TEST_MAIN_WIDGETS(TestConnectionEditing)
#include "tst_connection_editing.moc"
