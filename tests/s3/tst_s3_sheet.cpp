/*
 * Tests an S3 connection form on two levels: as a plain value, and through the widgets of the
 * sheet that edits it. The table-driven cases fill a Form directly and check its messages and
 * whether it can be saved, with no sheet involved. The other cases show a real sheet, click its
 * buttons, write into its line edits and read the outcome back from the form, the model context,
 * the keychain and the log. Each of those builds its own container and context first, since the
 * sheet works on that context. Line edits are often picked by position, so these cases depend on
 * the order in which the sheet creates its fields.
 */
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "services/remote/ConnectionKeychain.h"
#include "views/remote/S3ConnectionSheet.h"
#include "views/settings/SettingInfoButton.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using Form = S3ConnectionSheet::Form;

// 32 hex digits in mixed case, so comparing with toLower() shows that the sheet normalises the
// letters.
const QString account32 = QStringLiteral("0123456789abcdef0123456789ABCDEF");

// Baseline that can be saved as it stands. The tables change one aspect at a time, so a refused
// row points at that change. Region and provider keep the form's defaults.
Form completeGeneric()
{
    Form form;
    form.name = QStringLiteral("Photos");
    form.endpoint = QStringLiteral("https://s3.example.com");
    form.bucket = QStringLiteral("photos");
    form.accessKeyId = QStringLiteral("AKID");
    // The inner spaces matter: they must be accepted in a secret, whereas a space inside the
    // access key blocks saving.
    form.secretAccessKey = QStringLiteral("secret with spaces");
    return form;
}

// The line edit whose current text is `text`: the sheet's fields have no names of their own.
QLineEdit *fieldShowing(QWidget *sheet, const QString &text)
{
    // The search also returns fields hidden in the current provider mode. isVisibleTo() skips
    // those by asking whether the field would show if the sheet did.
    for (QLineEdit *edit : sheet->findChildren<QLineEdit *>()) {
        if (edit->text() == text && edit->isVisibleTo(sheet))
            return edit;
    }
    return nullptr;
}

// Finds a button by its exact title, whether or not it is visible. Callers pass the result
// straight to a mouse click, so the title must exist on the sheet.
QPushButton *pill(QWidget *sheet, const QString &title)
{
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

}

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestS3Sheet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bucketMessages_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("message");
        const QString spaces = QStringLiteral("Bucket names can't contain spaces or line breaks — check for an "
                                              "accidental double paste.");
        const QString length = QStringLiteral("Bucket names are between 3 and 63 characters.");
        const QString characters = QStringLiteral("Bucket names use lowercase letters, numbers, dots and hyphens only.");
        // An empty expected message means no complaint at all, so an untouched field shows no
        // error.
        QTest::newRow("empty") << "" << "";
        QTest::newRow("space inside, also too short") << "a b" << spaces;
        // A line break also breaks the allowed character set, but the more specific whitespace
        // message must win.
        QTest::newRow("line break") << "ab\ncd" << spaces;
        QTest::newRow("two characters") << "ab" << length;
        QTest::newRow("underscore") << "my_bucket" << characters;
        QTest::newRow("upper case") << "MyBucket" << characters;
        // Outer spaces are ignored before the checks; only whitespace within the name counts.
        QTest::newRow("spaces at the ends only") << "  my-bucket.1  " << "";
        // 63 is the last accepted length and 64 the first refused one.
        QTest::newRow("63 characters") << QString(63, QLatin1Char('a')) << "";
        QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << length;
        // Only the character set and length are checked, not where dots and hyphens stand.
        QTest::newRow("dots and hyphens anywhere") << "-a..b-" << "";
    }
    void bucketMessages()
    {
        QFETCH(QString, bucket);
        QFETCH(QString, message);
        Form form;
        form.bucket = bucket;
        // No message and an empty message compare equal here, because value_or() turns the missing
        // one into an empty string.
        QCOMPARE(form.bucketValidationMessage().value_or(QString()), message);
    }

    void canSave_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<QString>("accountMessage");
        const QString accountText = QStringLiteral("Account IDs are 32 characters long, using only numbers and the "
                                                   "letters a–f.");
        QTest::newRow("complete generic") << "" << "" << true << "";
        QTest::newRow("bare host name") << "endpoint" << "s3.example.com" << false << "";
        // By URL syntax the part before the colon can be read as a scheme, so the check can't
        // settle for any scheme being present.
        QTest::newRow("host with port, no scheme") << "endpoint" << "s3.example.com:9000" << false << "";
        QTest::newRow("file scheme") << "endpoint" << "file:///etc" << false << "";
        QTest::newRow("ftp scheme") << "endpoint" << "ftp://s3.example.com" << false << "";
        QTest::newRow("plain http") << "endpoint" << "http://127.0.0.1:9000" << true << "";
        QTest::newRow("space inside access key") << "accessKeyId" << "AK ID" << false << "";
        QTest::newRow("space inside region") << "region" << "us east" << false << "";
        // The value is a single space: a region of nothing but whitespace counts as empty.
        QTest::newRow("empty region") << "region" << " " << false << "";
        QTest::newRow("blank secret") << "secret" << "   " << false << "";
        QTest::newRow("bad bucket") << "bucket" << "Bad_Bucket" << false << "";
        QTest::newRow("R2 upper-case account") << "r2" << account32.toUpper() << true << "";
        QTest::newRow("R2 31 digits") << "r2" << account32.left(31) << false << accountText;
        // 31 valid digits plus "g" make the right length, so only the hex check can refuse this
        // row.
        QTest::newRow("R2 non-hex letter") << "r2" << account32.left(31) + "g" << false << accountText;
        QTest::newRow("R2 ignores a bad generic endpoint") << "r2 bad endpoint" << account32 << true << "";
    }
    void canSave()
    {
        QFETCH(QString, change);
        QFETCH(QString, value);
        QFETCH(bool, canSave);
        QFETCH(QString, accountMessage);
        Form form = completeGeneric();
        // An empty change matches no branch and leaves the baseline untouched, which is what the
        // first row tests.
        if (change == u"endpoint")
            form.endpoint = value;
        else if (change == u"accessKeyId")
            form.accessKeyId = value;
        else if (change == u"region")
            form.region = value;
        else if (change == u"secret")
            form.secretAccessKey = value;
        else if (change == u"bucket")
            form.bucket = value;
        else if (change.startsWith(u"r2")) {
            // Bucket and keys stay from the baseline, so the account ID alone decides the R2 rows,
            // even when the generic endpoint is spoiled as well.
            form.provider = S3Provider::cloudflareR2;
            form.accountID = value;
            if (change.endsWith(u"bad endpoint"))
                form.endpoint = QStringLiteral("not a url");
        }
        QCOMPARE(form.canSave(), canSave);
        QCOMPARE(form.accountIDValidationMessage().value_or(QString()), accountMessage);
    }

    // Each mode explains only its own fields: Generic has path style alone.
    void infoButtonsFollowTheProvider()
    {
        ModelContainer container;
        ModelContext context(container);
        S3ConnectionSheet sheet(context, nullptr);
        sheet.show();
        // Reduces each visible info text to its first three words (sections 0 to 2) and sorts
        // them, so neither later wording nor widget order affects the comparison.
        const auto shownInfos = [&sheet] {
            QStringList texts;
            for (SettingInfoButton *info : sheet.findChildren<SettingInfoButton *>()) {
                if (info->isVisibleTo(&sheet))
                    texts << info->text().section(QLatin1Char(' '), 0, 2);
            }
            texts.sort();
            return texts;
        };
        QCOMPARE(shownInfos(), QStringList{QStringLiteral("Puts the bucket")});
        QTest::mouseClick(pill(&sheet, QStringLiteral("Cloudflare R2")), Qt::LeftButton);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(shownInfos(), (QStringList{QStringLiteral("Cloudflare dashboard →"), QStringLiteral("R2 Object Storage"),
                                            QStringLiteral("Shown right under")}));
        QTest::mouseClick(pill(&sheet, QStringLiteral("Generic")), Qt::LeftButton);
        QCOMPARE(shownInfos(), QStringList{QStringLiteral("Puts the bucket")});
    }

    void pastingAnEuR2UrlFillsAccountAndBucket()
    {
        ModelContainer container;
        ModelContext context(container);
        S3ConnectionSheet sheet(context, nullptr);
        sheet.show();
        QTest::mouseClick(pill(&sheet, QStringLiteral("Cloudflare R2")), Qt::LeftButton);
        QCOMPARE(sheet.form().provider, S3Provider::cloudflareR2);
        QVERIFY(!sheet.confirmButton()->isEnabled());

        const QList<QLineEdit *> fields = sheet.findChildren<QLineEdit *>();
        // Name, endpoint, region, account ID, bucket, access key, secret.
        QTest::keyClicks(fields[0], QStringLiteral("Named"));
        QLineEdit *account = fields[3];
        // setText() delivers the whole URL in one change, as a paste does. The first host label
        // becomes the account ID, "eu" sets the flag and the path gives the bucket.
        account->setText(QStringLiteral("https://") + account32 + QStringLiteral(".eu.r2.cloudflarestorage.com/my-bucket"));
        QCOMPARE(account->text(), account32.toLower());
        QCOMPARE(sheet.form().bucket, QStringLiteral("my-bucket"));
        QVERIFY(sheet.form().isEU);
        QVERIFY(fieldShowing(&sheet, QStringLiteral("my-bucket")));
        QCOMPARE(sheet.form().effectiveEndpoint(),
                 QStringLiteral("https://") + account32.toLower() + QStringLiteral(".eu.r2.cloudflarestorage.com"));

        // Back to generic: the R2 endpoint, region "auto" and path style follow.
        QTest::mouseClick(pill(&sheet, QStringLiteral("Generic")), Qt::LeftButton);
        QCOMPARE(sheet.form().endpoint, sheet.form().effectiveEndpoint());
        QCOMPARE(sheet.form().region, QStringLiteral("auto"));
        QVERIFY(fieldShowing(&sheet, QStringLiteral("auto")));
        // The account ID must survive the round trip through generic mode.
        QTest::mouseClick(pill(&sheet, QStringLiteral("Cloudflare R2")), Qt::LeftButton);
        QCOMPARE(sheet.form().accountID, account32.toLower());
    }

    void savesModelAndSecretAndRefusesDuplicateNames()
    {
        ScriptedAlertPresenter alerts;
        ModelContainer container;
        ModelContext context(container);
        // The context takes ownership; the raw pointer is kept to edit this same model further
        // down.
        S3Connection *existing = context.insert(std::make_unique<S3Connection>(
            QStringLiteral("Archive"), QStringLiteral("https://") + account32 + QStringLiteral(".r2.cloudflarestorage.com"),
            QStringLiteral("auto"), QStringLiteral("archive"), QStringLiteral("AK"), true));
        context.save();

        {
            S3ConnectionSheet sheet(context, nullptr);
            sheet.show();
            const QList<QLineEdit *> fields = sheet.findChildren<QLineEdit *>();
            // Name, endpoint, region, account ID, bucket, access key, secret.
            fields[0]->setText(QStringLiteral("  ARCHIVE "));
            // The user and password in this endpoint are there for the log check below, which
            // requires that they never appear.
            fields[1]->setText(QStringLiteral("https://user:pw@s3.example.com"));
            fields[4]->setText(QStringLiteral(" photos "));
            fields[5]->setText(QStringLiteral("AKID"));
            fields[6]->setText(QStringLiteral(" typed secret "));
            // A taken name doesn't disable the button; it is refused only on confirming.
            QVERIFY(sheet.confirmButton()->isEnabled());
            QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
            QTRY_COMPARE(alerts.alerts.size(), 1);
            QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Duplicate Name"));
            // The name clash ignores case and outer spaces, yet the message quotes the name
            // exactly as typed.
            QCOMPARE(alerts.alerts.first().informativeText,
                     QStringLiteral("A connection named \"  ARCHIVE \" already exists. Please choose a different name."));
            QCOMPARE(context.fetch<S3Connection>().size(), 1);
            QVERIFY(sheet.isVisible());

            fields[0]->setText(QStringLiteral("Photos"));
            // The spy must be connected before the click, or a signal emitted during it would be
            // missed.
            QSignalSpy saved(&sheet, &S3ConnectionSheet::saved);
            QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
            QTRY_COMPARE(saved.size(), 1);
            QCOMPARE(sheet.result(), int(QDialog::Accepted));
        }
        const QList<S3Connection *> connections = context.fetch<S3Connection>();
        QCOMPARE(connections.size(), 2);
        S3Connection *created = connections.last();
        QCOMPARE(created->name(), QStringLiteral("Photos"));
        QCOMPARE(created->bucket(), QStringLiteral("photos"));
        // The region field was never touched, so this is the form's default.
        QCOMPARE(created->region(), QStringLiteral("us-east-1"));
        QVERIFY(created->usePathStyle());
        // Outer spaces are trimmed from the secret before it is stored, while the inner one stays.
        QCOMPARE(ConnectionKeychain::load(created->secretKeychainAccount()), std::optional<QString>("typed secret"));
        const QString log = loggedText();
        QVERIFY(log.contains(QStringLiteral("Connection created: Photos (photos @ https://s3.example.com)")));
        QVERIFY(!log.contains(QStringLiteral("user:pw")));

        // Editing keeps the R2 mode, takes its own name in other letter case, and
        // opens with the stored secret (none here: the button stays off until typed).
        S3ConnectionSheet edit(context, existing);
        edit.show();
        QCOMPARE(edit.form().provider, S3Provider::cloudflareR2);
        QCOMPARE(edit.form().accountID, account32.toLower());
        QCOMPARE(edit.confirmButton()->text(), QStringLiteral("Save"));
        QVERIFY(!edit.confirmButton()->isEnabled());
        const QList<QLineEdit *> fields = edit.findChildren<QLineEdit *>();
        fields[0]->setText(QStringLiteral("archive"));
        fields[6]->setText(QStringLiteral("new secret"));
        QSignalSpy saved(&edit, &S3ConnectionSheet::saved);
        QTest::mouseClick(edit.confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(existing->name(), QStringLiteral("archive"));
        // The list still holds the earlier duplicate alert, so a count of 1 means that this edit
        // raised none.
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(ConnectionKeychain::load(existing->secretKeychainAccount()), std::optional<QString>("new secret"));

        S3ConnectionSheet reopened(context, existing);
        reopened.show();
        // Waits with the event loop running, so the stored secret may arrive after the sheet has
        // opened.
        QTRY_COMPARE(reopened.form().secretAccessKey, QStringLiteral("new secret"));
        QVERIFY(reopened.confirmButton()->isEnabled());
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// below.
CORVANTHEL_TEST_MAIN_WIDGETS(TestS3Sheet)
#include "tst_s3_sheet.moc"
