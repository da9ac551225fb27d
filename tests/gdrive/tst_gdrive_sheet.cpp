#include "DriveFixture.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "services/gdrive/GoogleDriveSignIn.h"
#include "views/gdrive/GoogleAccountStatus.h"
#include "views/gdrive/GoogleDriveConnectionSheet.h"

#include <QApplication>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

// The edit sheet of a Drive web connection, driven through its widgets.
class TestGoogleDriveSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savingWithoutSigningInKeepsTheStoredToken()
    {
        DriveFixture fixture;
        GoogleDriveConnection edited(QStringLiteral("Work"), QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
        ConnectionKeychain::save(QStringLiteral("stored-token"), edited.tokenKeychainAccount());
        GoogleDriveConnectionSheet sheet(&edited, [&] { return QList<GoogleDriveConnection *>{&edited}; });
        sheet.show();
        QCOMPARE(sheet.nameField()->text(), QStringLiteral("Work"));
        QCOMPARE(sheet.accountStatus()->stateText(), QStringLiteral("ada@example.com\nAda"));
        QVERIFY(sheet.saveButton()->isEnabled());
        sheet.grab().save(QStringLiteral(CORVANTHEL_BINARY_DIR "/gdrive-sheet.png"));

        sheet.nameField()->setText(QStringLiteral("  Renamed  "));
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(edited.name(), QStringLiteral("Renamed"));
        QCOMPARE(ConnectionKeychain::load(edited.tokenKeychainAccount()), std::optional(QStringLiteral("stored-token")));
        ConnectionKeychain::remove(edited.tokenKeychainAccount());
    }

    void duplicateNamesAreRefused()
    {
        DriveFixture fixture;
        ScriptedAlertPresenter alerts;
        AlertPresenter::setCurrent(&alerts);
        GoogleDriveConnection edited(QStringLiteral("Work"), QStringLiteral("ada@example.com"), QString());
        GoogleDriveConnection other(QStringLiteral("Home Drive"), QStringLiteral("b@example.com"), QString());
        GoogleDriveConnectionSheet sheet(&edited, [&] { return QList<GoogleDriveConnection *>{&edited, &other}; });
        sheet.nameField()->setText(QStringLiteral(" home drive "));
        QCoro::waitFor(sheet.save());
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Duplicate Name"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A connection named \"home drive\" already exists. Please choose a different name."));
        QCOMPARE(edited.name(), QStringLiteral("Work"));
        AlertPresenter::setCurrent(nullptr);
    }

    void aNewSignInFillsTheNameAndStoresItsToken()
    {
        DriveFixture fixture;
        GoogleDriveConnection edited(QStringLiteral("Work"), QStringLiteral("old@example.com"), QString());
        GoogleDriveConnection other(QStringLiteral("GOOGLE DRIVE"), QStringLiteral("b@example.com"), QString());
        GoogleDriveConnectionSheet sheet(&edited, [&] { return QList<GoogleDriveConnection *>{&edited, &other}; });
        QNetworkAccessManager browser;
        QUrl opened;
        sheet.signIn()->setBrowserOpener([&](const QUrl &url) {
            opened = url;
            const QUrl approved = fixture.server->approve(url);
            QTimer::singleShot(0, &browser, [&browser, approved] { browser.get(QNetworkRequest(approved)); });
            return true;
        });
        sheet.show();
        sheet.nameField()->clear();
        QVERIFY(!sheet.saveButton()->isEnabled());
        QTest::mouseClick(sheet.accountStatus()->visibleButton(), Qt::LeftButton);
        QCOMPARE(sheet.accountStatus()->stateText(), QStringLiteral("Waiting for Google…"));
        QTRY_COMPARE(sheet.nameField()->text(), QStringLiteral("Google Drive (ada@example.com)"));
        QVERIFY(sheet.saveButton()->isEnabled());
        QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), QStringLiteral("old@example.com"));

        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(edited.accountEmail(), QStringLiteral("ada@example.com"));
        QCOMPARE(edited.accountName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(ConnectionKeychain::load(edited.tokenKeychainAccount()), std::optional(fixture.server->refreshToken));
        ConnectionKeychain::remove(edited.tokenKeychainAccount());
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestGoogleDriveSheet)
#include "tst_gdrive_sheet.moc"
