/*
 * Works the connection sheet through its real widgets and checks what a save, a refusal, a
 * sign-in, a cancel or a failure leaves behind. Each test sets up a DriveFixture first, then a
 * Store with the connections it needs, then a sheet on one of them or on none. No real browser
 * takes part: a function given to setBrowserOpener sees the authorization URL and either sends a
 * redirect to the loopback listener or does nothing. Results that come through the event loop are
 * polled with QTRY_COMPARE, while plain comparisons demand that the change was already made.
 */
#include "DriveFixture.h"
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "services/gdrive/GoogleDriveSignIn.h"
#include "views/gdrive/GoogleAccountStatus.h"
#include "views/gdrive/GoogleDriveConnectionSheet.h"

#include <QApplication>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

namespace {

// Whether anything still accepts connections on the port of a redirect URI.
bool acceptsConnections(const QUrl &redirectURI)
{
    // A refused connection and one that runs into the time limit both come back as false.
    QTcpSocket probe;
    // The URI has to name its port: QUrl::port() gives -1 without one, which the cast would turn
    // into 65535.
    probe.connectToHost(QHostAddress::LocalHost, quint16(redirectURI.port()));
    return probe.waitForConnected(TestWaits::limit);
}

// The redirect URI travels percent-encoded inside the authorization URL, so it is decoded fully
// before it is parsed as a URL of its own; %3A%2F%2F has to become :// again.
QUrl redirectURIOf(const QUrl &authorizationURL)
{
    return QUrl(QUrlQuery(authorizationURL).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
}

// A store of its own per test, holding the saved connections the sheet sees.
struct Store
{
    // Tests in one process share the home directory, so the random UUID is what gives each Store
    // an empty file of its own.
    ModelContainer container{QDir::homePath() + QStringLiteral("/store-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                             + QStringLiteral(".sqlite")};
    // Has to stay below the container: members are built in the order they are declared, and the
    // context is built from the container. On destruction the context goes first.
    ModelContext context{container};

    // Inserts and saves at once, so a sheet opened afterwards finds the connection stored. The
    // unique_ptr is handed to the context; the caller gets a plain pointer, must not delete it,
    // and may use it only while the Store lives.
    GoogleDriveConnection *saved(const QString &name, const QString &email, const QString &accountName = QString())
    {
        GoogleDriveConnection *connection = context.insert(std::make_unique<GoogleDriveConnection>(name, email, accountName));
        context.save();
        return connection;
    }
};

}

// The edit sheet of a Drive web connection, driven through its widgets.
class TestGoogleDriveSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savingWithoutSigningInKeepsTheStoredToken()
    {
        DriveFixture fixture;
        Store store;
        GoogleDriveConnection &edited = *store.saved(QStringLiteral("Work"), QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
        // Stored before the sheet opens, under the account name the connection itself gives, so
        // the load after saving can tell a kept token from a dropped or replaced one.
        ConnectionKeychain::save(QStringLiteral("stored-token"), edited.tokenKeychainAccount());
        GoogleDriveConnectionSheet sheet(store.context, &edited);
        sheet.show();
        QCOMPARE(sheet.nameField()->text(), QStringLiteral("Work"));
        QCOMPARE(sheet.accountStatus()->stateText(), QStringLiteral("ada@example.com\nAda"));
        QVERIFY(sheet.saveButton()->isEnabled());
        sheet.grab().save(QStringLiteral(CORVANTHEL_BINARY_DIR "/gdrive-sheet.png"));

        // Blanks around the name are cut on saving: "  Renamed  " is stored as "Renamed".
        sheet.nameField()->setText(QStringLiteral("  Renamed  "));
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(edited.name(), QStringLiteral("Renamed"));
        QCOMPARE(ConnectionKeychain::load(edited.tokenKeychainAccount()), std::optional(QStringLiteral("stored-token")));
        // The keychain entry is not part of the Store, so the test takes it out itself.
        ConnectionKeychain::remove(edited.tokenKeychainAccount());
    }

    void duplicateNamesAreRefused()
    {
        DriveFixture fixture;
        // The sheet is not handed this object, yet its alert ends up in this list, so it has to
        // exist before save() runs.
        ScriptedAlertPresenter alerts;
        Store store;
        GoogleDriveConnection &edited = *store.saved(QStringLiteral("Work"), QStringLiteral("ada@example.com"));
        store.saved(QStringLiteral("Home Drive"), QStringLiteral("b@example.com"));
        GoogleDriveConnectionSheet sheet(store.context, &edited);
        // Names clash after trimming and without regard to case: " home drive " meets "Home
        // Drive". The alert quotes the trimmed text as typed, not the stored spelling.
        sheet.nameField()->setText(QStringLiteral(" home drive "));
        // Awaiting save() instead of clicking the button means the alert is already recorded on
        // the next line.
        QCoro::waitFor(sheet.save());
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Duplicate Name"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A connection named \"home drive\" already exists. Please choose a different name."));
        QCOMPARE(edited.name(), QStringLiteral("Work"));
    }

    void aNewSignInFillsTheNameAndStoresItsToken()
    {
        DriveFixture fixture;
        Store store;
        GoogleDriveConnection &edited = *store.saved(QStringLiteral("Work"), QStringLiteral("old@example.com"));
        store.saved(QStringLiteral("GOOGLE DRIVE"), QStringLiteral("b@example.com"));
        GoogleDriveConnectionSheet sheet(store.context, &edited);
        QNetworkAccessManager browser;
        QUrl opened;
        sheet.signIn()->setBrowserOpener([&](const QUrl &url) {
            opened = url;
            const QUrl approved = fixture.server->approve(url);
            // Put off to the event loop, so the opener returns to the sign-in before the redirect
            // reaches the listener.
            QTimer::singleShot(0, &browser, [&browser, approved] { browser.get(QNetworkRequest(approved)); });
            return true;
        });
        sheet.show();
        // An empty name switches Save off, and it is also what lets the sign-in fill in a default.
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

    // A browser that never answers: Cancel ends the wait, closes the listener
    // and shows the account from before, without an error; a cleared name is
    // filled all the same.
    void cancelWhileWaitingRestoresTheEarlierAccount()
    {
        DriveFixture fixture;
        Store store;
        GoogleDriveConnection &edited = *store.saved(QStringLiteral("Work"), QStringLiteral("old@example.com"), QStringLiteral("Old"));
        GoogleDriveConnectionSheet sheet(store.context, &edited);
        QUrl opened;
        // Reports success but sends nothing back, so the sign-in stays waiting until Cancel is
        // pressed.
        sheet.signIn()->setBrowserOpener([&](const QUrl &url) {
            opened = url;
            return true;
        });
        sheet.show();
        sheet.nameField()->clear();
        QTest::mouseClick(sheet.accountStatus()->visibleButton(), Qt::LeftButton);
        QCOMPARE(sheet.accountStatus()->stateText(), QStringLiteral("Waiting for Google…"));
        const QUrl redirect = redirectURIOf(opened);
        // Shows that the port was open in the first place; without this, the refusal after Cancel
        // would prove nothing.
        QVERIFY(acceptsConnections(redirect));

        // Asked for again because the visible button depends on the state: the one pressed to
        // start has given way to Cancel.
        QPushButton *cancel = sheet.accountStatus()->visibleButton();
        QVERIFY(cancel && cancel->isVisible());
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(sheet.accountStatus()->stateText(), QStringLiteral("old@example.com\nOld"));
        QCOMPARE(sheet.accountStatus()->errorText(), QString());
        QVERIFY(!sheet.signIn()->isSigningIn());
        QVERIFY(!acceptsConnections(redirect));
        // The cleared name still gets the default, from the account still shown.
        QTRY_COMPARE(sheet.nameField()->text(), QStringLiteral("Google Drive"));
        // This attempt never received a code, so no token may be pending, and the log must not
        // count the cancel as a failure.
        QCOMPARE(sheet.signIn()->pendingRefreshToken(), std::nullopt);
        QVERIFY(!loggedText().contains(QStringLiteral("Google sign-in failed")));
    }

    void aFailedSignInShowsWhyAndKeepsTheAccount()
    {
        DriveFixture fixture;
        Store store;
        GoogleDriveConnection &edited = *store.saved(QStringLiteral("Work"), QStringLiteral("old@example.com"));
        GoogleDriveConnectionSheet sheet(store.context, &edited);
        QNetworkAccessManager browser;
        sheet.signIn()->setBrowserOpener([&](const QUrl &url) {
            // Keeps the port and path of the redirect URI and replaces its query, so the denial
            // reaches the same listener an approval would.
            QUrl denied = redirectURIOf(url);
            denied.setQuery(QStringLiteral("error=access_denied&state=") + QUrlQuery(url).queryItemValue(QStringLiteral("state")));
            QTimer::singleShot(0, &browser, [&browser, denied] { browser.get(QNetworkRequest(denied)); });
            return true;
        });
        sheet.show();
        // A name of nothing but blanks counts as empty and is filled in, even though the sign-in
        // fails.
        sheet.nameField()->setText(QStringLiteral("  "));
        QTest::mouseClick(sheet.accountStatus()->visibleButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.accountStatus()->errorText(), QStringLiteral("Google sign-in didn't complete: access was denied."));
        QTRY_COMPARE(sheet.nameField()->text(), QStringLiteral("Google Drive"));
        QCOMPARE(sheet.accountStatus()->stateText(), QStringLiteral("old@example.com"));
        QCOMPARE(sheet.accountStatus()->visibleButton()->text(), QStringLiteral("Sign In Again…"));
        QVERIFY(sheet.saveButton()->isEnabled());
    }

    // Without a client ID the sign-in buttons stay; pressing one says why
    // this build can't sign in. Renaming a saved connection still works.
    void withoutAClientIDASignInSaysWhy()
    {
        DriveFixture fixture;
        // Copied after the fixture is set up, so its other endpoints stay as they are and only the
        // client ID is emptied.
        GoogleEndpoints endpoints = GoogleEndpoints::current();
        endpoints.clientId = QString();
        GoogleEndpoints::overrideForTesting(endpoints);
        const QString notConfigured =
            QStringLiteral("This build of Corvanthel has no Google client ID, so it can't sign in to Google Drive.");

        // As the picker makes a new connection: nothing filled in yet.
        Store store;
        GoogleDriveConnectionSheet empty(store.context, nullptr);
        empty.show();
        QCOMPARE(empty.accountStatus()->visibleButton()->text(), QStringLiteral("Sign In with Google…"));
        QVERIFY(empty.accountStatus()->visibleButton()->isEnabled());
        QCOMPARE(empty.accountStatus()->errorText(), QString());
        QTest::mouseClick(empty.accountStatus()->visibleButton(), Qt::LeftButton);
        QTRY_COMPARE(empty.accountStatus()->errorText(), notConfigured);
        QCOMPARE(empty.accountStatus()->visibleButton()->text(), QStringLiteral("Sign In with Google…"));
        QVERIFY(empty.accountStatus()->visibleButton()->isEnabled());
        QVERIFY(!empty.saveButton()->isEnabled());

        // The same error on a connection that already has a name and an account leaves Save on.
        GoogleDriveConnection &edited = *store.saved(QStringLiteral("Work"), QStringLiteral("ada@example.com"));
        GoogleDriveConnectionSheet sheet(store.context, &edited);
        sheet.show();
        QVERIFY(sheet.accountStatus()->visibleButton()->isEnabled());
        QTest::mouseClick(sheet.accountStatus()->visibleButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.accountStatus()->errorText(), notConfigured);
        QVERIFY(sheet.saveButton()->isEnabled());
    }
};

// Widgets need a QApplication, hence the widgets variant. The class has Q_OBJECT in a .cpp file,
// so the .moc include below has to stay and match the file name.
CORVANTHEL_TEST_MAIN_WIDGETS(TestGoogleDriveSheet)
#include "tst_gdrive_sheet.moc"
