/*
 * Checks how Drive listings, transfers and token grants behave when the answers are good, refused,
 * cut short or absent. Each test builds its own ClientUnderTest, queues answers with script() or
 * changes the fake server's state, runs the coroutine under test, and then judges its outcome
 * together with the requests the server recorded. Scripted answers are used up first; after them
 * the server answers from its own files and tokens. Whatever shapes an answer must therefore be
 * set before the call it is meant for. Request counts run from the start of a test, so a later
 * check includes the calls made earlier in it.
 */
#include "DriveFixture.h"
#include "LogText.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleDriveRESTClient.h"
#include "services/gdrive/GoogleDriveTokenProvider.h"
#include "services/gdrive/GoogleDriveWebLink.h"
#include "services/gdrive/GoogleHttp.h"
#include "services/gdrive/GoogleOAuthClient.h"
#include "services/remote/RemoteCancellation.h"
#include "platform/ContinuousClock.h"
#include "platform/Keychain.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>

namespace {

const QString folderType = QStringLiteral("application/vnd.google-apps.folder");

// Matches a GET on the collection path exactly, so an answer scripted with it is spent on a
// listing and not on a token request or on a download, whose path goes on with the item's id.
bool isListing(const FakeGoogleServer::Request &request)
{
    return request.path == QLatin1String("/drive/v3/files") && request.method == "GET";
}

// A client whose backoff records its waits instead of sleeping.
struct ClientUnderTest
{
    // The order of the members matters: the provider takes its account from the fixture and the
    // client keeps a pointer to the provider. They are built from top to bottom and destroyed in
    // reverse, so each outlives what uses it.
    DriveFixture fixture;
    GoogleDriveTokenProvider tokens{fixture.keychainAccount()};
    GoogleDriveRESTClient client{&tokens};
    QList<int> waits;

    ClientUnderTest()
    {
        fixture.storeRefreshToken();
        // The co_return makes the lambda a coroutine. QCoro starts a task as soon as it is called,
        // so the delay is noted and the wait already over when the client awaits it. The lambda
        // holds this struct's address, so the struct must stay where it was built.
        client.setSleeper([this](int ms) -> QCoro::Task<> {
            waits.append(ms);
            co_return;
        });
    }
    FakeGoogleServer &server() { return *fixture.server; }
};

}

// The Drive REST client, the token provider and the OAuth token grants
// against the fake Google, with the real Secret Service of the test session.
class TestGoogleDriveClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One scripted 401 must be invisible to the caller: the client gets a new token and repeats
    // the listing. Two in a row must surface as a failure, since a token fresh from Google that is
    // refused again would otherwise lead to refreshing without end.
    void firstUnauthorizedAnswerRefreshesOnce()
    {
        ClientUnderTest t;
        t.server().script(isListing, FakeGoogleServer::driveError(401, QStringLiteral("authError")));
        QCOMPARE(QCoro::waitFor(t.client.listChildren(QStringLiteral("root"))).size(), 0);
        QCOMPARE(t.server().requestsTo(QStringLiteral("/drive/v3/files")).size(), 2);
        // One grant fetched the token for the first request, the other replaced it after the 401.
        QCOMPARE(t.server().tokenRequests, 2);

        // The token in hand is still cached, so this call starts with a listing: 401, refresh,
        // 401, failure. That adds two listings to the two before, hence the four below.
        t.server().script(isListing, FakeGoogleServer::driveError(401, QStringLiteral("authError")), 2);
        const auto failure = taskFailure(t.client.listChildren(QStringLiteral("root")));
        QVERIFY(failure);
        QVERIFY(failure->message.contains(QStringLiteral("(HTTP 401, authError)")));
        QCOMPARE(t.server().requestsTo(QStringLiteral("/drive/v3/files")).size(), 4);
        // Neither access tokens, which the fake server names "access-" and a number, nor the
        // refresh token may reach the log, even on the path that reports a refusal.
        const QString log = loggedText();
        QVERIFY(!log.contains(QStringLiteral("access-")) && !log.contains(t.server().refreshToken));
    }

    void retriesOnlyRateLimitsAndServerFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        // The number of listings the server should see: 4 is the first attempt and three retries,
        // 1 is no retry at all. For a 403 the reason decides, not the status: the two rate limits
        // are retried, while missing permissions or no reason at all end the call at once.
        QTest::addColumn<int>("requests");
        QTest::newRow("503") << 503 << QString() << 4;
        QTest::newRow("500") << 500 << QString() << 4;
        QTest::newRow("504") << 504 << QString() << 4;
        QTest::newRow("429") << 429 << QString() << 4;
        QTest::newRow("403 user rate") << 403 << QStringLiteral("userRateLimitExceeded") << 4;
        QTest::newRow("403 rate") << 403 << QStringLiteral("rateLimitExceeded") << 4;
        QTest::newRow("403 permissions") << 403 << QStringLiteral("insufficientFilePermissions") << 1;
        QTest::newRow("403 bare") << 403 << QString() << 1;
        QTest::newRow("505") << 505 << QString() << 1;
        QTest::newRow("408") << 408 << QString() << 1;
    }
    void retriesOnlyRateLimitsAndServerFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(int, requests);
        ClientUnderTest t;
        // Ten refusals are more than the client's four attempts can use up, so no attempt can
        // succeed by running out of script.
        t.server().script(isListing, FakeGoogleServer::driveError(status, reason), 10);
        const auto failure = taskFailure(t.client.listChildren(QStringLiteral("root")));
        QVERIFY(failure);
        // The closing bracket is left out of the expected text because a reason may follow the
        // status, as in "(HTTP 403, rateLimitExceeded)".
        QVERIFY(failure->message.contains(QStringLiteral("(HTTP ") + QString::number(status)));
        QCOMPARE(t.server().requestsTo(QStringLiteral("/drive/v3/files")).size(), requests);
        QCOMPARE(t.waits.size(), requests - 1);
        for (int i = 0; i < t.waits.size(); ++i) {
            // The wait doubles each time and carries an addition of less than 250 ms: the three
            // waits of a retried row lie in 1000 to 1249, 2000 to 2249 and 4000 to 4249. A row
            // with one request has no waits, so the loop does not run.
            QVERIFY2(t.waits[i] >= (1000 << i) && t.waits[i] < (1000 << i) + 250, qPrintable(QString::number(t.waits[i])));
        }
    }

    // A stop ends the wait between retries at once: no later request, and the
    // cancelled error rather than the server's last refusal.
    void aStopDuringABackoffEndsItAtOnce_data()
    {
        // The two ways to stop: the caller's cancellation object, or closing the client itself.
        // Both must give the same result.
        QTest::addColumn<bool>("closing");
        QTest::newRow("caller stops") << false;
        QTest::newRow("client closes") << true;
    }
    void aStopDuringABackoffEndsItAtOnce()
    {
        QFETCH(bool, closing);
        ClientUnderTest t;
        t.server().script(isListing, FakeGoogleServer::driveError(503, QString()), 10);
        const auto cancellation = std::make_shared<RemoteCancellation>();
        const auto waitEnded = std::make_shared<bool>(false);
        // Replaces the recording sleeper with a wait that really lasts. The zero timer fires only
        // once the event loop runs again, when the client is already inside the wait, so the stop
        // hits the backoff and not the request before it. The flag is shared by value because the
        // abandoned wait goes on after the call has failed.
        t.client.setSleeper([&, waitEnded](int) {
            QTimer::singleShot(0, [&] { closing ? t.client.close() : cancellation->cancel(); });
            return DriveFixture::longWait(waitEnded);
        });
        const auto failure = taskFailure(t.client.listChildren(QStringLiteral("root"), cancellation));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        // Still false here, which shows that the failure came out of the stop and not out of a
        // wait that had run its course.
        QVERIFY(!*waitEnded);
        QCOMPARE(t.server().requestsTo(QStringLiteral("/drive/v3/files")).size(), 1);
        // The abandoned wait runs out by itself; nothing of it stays pending at exit.
        QTRY_VERIFY_WITH_TIMEOUT(*waitEnded, 10'000);
    }

    // The counterpart to the rows that use up their retries: a single 503, one recorded wait, then
    // the server's real listing reaches the caller as if nothing had happened.
    void aRetriedRequestCanStillSucceed()
    {
        ClientUnderTest t;
        t.server().add(QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("text/plain"), QStringLiteral("root"), "abc");
        t.server().script(isListing, FakeGoogleServer::driveError(503, QString()));
        const auto files = QCoro::waitFor(t.client.listChildren(QStringLiteral("root")));
        QCOMPARE(files.size(), 1);
        QCOMPARE(t.waits.size(), 1);
    }

    void listingsJoinEveryPageInOrder()
    {
        ClientUnderTest t;
        t.server().pageSize = 2;
        QStringList expected;
        for (int i = 0; i < 5; ++i) {
            const QString id = QStringLiteral("id-%1").arg(i);
            // The names run backwards, n4 to n0, while the ids run forwards, so a result sorted by
            // name instead of kept in the server's order would fail. The parent's id holds a quote
            // and a backslash to try the escaping in the query.
            t.server().add(id, QStringLiteral("n%1").arg(4 - i), QStringLiteral("text/plain"), QStringLiteral("folder'\\x"));
            expected.append(id);
        }
        t.server().add(QStringLiteral("folder'\\x"), QStringLiteral("odd id"), folderType, QStringLiteral("root"));
        const auto files = QCoro::waitFor(t.client.listChildren(QStringLiteral("folder'\\x")));
        QStringList ids;
        for (const auto &file : files)
            ids.append(file.id);
        QCOMPARE(ids, expected);
        const auto pages = t.server().requestsTo(QStringLiteral("/drive/v3/files"));
        // Five files at two a page make pages of 2, 2 and 1. Only the later requests carry a page
        // token, so the first must have none.
        QCOMPARE(pages.size(), 3);
        QVERIFY(!pages[0].query.hasQueryItem(QStringLiteral("pageToken")));
        // The tokens carry "+" and "/": they arrived intact, or the fixture would have refused them.
        QVERIFY(pages[1].target.contains("pageToken=page%2B"));
        // Inside the query's quoted string a quote becomes \' and a backslash becomes \\.
        // Unescaped, the quote in the id would end the string early and change what is asked.
        QCOMPARE(pages[0].queryValue(QStringLiteral("q")), QStringLiteral("'folder\\'\\\\x' in parents and trashed = false"));
        QCOMPARE(pages[0].queryValue(QStringLiteral("orderBy")), QStringLiteral("createdTime"));
    }

    void aRepeatedPageTokenEndsTheListing()
    {
        ClientUnderTest t;
        const auto page = FakeGoogleServer::json(200, QJsonObject{{QStringLiteral("files"), QJsonArray()},
                                                                  {QStringLiteral("nextPageToken"), QStringLiteral("same")}});
        // Each answer names the same next page. The first request learns the token "same", the
        // second sends it and is given it again, and the client must give up there with a failure
        // instead of using up all five answers or looping.
        t.server().script(isListing, page, 5);
        QVERIFY(failureKind(t.client.listChildren(QStringLiteral("root"))));
        QCOMPARE(t.server().requestsTo(QStringLiteral("/drive/v3/files")).size(), 2);
    }

    void tenWaitingRequestsShareOneRefresh()
    {
        ClientUnderTest t;
        QList<QString> tokens;
        // All ten tasks are created, and so started, before the first is awaited; awaiting each
        // one as it is made would let the first finish and serve the others from the cache. The
        // lambda is kept in a variable because its coroutine reads the captures from the lambda
        // object, which must live until the coroutine ends.
        auto all = [&]() -> QCoro::Task<> {
            std::vector<QCoro::Task<QString>> pending;
            for (int i = 0; i < 10; ++i)
                pending.push_back(t.tokens.accessToken());
            for (auto &task : pending)
                tokens.append(co_await std::move(task));
        };
        QCoro::waitFor(all());
        QCOMPARE(t.server().tokenRequests, 1);
        QCOMPARE(QSet<QString>(tokens.begin(), tokens.end()).size(), 1);

        // A refused refresh reaches every waiter, and the next call tries again.
        t.tokens.invalidate();
        const QString good = t.server().refreshToken;
        // The stored token stays as it was, but the server now accepts a different one, so the
        // next grant is refused as an expired sign-in. The right value is kept aside to be put
        // back later.
        t.server().refreshToken = QStringLiteral("something else");
        int expired = 0;
        auto failing = [&]() -> QCoro::Task<> {
            std::vector<QCoro::Task<QString>> pending;
            for (int i = 0; i < 10; ++i)
                pending.push_back(t.tokens.accessToken());
            for (auto &task : pending) {
                try {
                    co_await std::move(task);
                } catch (const GoogleDriveError &error) {
                    // Adds 1 only for the expired sign-in, so ten means that every waiter got this
                    // very error. Another GoogleDriveError would leave the sum short, and an
                    // exception of another type would leave the coroutine.
                    expired += error.errorCase() == GoogleDriveError::Case::signInExpired;
                }
            }
        };
        QCoro::waitFor(failing());
        QCOMPARE(expired, 10);
        // The ten failures cost one request between them: the first refresh and this refused one
        // make two. The third, after the token is put back, shows that the failure is not kept for
        // later callers.
        QCOMPARE(t.server().tokenRequests, 2);
        t.server().refreshToken = good;
        QVERIFY(!QCoro::waitFor(t.tokens.accessToken()).isEmpty());
        QCOMPARE(t.server().tokenRequests, 3);
    }

    // A caller that stops waiting for a token refresh ends at once, with
    // the cancelled error; the refresh goes on while another caller waits
    // and its request ends once nobody does. The next call asks anew.
    void aRefreshEndsWhenNobodyWaitsForIt()
    {
        ClientUnderTest t;
        t.server().silentPrefix = QStringLiteral("/token");
        const auto firstStop = std::make_shared<RemoteCancellation>();
        const auto secondStop = std::make_shared<RemoteCancellation>();
        const auto first = std::make_shared<TaskOutcome>();
        const auto second = std::make_shared<TaskOutcome>();
        QCoro::Task<> firstWait = tracked(t.tokens.accessToken(firstStop), first);
        QCoro::Task<> secondWait = tracked(t.tokens.accessToken(secondStop), second);
        // The stops must meet a refresh that is already under way, so the test first waits until
        // the token request has reached the server, which will not answer it.
        QTRY_VERIFY_WITH_TIMEOUT(!t.server().requestsTo(QStringLiteral("/token")).isEmpty(), 60'000);

        firstStop->cancel();
        QTRY_VERIFY(first->ended);
        QVERIFY(first->failure);
        QCOMPARE(first->failure->kind, ErrorKind::cancelled);
        QVERIFY(!second->ended);
        // The request is still open for the second caller: one of two waiters leaving must not
        // break the connection.
        QCOMPARE(t.server().silentDrops, 0);

        secondStop->cancel();
        QTRY_VERIFY(second->ended);
        QCOMPARE(second->failure->kind, ErrorKind::cancelled);
        // The server notices the closed connection only as its events are handled, so the count is
        // polled instead of compared once.
        QTRY_COMPARE_WITH_TIMEOUT(t.server().silentDrops, 1, 10'000);
        QCoro::waitFor(std::move(firstWait));
        QCoro::waitFor(std::move(secondWait));

        // Lets the token path answer again. The two requests counted below are the abandoned one
        // and this fresh one, so the new call did not join the refresh that had been dropped.
        t.server().silentPrefix.clear();
        QVERIFY(!QCoro::waitFor(t.tokens.accessToken()).isEmpty());
        QCOMPARE(t.server().requestsTo(QStringLiteral("/token")).size(), 2);
    }

    // A server that stops answering ends the request at its time limit as
    // the lost connection it is, not as a stop nobody asked for.
    void aSilentServerIsALostConnection()
    {
        ClientUnderTest t;
        t.server().silentPrefix = QStringLiteral("/drive/v3/files");
        QNetworkRequest request = GoogleHttp::request(GoogleDriveRESTClient::filesEndpoint());
        // A short limit of 200 ms keeps the test quick. Qt aborts a transfer that runs out of
        // time, much as a caller's stop does, and the sender has to tell the two apart: here
        // nobody stopped anything, so the kind must be disconnected and not cancelled.
        request.setTransferTimeout(200);
        const std::optional<TaskFailure> failure = taskFailure(GoogleHttp::send(request, "GET", QByteArray()));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::disconnected);
    }

    void tokensCountAsExpiredAMinuteEarly()
    {
        ClientUnderTest t;
        qint64 now = 0;
        // The clock counts milliseconds and stands still unless the test moves it. Clock and
        // lifetime are both set before the first token is fetched, since its expiry is worked out
        // from them.
        t.tokens.setClockForTesting([&] { return now; });
        t.server().accessTokenLifetime = 121;
        QCoro::waitFor(t.tokens.accessToken());
        now = 60'000; // 61 s left
        QCoro::waitFor(t.tokens.accessToken());
        QCOMPARE(t.server().tokenRequests, 1);
        // The edge belongs to the expired side. Of 121 s, 61 s left still uses the cached token,
        // while exactly 60 s left asks for a new one.
        now = 61'000; // 60 s left
        QCoro::waitFor(t.tokens.accessToken());
        QCOMPARE(t.server().tokenRequests, 2);
    }

    // A token's hour runs on while the computer sleeps: after a night's
    // suspend a download of a file listed the evening before refreshes the
    // token first, instead of failing with Google's 401.
    void aTokenTheSleepExpiredIsRefreshedBeforeADownload()
    {
        ClientUnderTest t;
        t.server().add(QStringLiteral("doc"), QStringLiteral("doc.bin"), QStringLiteral("application/octet-stream"),
                       QStringLiteral("root"), QByteArray("evening work"));
        QCOMPARE(QCoro::waitFor(t.client.listChildren(QStringLiteral("root"))).size(), 1);
        QCOMPARE(t.server().tokenRequests, 1);

        ContinuousClock::advanceForTesting(8 * 3600 * 1000);
        // With the old token no longer accepted, sending it would earn a 401 and a second download
        // request. The single download counted below, carrying the second token, proves that the
        // refresh came first and was not a repair afterwards.
        t.server().validAccessTokens.clear(); // Google let the token lapse meanwhile

        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("doc.bin"));
        const std::optional<TaskFailure> failure = taskFailure(t.client.downloadMedia(QStringLiteral("doc"), destination, {}));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(t.server().tokenRequests, 2);
        const QList<FakeGoogleServer::Request> downloads = t.server().requestsTo(QStringLiteral("/drive/v3/files/doc"));
        QCOMPARE(downloads.size(), 1);
        QCOMPARE(downloads.first().header("authorization"), QByteArray("Bearer access-2"));
        QFile downloaded(destination);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), QByteArray("evening work"));
    }

    void rotatedRefreshTokensAreStoredOnlyWhenChanged()
    {
        ClientUnderTest t;
        std::atomic<int> writes = 0;
        // Counts the writes and still performs them, so both the number and the stored value can
        // be checked. The counter is atomic, so it holds whichever thread the writer runs on.
        t.tokens.setSecretWriterForTesting([&writes](const QString &value, const QString &account) {
            ++writes;
            ConnectionKeychain::save(value, account);
        });
        t.server().rotateRefreshTokenTo = t.server().refreshToken; // the same token again
        QCoro::waitFor(t.tokens.accessToken());
        QCOMPARE(t.server().tokenRequests, 1);
        QCOMPARE(writes.load(), 0);
        QCOMPARE(ConnectionKeychain::load(t.fixture.keychainAccount()), std::optional(t.server().refreshToken));
        t.server().rotateRefreshTokenTo = QStringLiteral("rotated+token");
        // Drops the cached access token; without this the next call would be served from the cache
        // and never see the rotated refresh token.
        t.tokens.invalidate();
        QCoro::waitFor(t.tokens.accessToken());
        QCOMPARE(writes.load(), 1);
        QCOMPARE(ConnectionKeychain::load(t.fixture.keychainAccount()), std::optional(QStringLiteral("rotated+token")));
        QVERIFY(!loggedText().contains(QStringLiteral("rotated+token")));
    }

    // The next start would find itself signed out without a word if a
    // rotated token that could not be kept were dropped silently.
    void aRotatedTokenTheKeychainRefusesIsReported()
    {
        ClientUnderTest t;
        const QString kept = t.server().refreshToken;
        t.server().rotateRefreshTokenTo = QStringLiteral("rotated+token");
        t.tokens.setSecretWriterForTesting([](const QString &, const QString &) {
            throw KeychainError(QStringLiteral("The keychain is locked."));
        });
        // The grant itself succeeds here and only the saving fails. The caller gets the keychain's
        // own message instead of an access token, and the earlier refresh token stays stored.
        const std::optional<TaskFailure> failure = taskFailure(t.tokens.accessToken());
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("The keychain is locked."));
        QCOMPARE(ConnectionKeychain::load(t.fixture.keychainAccount()), std::optional(kept));
        QVERIFY(!loggedText().contains(QStringLiteral("rotated+token")));
    }

    void withoutAStoredTokenNothingIsAsked()
    {
        ClientUnderTest t;
        // Two ways of having no token: an empty value saved over it, and then no entry at all.
        // Both must end in the sign-in message without a request to the token endpoint.
        ConnectionKeychain::save(QString(), t.fixture.keychainAccount());
        auto failure = taskFailure(t.tokens.accessToken());
        QVERIFY(failure && failure->message.startsWith(QStringLiteral("Google no longer accepts")));
        ConnectionKeychain::remove(t.fixture.keychainAccount());
        failure = taskFailure(t.tokens.accessToken());
        QVERIFY(failure && failure->message.startsWith(QStringLiteral("Google no longer accepts")));
        QCOMPARE(t.server().tokenRequests, 0);
    }

    void tokenEndpointRefusalsAreRead_data()
    {
        // Four shapes of a bad answer. invalid_grant becomes the request to sign in again; another
        // code is quoted with its description; a body that is not JSON leaves only the HTTP
        // status; and a 200 without an access token is still a failure.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("invalid_grant") << 400 << QByteArray(R"({"error":"invalid_grant"})")
                                       << QStringLiteral("Google no longer accepts this connection's sign-in. Edit the connection and sign in again.");
        QTest::newRow("other code") << 400 << QByteArray(R"({"error":"invalid_client","error_description":"Unknown client"})")
                                    << QStringLiteral("Google Drive refused the request: Unknown client (HTTP 400, invalid_client)");
        QTest::newRow("not json") << 400 << QByteArray("oops") << QStringLiteral("Google Drive refused the request. (HTTP 400)");
        QTest::newRow("200 without token") << 200 << QByteArray(R"({"expires_in":3600})")
                                           << QStringLiteral("Google Drive returned an unexpected response: the token response couldn't be read");
    }
    void tokenEndpointRefusalsAreRead()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ClientUnderTest t;
        t.server().script([](const auto &r) { return r.path == QLatin1String("/token"); },
                          FakeGoogleServer::Response{status, body, {}, std::nullopt});
        const auto failure = taskFailure(GoogleOAuthClient::refresh(t.server().refreshToken, t.server().clientId));
        QVERIFY(failure);
        QCOMPARE(failure->message, message);
    }

    // The fake token endpoint is only worth its passing sign-ins if it
    // refuses what Google refuses: a code redeemed with another verifier,
    // and grants it does not know.
    void theTokenEndpointChecksTheVerifierAndTheGrant()
    {
        ClientUnderTest t;
        const QString verifier = GoogleOAuthClient::randomURLSafeString(32);
        const QString redirectURI = GoogleOAuthClient::redirectURI(4242);
        // Stands in for the user's consent: approve() returns the redirect address, and the code
        // is taken from its query fully decoded, because exchangeCode expects the plain value.
        const QUrl approved = t.server().approve(GoogleOAuthClient::authorizationURL(
            t.server().clientId, verifier, QStringLiteral("state"), std::nullopt, redirectURI));
        const QString code = QUrlQuery(approved).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const auto wrongVerifier = taskFailure(GoogleOAuthClient::exchangeCode(
            code, GoogleOAuthClient::randomURLSafeString(32), t.server().clientId, redirectURI));
        QVERIFY(wrongVerifier);
        QCOMPARE(wrongVerifier->message, GoogleDriveError::signInExpired().userMessage());
        // The same code with its own verifier still works: the verifier was what failed.
        const auto tokens = QCoro::waitFor(GoogleOAuthClient::exchangeCode(code, verifier, t.server().clientId, redirectURI));
        QVERIFY(tokens.refreshToken);

        QNetworkRequest request = GoogleHttp::request(GoogleEndpoints::current().token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        const QList<std::pair<QString, QString>> fields{{QStringLiteral("grant_type"), QStringLiteral("password")},
                                                        {QStringLiteral("client_id"), t.server().clientId}};
        // send() hands back an HTTP refusal as an answer with its status and does not throw, so
        // the 400 is read from the result here instead of through taskFailure.
        const auto answer = QCoro::waitFor(GoogleHttp::send(request, "POST", GoogleOAuthClient::formBody(fields)));
        QCOMPARE(answer.status, 400);
        QCOMPARE(QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("error")).toString(),
                 QStringLiteral("unsupported_grant_type"));
    }

    void refreshTokensWithPlusArriveIntact()
    {
        ClientUnderTest t;
        QVERIFY(t.server().refreshToken.contains(QLatin1Char('+')));
        const auto tokens = QCoro::waitFor(GoogleOAuthClient::refresh(t.server().refreshToken, t.server().clientId));
        QVERIFY(!tokens.accessToken.isEmpty());
        const auto request = t.server().requestsTo(QStringLiteral("/token")).first();
        // In a form body a bare "+" means a space, so "refresh+one/two" has to travel as
        // "refresh%2Bone%2Ftwo" or the server would read another token.
        QVERIFY(request.body.contains("refresh_token=refresh%2Bone%2Ftwo"));
        QVERIFY(request.body.contains("grant_type=refresh_token"));
    }

    // An id is one path segment whatever it holds; "." and ".." cannot be
    // one (URLs decode %2E) and are refused before anything is sent.
    void idsStayOnePathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment"); // empty: refused
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
        QTest::newRow("query") << QStringLiteral("a?b=c") << QStringLiteral("a%3Fb%3Dc");
        QTest::newRow("fragment") << QStringLiteral("a#b") << QStringLiteral("a%23b");
        QTest::newRow("dots inside") << QStringLiteral("a..b") << QStringLiteral("a..b");
        QTest::newRow("dot") << QStringLiteral(".") << QString();
        QTest::newRow("dot dot") << QStringLiteral("..") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void idsStayOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        ClientUnderTest t;
        // The item is added even under an id that must be refused, so a request that slipped
        // through would find something to rename and show up in the name check.
        t.server().add(id, QStringLiteral("old"), QStringLiteral("text/plain"), QStringLiteral("root"), "old");
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("new.txt"));
        QFile out(local);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("new");
        out.close();
        const QString account = QStringLiteral("ada@example.com");

        if (segment.isEmpty()) {
            const QString refused = QStringLiteral("Google Drive returned an unexpected response: the item id \"") + id
                + QStringLiteral("\" can't name an item");
            // Turns a call that unexpectedly succeeds into a text of its own, so the comparison
            // fails with a readable difference instead of reading an empty optional.
            const auto message = [](const std::optional<TaskFailure> &failure) {
                return failure ? failure->message : QStringLiteral("<no failure>");
            };
            QCOMPARE(message(taskFailure(t.client.rename(id, QStringLiteral("new")))), refused);
            QCOMPARE(message(taskFailure(t.client.downloadMedia(id, dir.filePath(QStringLiteral("down")), {}))), refused);
            QCOMPARE(message(taskFailure(t.client.upload(local, QStringLiteral("new"), QStringLiteral("root"), id, {}))), refused);
            // The links are built without a coroutine, so the refusal is thrown straight from the
            // call, for files and folders alike.
            QVERIFY_THROWS_EXCEPTION(GoogleDriveError, GoogleDriveWebLink::forItem(id, false, account));
            QVERIFY_THROWS_EXCEPTION(GoogleDriveError, GoogleDriveWebLink::forItem(id, true, account));
            QVERIFY(t.server().requestsTo(QStringLiteral("/drive/v3/files")).isEmpty());
            QVERIFY(t.server().requestsTo(QStringLiteral("/upload/")).isEmpty());
            QCOMPARE(t.server().files[id].name, QStringLiteral("old"));
            return;
        }
        QCoro::waitFor(t.client.rename(id, QStringLiteral("new")));
        QCOMPARE(t.server().files[id].name, QStringLiteral("new"));
        // Compares the raw target, because a decoded path cannot tell "a%2Fb" from two segments
        // "a/b". With the id "a/b" the target must end in "a%2Fb" and nothing more.
        QCOMPARE(t.server().requests.last().target, QByteArray("/drive/v3/files/") + segment.toLatin1());
        QCoro::waitFor(t.client.upload(local, QStringLiteral("new"), QStringLiteral("root"), id, {}));
        QCOMPARE(t.server().files[id].content, QByteArray("new"));
        QVERIFY(t.server().requestsTo(QStringLiteral("/upload/drive/v3/files/") + id).first().target.startsWith(
            QByteArray("/upload/drive/v3/files/") + segment.toLatin1() + '?'));
        QCOMPARE(GoogleDriveWebLink::forItem(id, false, account).path(QUrl::FullyEncoded),
                 QStringLiteral("/file/d/") + segment + QStringLiteral("/view"));
        QCOMPARE(GoogleDriveWebLink::forItem(id, true, account).path(QUrl::FullyEncoded),
                 QStringLiteral("/drive/folders/") + segment);
    }

    void resumableUploadsSendTheirHeaders()
    {
        ClientUnderTest t;
        QTemporaryDir dir;
        // The made-up extension gives no hint of a type, so the upload must declare the general
        // application/octet-stream. The text written below is 11 bytes long, the length the
        // opening request has to announce.
        const QString local = dir.filePath(QStringLiteral("notes.weirdext"));
        QFile out(local);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("hello drive");
        out.close();
        const auto stored = QCoro::waitFor(t.client.upload(local, QStringLiteral("notes"), QStringLiteral("root"), std::nullopt, {}));
        QCOMPARE(t.server().files[stored.id].content, QByteArray("hello drive"));
        const auto opening = t.server().requestsTo(QStringLiteral("/upload/drive/v3/files")).first();
        QCOMPARE(opening.method, QByteArray("POST"));
        QCOMPARE(opening.header("x-upload-content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(opening.header("x-upload-content-length"), QByteArray("11"));
        QCOMPARE(opening.queryValue(QStringLiteral("uploadType")), QStringLiteral("resumable"));

        // Replacing: PATCH with {} on the old id; the name in Drive stays.
        QCoro::waitFor(t.client.upload(local, QStringLiteral("ignored"), QStringLiteral("root"), stored.id, {}));
        const auto patch = t.server().requestsTo(QStringLiteral("/upload/drive/v3/files/") + stored.id).first();
        QCOMPARE(patch.method, QByteArray("PATCH"));
        QCOMPARE(patch.body, QByteArray("{}"));
        QCOMPARE(t.server().files[stored.id].name, QStringLiteral("notes"));
    }

    void uploadSessionsElsewhereGetNoToken_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("other host") << QByteArray("http://127.0.0.2:1/upload-session/1");
        QTest::newRow("relative") << QByteArray("/upload-session/1");
    }
    void uploadSessionsElsewhereGetNoToken()
    {
        QFETCH(QByteArray, location);
        ClientUnderTest t;
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("a.txt"));
        QFile out(local);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("x");
        out.close();
        FakeGoogleServer::Response opened{200, QByteArray(), {}, std::nullopt};
        // Without a location the header is left out altogether instead of being sent empty. In
        // every row the opening request itself succeeds with 200, so only the address of the
        // session can be the reason for the failure.
        if (!location.isEmpty())
            opened.headers.append({"Location", location});
        t.server().script([](const auto &r) { return r.path.startsWith(QLatin1String("/upload/")); }, opened);
        const auto failure = taskFailure(t.client.upload(local, QStringLiteral("a.txt"), QStringLiteral("root"), std::nullopt, {}));
        QVERIFY(failure);
        QVERIFY(failure->message.startsWith(QStringLiteral("Google Drive returned an unexpected response:")));
        // A relative location that was followed would show up here, as a request on the session
        // path of this server.
        QVERIFY(t.server().requestsTo(QStringLiteral("/upload-session/")).isEmpty());
    }

    void failedDownloadsLeaveTheDestinationAlone()
    {
        ClientUnderTest t;
        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("out.bin"));
        auto failure = taskFailure(t.client.downloadMedia(QStringLiteral("missing"), destination, {}));
        QVERIFY(failure && failure->message.contains(QStringLiteral("(HTTP 404, notFound)")));
        QVERIFY(!QFile::exists(destination));

        QFile existing(destination);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
        existing.close();
        t.server().add(QStringLiteral("big"), QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                       QStringLiteral("root"), QByteArray(1000, 'b'));
        // Sends 100 bytes but announces 1000, so the connection ends in the middle of the file.
        // The download must fail and the older file at the destination must keep its content,
        // which rules out writing over it as the data arrives.
        t.server().script([](const auto &r) { return r.path.endsWith(QLatin1String("/big")); },
                          FakeGoogleServer::Response{200, QByteArray(100, 'b'), {}, qint64(1000)});
        failure = taskFailure(t.client.downloadMedia(QStringLiteral("big"), destination, {}));
        QVERIFY(failure);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me"));
        // Closed before going on, because opening a QFile that is already open fails, and the same
        // object is opened again after the last download.
        existing.close();

        // A refusal cut short is a lost connection, not a missing file.
        FakeGoogleServer::Response cutRefusal = FakeGoogleServer::driveError(404, QStringLiteral("notFound"));
        // The status and reason read like a missing file, but the body ends 500 bytes before its
        // announced length. An answer that did not arrive whole is not to be believed, so the lost
        // connection wins over the 404.
        cutRefusal.claimedLength = cutRefusal.body.size() + 500;
        t.server().script([](const auto &r) { return r.path.endsWith(QLatin1String("/big")); }, cutRefusal);
        failure = taskFailure(t.client.downloadMedia(QStringLiteral("big"), destination, {}));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::disconnected);
        QVERIFY2(failure->message.startsWith(QStringLiteral("Google Drive couldn't be reached: ")),
                 qPrintable(failure->message));

        QList<qint64> reported;
        // No script is left, so the server sends the whole file: the old content is replaced and
        // the last progress report equals its 1000 bytes.
        QCoro::waitFor(t.client.downloadMedia(QStringLiteral("big"), destination, [&](qint64 done, qint64) { reported.append(done); }));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray(1000, 'b'));
        QCOMPARE(reported.last(), 1000);
        // Asks for the bytes uncompressed. Left to itself Qt offers compression and unpacks the
        // body, and the received length could then no longer be held against the announced one.
        QCOMPARE(t.server().requests.last().header("accept-encoding"), QByteArray("identity"));
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestGoogleDriveClient)
#include "tst_gdrive_client.moc"
