/*
 * Runs the sign-in without a sheet, from the authorization URL to the token exchange. The sign-in
 * passes its URL to the opener of a StandInBrowser, which has the fake server approve it and then
 * sends the scripted requests to the loopback listener one by one. The tests read the outcome from
 * the sign-in object, the recorded statuses, the server's list of requests and the log. The
 * fixture has to be created before the browser, which holds a plain pointer to its server. Changed
 * endpoints have to be in place before the sign-in starts.
 */
#include "DriveFixture.h"
#include "LogText.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "services/gdrive/GoogleDriveSignIn.h"
#include "services/gdrive/GoogleDriveTokenProvider.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

namespace {

// Stands in for the user's browser: sees the authorization page and sends
// the loopback listener what the script says.
struct StandInBrowser
{
    // Takes no ownership: the fixture owns the server and has to outlive this object.
    explicit StandInBrowser(FakeGoogleServer *fake)
        : server(fake)
    {
    }

    FakeGoogleServer *server;
    // Also the context object of the timer and of the finished connections, so callbacks still
    // waiting are dropped when it is destroyed.
    QNetworkAccessManager network;
    QList<QUrl> opened;
    QList<int> statuses; // the listener's answers, in order
    // From the approved redirect to the requests the "browser" makes.
    std::function<QList<QUrl>(const QUrl &approved)> script = [](const QUrl &approved) { return QList<QUrl>{approved}; };

    // The function returned holds this object's address, so the object must stay in place until
    // the sign-in is over. It reads the script when it is called, so a test may set the script at
    // any point before signing in.
    WebAuthSession::BrowserOpener opener()
    {
        return [this](const QUrl &url) {
            opened.append(url);
            const QList<QUrl> sends = script(server->approve(url));
            // Sending waits for the event loop, so the opener has returned true before the first
            // request goes out.
            QTimer::singleShot(0, &network, [this, sends] { sendAll(sends, 0); });
            return true;
        };
    }
    // Sends the next request only once the one before has finished, which keeps the statuses in
    // the order of the URLs. The list is passed by value because the callback runs long after this
    // call has returned.
    void sendAll(QList<QUrl> urls, int index)
    {
        // Ends the chain after the last URL; an empty list sends nothing at all.
        if (index >= urls.size())
            return;
        QNetworkReply *reply = network.get(QNetworkRequest(urls[index]));
        QObject::connect(reply, &QNetworkReply::finished, &network, [this, reply, urls, index] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // The attribute is missing when no HTTP answer came, as with a refused connection; -1
            // records that case.
            statuses.append(status.isValid() ? status.toInt() : -1);
            // Not a plain delete, since this runs inside a signal of the reply itself.
            reply->deleteLater();
            sendAll(urls, index + 1);
        });
    }
};

// Swaps the whole query but keeps host, port and path, so the changed redirect still reaches the
// listener of this attempt.
QUrl withQuery(QUrl url, const QString &query)
{
    url.setQuery(query);
    return url;
}

// Left encoded so that it can be put straight into another query string without a reserved
// character changing its meaning.
QString stateOf(const QUrl &approved)
{
    return QUrlQuery(approved).queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded);
}

}

// Sign-in through the loopback listener, with the fake Google checking PKCE.
class TestGoogleDriveSignIn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signsInAndKeepsTheRefreshTokenPending()
    {
        DriveFixture fixture;
        StandInBrowser browser(fixture.server.get());
        // A stray request first: answered 404 and ignored.
        browser.script = [](const QUrl &approved) {
            QUrl favicon = approved;
            favicon.setPath(QStringLiteral("/favicon.ico"));
            favicon.setQuery(QString());
            // The approved redirect goes out twice: the first completes the sign-in, the second
            // has to find the port closed.
            return QList<QUrl>{favicon, approved, approved};
        };
        GoogleDriveSignIn signIn;
        signIn.setBrowserOpener(browser.opener());
        // Has to be connected before signIn() runs, or the early signals would be missed.
        QSignalSpy changes(&signIn, &GoogleDriveSignIn::changed);
        QCoro::waitFor(signIn.signIn(std::nullopt));
        QCOMPARE(signIn.errorMessage(), std::nullopt);
        QCOMPARE(signIn.account(), std::optional(GoogleDriveAccount{QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace")}));
        QCOMPARE(signIn.pendingRefreshToken(), std::optional(fixture.server->refreshToken));
        QVERIFY(!signIn.isSigningIn());
        // A lower bound, so further notifications don't fail the test.
        QVERIFY(changes.size() >= 2);

        const QUrlQuery asked(browser.opened.first());
        QVERIFY(!asked.hasQueryItem(QStringLiteral("login_hint")));
        QCOMPARE(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("http://127.0.0.1:")));
        // Only one redirect is taken; the listener is gone after it.
        QTRY_COMPARE(browser.statuses.size(), 3);
        QCOMPARE(browser.statuses.mid(0, 2), (QList<int>{404, 200}));
        QCOMPARE(browser.statuses[2], -1);

        const QString log = loggedText();
        QVERIFY(log.contains(QStringLiteral("Signed in to Google as ada@example.com")));
        QVERIFY(!log.contains(fixture.server->refreshToken));
        QVERIFY(!log.contains(QStringLiteral("code+")));
    }

    // A row sets what comes back to the listener and what the token endpoint grants. An empty
    // redirect means the approved one unchanged, and an empty scope keeps the server's own.
    void failuresKeepThePreviousAccount_data()
    {
        QTest::addColumn<QString>("redirect"); // the query sent back; STATE stands for the right state
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("refreshToken");
        QTest::addColumn<QString>("message");
        const QString prefix = QStringLiteral("Google sign-in didn't complete: ");
        QTest::newRow("denied") << QStringLiteral("error=access_denied&state=STATE") << QString() << true << prefix + QStringLiteral("access was denied.");
        // Refused for its state, so it makes no difference whether the code is any good.
        QTest::newRow("wrong state") << QStringLiteral("code=abc&state=forged") << QString() << true
                                     << prefix + QStringLiteral("the response didn't match this sign-in attempt.");
        QTest::newRow("empty code") << QStringLiteral("code=&state=STATE") << QString() << true
                                    << prefix + QStringLiteral("Google sent no authorization code.");
        // Passes the checks on the redirect and is refused only at the token exchange, hence a
        // text without the common prefix.
        QTest::newRow("unknown code") << QStringLiteral("code=made-up&state=STATE") << QString() << true
                                      << QStringLiteral("Google no longer accepts this connection's sign-in. Edit the connection and sign in again.");
        // No refresh token is issued here either, yet the message is about the permission: the
        // scope is checked first.
        QTest::newRow("scope unticked") << QString() << QStringLiteral("openid") << false
                                        << QStringLiteral("Corvanthel wasn't given access to your Drive files. Sign in again and leave the Google Drive permission ticked on the consent screen.");
        QTest::newRow("no refresh token") << QString() << QString() << false
                                          << prefix + QStringLiteral("Google didn't issue a sign-in Corvanthel can keep.");
    }
    void failuresKeepThePreviousAccount()
    {
        QFETCH(QString, redirect);
        QFETCH(QString, scope);
        QFETCH(bool, refreshToken);
        QFETCH(QString, message);
        DriveFixture fixture;
        if (!scope.isEmpty())
            fixture.server->grantedScope = scope;
        fixture.server->issueRefreshToken = refreshToken;
        StandInBrowser browser(fixture.server.get());
        browser.script = [redirect](const QUrl &approved) {
            if (redirect.isEmpty())
                return QList<QUrl>{approved};
            // The replacement works on a copy, as the captured text is const here. It minds case:
            // in "error=access_denied&state=STATE" only the capitals are replaced, and a row with
            // state=forged stays as it is.
            return QList<QUrl>{withQuery(approved, QString(redirect).replace(QStringLiteral("STATE"), stateOf(approved)))};
        };
        GoogleDriveSignIn signIn;
        const GoogleDriveAccount previous{QStringLiteral("old@example.com"), QString()};
        // Gives the failed attempt an account to lose; it has to be the same one afterwards, with
        // no token pending.
        signIn.setAccount(previous);
        signIn.setBrowserOpener(browser.opener());
        QCoro::waitFor(signIn.signIn(previous.email));
        QCOMPARE(signIn.errorMessage(), std::optional(message));
        QCOMPARE(signIn.account(), std::optional(previous));
        QCOMPARE(signIn.pendingRefreshToken(), std::nullopt);
        QCOMPARE(QUrlQuery(browser.opened.first()).queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), previous.email);
        QVERIFY(loggedText().contains(QStringLiteral("Google sign-in failed")));
    }

    // Desktop clients of some kinds are issued a secret: it must go with
    // both grants, and like the tokens it never reaches the log.
    void aClientSecretGoesWithBothGrantsAndNeverIntoTheLog()
    {
        DriveFixture fixture;
        // Both + and / need encoding in a form body, where a bare + would be read as a blank.
        const QString secret = QStringLiteral("fixture+secret/1");
        fixture.server->clientSecret = secret;
        GoogleEndpoints endpoints = GoogleEndpoints::current();
        // Server and client have to be given the same value, since the server refuses a grant
        // without it.
        endpoints.clientSecret = secret;
        GoogleEndpoints::overrideForTesting(endpoints);

        StandInBrowser browser(fixture.server.get());
        GoogleDriveSignIn signIn;
        signIn.setBrowserOpener(browser.opener());
        QCoro::waitFor(signIn.signIn(std::nullopt));
        QCOMPARE(signIn.errorMessage(), std::nullopt);
        // The sign-in only holds its token as pending, while the provider reads from the keychain,
        // so one is stored there first.
        fixture.storeRefreshToken();
        GoogleDriveTokenProvider tokens(fixture.keychainAccount());
        QVERIFY(!QCoro::waitFor(tokens.accessToken()).isEmpty());

        // Listed in order of arrival: the exchange of the code by the sign-in, then the refresh by
        // the provider.
        const QList<FakeGoogleServer::Request> grants = fixture.server->requestsTo(QStringLiteral("/token"));
        QCOMPARE(grants.size(), 2);
        QCOMPARE(QUrlQuery(QString::fromUtf8(grants[0].body)).queryItemValue(QStringLiteral("grant_type")),
                 QStringLiteral("authorization_code"));
        QCOMPARE(QUrlQuery(QString::fromUtf8(grants[1].body)).queryItemValue(QStringLiteral("grant_type")),
                 QStringLiteral("refresh_token"));
        for (const FakeGoogleServer::Request &grant : grants) {
            QCOMPARE(QUrlQuery(QString::fromUtf8(grant.body)).queryItemValue(QStringLiteral("client_secret"), QUrl::FullyDecoded),
                     secret);
        }

        // Without it the fixture refuses, as Google would: the passes above were earned.
        endpoints.clientSecret = QString();
        GoogleEndpoints::overrideForTesting(endpoints);
        // Drops the access token already fetched, so the next call has to ask the server again.
        tokens.invalidate();
        const auto refused = taskFailure(tokens.accessToken());
        QVERIFY(refused && refused->message.contains(QStringLiteral("invalid_client")));

        const QString log = loggedText();
        QVERIFY(log.contains(QStringLiteral("Signed in to Google as ada@example.com")));
        QVERIFY(!log.contains(secret));
        // A logged request body would hold the encoded spelling, with + as %2B, which the search
        // for the plain text would miss.
        QVERIFY(!log.contains(QStringLiteral("fixture%2Bsecret")));
    }

    void cancellingShowsNothing()
    {
        DriveFixture fixture;
        GoogleDriveSignIn signIn;
        bool opened = false;
        signIn.setBrowserOpener([&](const QUrl &) {
            opened = true;
            // Deferred so that the cancel arrives while the sign-in is waiting, not from inside
            // the opener.
            QTimer::singleShot(0, &signIn, [&] { signIn.cancel(); });
            return true;
        });
        QCoro::waitFor(signIn.signIn(std::nullopt));
        // Without this the test would also pass if the sign-in had stopped before it reached the
        // browser.
        QVERIFY(opened);
        QCOMPARE(signIn.errorMessage(), std::nullopt);
        QCOMPARE(signIn.account(), std::nullopt);
        QVERIFY(!signIn.isSigningIn());
    }

    // A browser that never comes back must not leave the listener open.
    void theListenerGivesUpAtItsTimeLimitAndCloses()
    {
        WebAuthSession session(QStringLiteral("/oauth2redirect"));
        QVERIFY(session.listen());
        const quint16 port = session.port();
        // In milliseconds, and set before authenticate() begins to wait. As the opener sends
        // nothing, only this limit can end the wait.
        session.setTimeLimit(200);
        session.setBrowserOpener([](const QUrl &) { return true; });
        QCOMPARE(failureKind(session.authenticate(QUrl(QStringLiteral("https://accounts.example/auth")))),
                 std::optional(ErrorKind::cancelled));

        // The session object is still alive here, so a closed port shows that the end of the wait
        // closed the listener, not the destructor.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!late.waitForConnected(2000));
        // Tells a closed port from a probe that merely ran out of time.
        QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
    }

    void withoutAClientIDNoBrowserOpens()
    {
        DriveFixture fixture;
        GoogleEndpoints endpoints = GoogleEndpoints::current();
        endpoints.clientId = QString();
        GoogleEndpoints::overrideForTesting(endpoints);
        GoogleDriveSignIn signIn;
        bool opened = false;
        // Assigns and returns true in one go, so a call would both be noticed and look like a
        // browser that opened.
        signIn.setBrowserOpener([&](const QUrl &) { return opened = true; });
        QCoro::waitFor(signIn.signIn(std::nullopt));
        QVERIFY(!opened);
        QCOMPARE(signIn.errorMessage(),
                 std::optional(QStringLiteral("This build of Corvanthel has no Google client ID, so it can't sign in to Google Drive.")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestGoogleDriveSignIn)
#include "tst_gdrive_signin.moc"
