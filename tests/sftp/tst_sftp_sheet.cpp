/*
 * Drives the connection form and the key finder with no server: keys are empty-handed files
 * written into the home's .ssh folder, connections go to an SQLite store per test, and passphrases
 * to the keychain. Each form test writes the keys first, opens a sheet, types through its named
 * child widgets, waits for save() and then reads back the store, the keychain or the alerts. The
 * .ssh folder under QDir::homePath() is deleted along the way, so the home must be a disposable
 * one.
 */
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SFTPConnection.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/sftp/SSHKeyService.h"
#include "views/remote/SFTPConnectionSheet.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

class SFTPSheetTest : public QObject
{
    Q_OBJECT

    QString sshFolder() const { return QDir::homePath() + QStringLiteral("/.ssh"); }

    void writeKeys(const QStringList &names)
    {
        // Emptied first, so a key left by an earlier test can't shift the positions in the sheet's
        // key list.
        QDir(sshFolder()).removeRecursively();
        QDir().mkpath(sshFolder());
        for (const QString &name : names)
            QVERIFY(TestFiles::write(sshFolder() + u'/' + name));
    }

    // The object names are a contract with the sheet: findChild gives null for a name it lacks,
    // and the callers use the result unchecked.
    static QLineEdit *field(QWidget &sheet, const char *name) { return sheet.findChild<QLineEdit *>(QLatin1String(name)); }

    void fill(SFTPConnectionSheet &sheet, const QString &name)
    {
        field(sheet, "name")->setText(name);
        field(sheet, "server")->setText(QStringLiteral("files.example.org"));
        field(sheet, "username")->setText(QStringLiteral("deploy"));
        // Entry 0 is what a new form starts on and doesn't satisfy it; entry 1 is the first key
        // found, so writeKeys() must have run before the sheet was made.
        sheet.findChild<QComboBox *>(QStringLiteral("key"))->setCurrentIndex(1);
        field(sheet, "passphrase")->setText(QStringLiteral("  "));
    }

private Q_SLOTS:
    void keyFinderChoosesKeyFilesByName()
    {
        writeKeys({"id_ed25519", "id_ed25519.pub", "known_hosts", "config", "work.key", "id_rsa", "Id_backup", ".hidden"});
        SSHKeyService service;
        QSignalSpy changed(&service, &SSHKeyService::availableKeysChanged);
        service.loadKeys();
        QStringList names;
        for (const SSHKey &key : service.availableKeys())
            names << key.name;
        // Of eight files three remain: "Id_backup" shows that the case of the prefix doesn't
        // matter, "work.key" that a key-like ending is not enough. This order is the same with
        // case counted or ignored.
        QCOMPARE(names, (QStringList{"Id_backup", "id_ed25519", "id_rsa"}));
        QCOMPARE(service.availableKeys().first().path, QUrl::fromLocalFile(sshFolder() + QStringLiteral("/Id_backup")));
        service.loadKeys();
        QCOMPARE(changed.count(), 1); // the same keys again notify nobody

        QDir(sshFolder()).removeRecursively();
        service.loadKeys();
        QVERIFY(service.availableKeys().isEmpty());
    }

    void newFormAddsAConnectionAndItsPassphrase()
    {
        writeKeys({"id_ed25519"});
        // A store of its own, as the count of saved connections below must be 1.
        ModelContainer container(QDir::homePath() + QStringLiteral("/store-new.sqlite"));
        SFTPConnectionSheet sheet(container.mainContext(), nullptr);
        // Shown because isVisible() on the note is true only while its window is visible too.
        sheet.show();
        auto *add = sheet.findChild<QPushButton *>(QStringLiteral("save"));
        QCOMPARE(add->text(), QStringLiteral("Add"));
        QCOMPARE(sheet.findChild<QSpinBox *>(QStringLiteral("port"))->value(), 22);
        QCOMPARE(sheet.findChild<QComboBox *>(QStringLiteral("key"))->currentIndex(), 0);
        QVERIFY(!add->isEnabled());

        fill(sheet, QStringLiteral("Web"));
        QVERIFY(add->isEnabled()); // a passphrase of blanks counts
        // User names and servers that ssh would read as an option or split
        // are refused.
        const QStringList unsafeValues = {QStringLiteral("-oProxyCommand=x"), QStringLiteral("de ploy"),
                                          QStringLiteral("a\tb"), QStringLiteral("a\u0001b")};
        // One field is spoiled at a time while the rest stay valid, so a disabled button can only
        // come from that field.
        for (const char *name : {"username", "server"}) {
            const QString safe = field(sheet, name)->text();
            for (const QString &unsafe : unsafeValues) {
                field(sheet, name)->setText(unsafe);
                QVERIFY2(!add->isEnabled(), qPrintable(QLatin1String(name) + u' ' + unsafe));
                QVERIFY(sheet.findChild<QLabel *>(QStringLiteral("loginNote"))->isVisible());
            }
            // Putting the good value back shows that the refusal lifts again, and leaves the form
            // fit for the next field and for the save.
            field(sheet, name)->setText(safe);
            QVERIFY(add->isEnabled());
            QVERIFY(!sheet.findChild<QLabel *>(QStringLiteral("loginNote"))->isVisible());
        }

        // save() is a coroutine; waitFor runs the event loop until it ends, so the result and the
        // store are settled below.
        QCoro::waitFor(sheet.save());
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        const QList<SFTPConnection *> saved = container.mainContext().fetch<SFTPConnection>();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first()->server(), QStringLiteral("files.example.org"));
        // The connection keeps a plain local path, whereas the key service hands out a file URL.
        QCOMPARE(saved.first()->sshKeyPath(), std::optional<QString>(sshFolder() + QStringLiteral("/id_ed25519")));
        QCOMPARE(ConnectionKeychain::load(saved.first()->passphraseKeychainAccount()),
                 std::optional<QString>(QStringLiteral("  ")));
    }

    void duplicateNamesAreRefusedButAnEditKeepsItsOwn()
    {
        writeKeys({"id_ed25519"});
        ModelContainer container(QDir::homePath() + QStringLiteral("/store-dup.sqlite"));
        ModelContext &context = container.mainContext();
        // The context takes ownership; the pointer stays usable here because the container
        // outlives both sheets.
        SFTPConnection *existing = context.insert(std::make_unique<SFTPConnection>(
            QStringLiteral("myserver"), QStringLiteral("h"), 22, QStringLiteral("u"), sshFolder() + QStringLiteral("/id_ed25519")));
        // Stored before the edit sheet opens, which fills its passphrase field from here.
        ConnectionKeychain::save(QStringLiteral("stored pass"), existing->passphraseKeychainAccount());

        ScriptedAlertPresenter alerts;
        SFTPConnectionSheet sheet(context, nullptr);
        sheet.show();
        // Differs from the stored "myserver" only in case, and the alert quotes the name as typed.
        fill(sheet, QStringLiteral("MyServer"));
        QCoro::waitFor(sheet.save());
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A connection named \"MyServer\" already exists. Please choose a different name."));
        QCOMPARE(context.fetch<SFTPConnection>().size(), 1);
        QVERIFY(sheet.isVisible());

        SFTPConnectionSheet edit(context, existing);
        edit.show();
        // Polled, since the stored passphrase may reach the field only after the sheet is shown.
        QTRY_COMPARE(field(edit, "passphrase")->text(), QStringLiteral("stored pass"));
        QCOMPARE(edit.findChild<QPushButton *>(QStringLiteral("save"))->text(), QStringLiteral("Save"));
        field(edit, "server")->setText(QStringLiteral("new.example.org"));
        QCoro::waitFor(edit.save());
        // Still the one alert from the first sheet: the edited connection's own name is no
        // duplicate.
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(existing->server(), QStringLiteral("new.example.org"));
        QCOMPARE(existing->name(), QStringLiteral("myserver"));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(SFTPSheetTest)
#include "tst_sftp_sheet.moc"
