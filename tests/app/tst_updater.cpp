/*
 * Runs the update check against a small HTTPS server in this process, and tests feed parsing and
 * version comparison without any network. The feed address travels through UserDefaults: a test
 * writes it there, the Updater reads it, and UpdaterViewModel turns the result into alerts, an
 * opened page and the enabled state of the menu command. The server has to be up and its
 * certificate trusted before a test fetches anything, which initTestCase sees to. Server and
 * client share one thread, so a check only gets on while the event loop runs.
 */
#include "FeedFixtures.h"
#include "LogText.h"
#include "OpenedUrls.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "app/AppCommands.h"
#include "app/AppMenus.h"
#include "app/UpdaterViewModel.h"
#include "platform/DesktopLaunch.h"
#include "platform/AppError.h"
#include "platform/UpdateFeed.h"
#include "platform/Updater.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCoroTask>
#include <QDesktopServices>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

namespace {


// An HTTPS server on 127.0.0.1 with a certificate made for the test and
// trusted by this process only. Each path answers with a fixed response.
class LocalHttpsServer : public QObject
{
public:
    // serve() puts "HTTP/1.1 " in front, so a value begins with the status code and brings its own
    // headers and blank line. It is looked up at each request, so a test may add a path while the
    // server runs.
    QHash<QByteArray, QByteArray> responses; // path → everything after the status line's CRLF, status included
    // Counts requests whose headers came in whole, not mere connections. It is never reset, so
    // tests compare it with an earlier reading.
    int requests = 0;

    // Makes the key and certificate in folder, which must exist, then listens. False means openssl
    // could not be run or failed, a file could not be read, or no port could be had.
    bool start(const QString &folder)
    {
        const QString key = folder + QStringLiteral("/key.pem");
        const QString cert = folder + QStringLiteral("/cert.pem");
        const int made = QProcess::execute(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (made != 0)
            return false;
        QFile keyFile(key);
        QFile certFile(cert);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return false;
        const QSslCertificate certificate(certFile.readAll());
        QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
        serving.setLocalCertificate(certificate);
        serving.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        m_server.setSslConfiguration(serving);

        // The certificate is self-signed, so it serves as its own authority. The default
        // configuration is process-wide and is copied by connections as they are set up, so this
        // has to come before the first fetch.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);

        // QSslServer hands a connection over only after its TLS handshake. The loop takes all that
        // are waiting, in case one signal finds several.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        // No port is named, so the system picks a free one; url() gives a usable address only
        // after this.
        return m_server.listen(QHostAddress::LocalHost);
    }

    QString url(const char *path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }

private:
    void serve(QTcpSocket *socket)
    {
        // A request may arrive in pieces. The buffer is shared with the lambda and so lives as
        // long as the socket's connection to it.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // The blank line ends the headers. Nothing after it is waited for, which is enough for
            // a GET.
            if (!buffer->contains("\r\n\r\n"))
                return;
            ++requests;
            // "GET /feed.json HTTP/1.1" split at spaces gives "/feed.json" at index 1; a query
            // string would be part of the key.
            const QByteArray path = buffer->split(' ').value(1);
            const QByteArray response = responses.value(path, "404 Not Found\r\nContent-Length: 0\r\n\r\n");
            socket->write("HTTP/1.1 " + response);
            // Closes only after the written bytes have gone out, so even the 2 MiB answer is not
            // cut short here.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QSslServer m_server;
};

// Takes Content-Length from the body itself, so a refusal in a test comes from the content or its
// size, not from a wrong header.
QByteArray ok(const QByteArray &body)
{
    return "200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

class UpdaterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_certificates;
    LocalHttpsServer m_server;
    OpenedUrls m_opened;

    // Writes to the same store and key the Updaters here are built on, so it also reaches an
    // Updater that already exists.
    void setFeed(const QString &url) { UserDefaults::standard().setValue(QString::fromLatin1(Updater::feedUrlKey), url); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.start(m_certificates.path()));
        m_server.responses.insert("/feed.json", ok(feed));
        m_server.responses.insert("/garbage", ok("<rss>not this</rss>"));
        // 2,097,152 spaces are no JSON either; the message expected for this path shows that size
        // is judged before content.
        m_server.responses.insert("/huge", ok(QByteArray(2 * 1024 * 1024, ' ')));
        // Pages the updater opens land in m_opened instead of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_opened, "open");
    }

    // The handler is a member of this object, so it must be unregistered before the object goes.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    // The setting and the recorded URLs outlast a test; theCommandFollowsTheFeedSetting counts on
    // starting with no feed.
    void init()
    {
        UserDefaults::standard().remove(QString::fromLatin1(Updater::feedUrlKey));
        m_opened.urls.clear();
    }

    void theFeedIsComparedWithTheRunningVersion_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("whatIsNew");
        QTest::newRow("two releases behind")
            << QStringLiteral("1.2.9") << QStringLiteral("1.4.0")
            << QStringLiteral("1.4.0:\nWorkspaces.\n\n1.3.0:\nFaster listings.");
        // "1.3" equals 1.3.0, so that release's notes are left out and only those of 1.4.0 remain.
        QTest::newRow("one behind, compared by value") << QStringLiteral("1.3") << QStringLiteral("1.4.0")
                                                       << QStringLiteral("1.4.0:\nWorkspaces.");
        QTest::newRow("the newest") << QStringLiteral("1.4.0") << QString() << QString();
        // Parts compare as numbers: 10 is above 4, though as text "1.10.0" would sort before
        // "1.4.0".
        QTest::newRow("ahead of the feed") << QStringLiteral("1.10.0") << QString() << QString();
        QTest::newRow("a version that is not numeric is older than all")
            << QStringLiteral("—") << QStringLiteral("1.4.0")
            << QStringLiteral("1.4.0:\nWorkspaces.\n\n1.3.0:\nFaster listings.\n\n0.9.0:\nOld news.");
    }

    void theFeedIsComparedWithTheRunningVersion()
    {
        QFETCH(QString, current);
        QFETCH(QString, newest);
        QFETCH(QString, whatIsNew);
        const UpdateFeed::Finding finding = UpdateFeed::compare(UpdateFeed::parse(feed), current);
        QCOMPARE(finding.newest ? finding.newest->version : QString(), newest);
        QCOMPARE(finding.whatIsNew, whatIsNew);
    }

    void onlyHttpsPagesAreOffered()
    {
        // A release with an unacceptable page stays in the list; it only loses the page.
        const QList<UpdateFeed::Release> releases = UpdateFeed::parse(feedWithPages);
        QCOMPARE(releases.size(), 3);
        QVERIFY(!releases.at(0).page);
        QVERIFY(!releases.at(1).page);
        QCOMPARE(releases.at(2).page, QUrl(QStringLiteral("https://example.org/2.2")));
    }

    void whatIsNotAFeedIsRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("<rss/>");
        QTest::newRow("no list") << QByteArray(R"({"version": "2.0"})");
        // The array holds a well-formed release, yet the top level must be an object.
        QTest::newRow("an array") << QByteArray(R"([{"version": "2.0"}])");
    }

    void whatIsNotAFeedIsRefused()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(AppError, UpdateFeed::parse(text));
    }

    void theCommandFollowsTheFeedSetting()
    {
        Updater updater(UserDefaults::standard());
        UpdaterViewModel model(updater);
        QSignalSpy changes(&model, &UpdaterViewModel::canCheckForUpdatesChanged);
        QVERIFY(!model.canCheckForUpdates());
        QCOMPARE(model.unavailableReason(), QStringLiteral("Updates come from your package manager."));

        setFeed(QStringLiteral("http://127.0.0.1/feed.json"));
        QVERIFY(!model.canCheckForUpdates());
        QCOMPARE(model.unavailableReason(), QStringLiteral("The update feed must be an https:// address."));
        // The reason changed but the command stayed unavailable, and the signal reports only the
        // latter.
        QCOMPARE(changes.count(), 0);

        setFeed(m_server.url("/feed.json"));
        QVERIFY(model.canCheckForUpdates());
        QVERIFY(model.unavailableReason().isEmpty());
        setFeed(m_server.url("/other.json"));
        QCOMPARE(changes.count(), 1); // still true: no second notice
        model.setCanCheckForUpdates(true);
        QCOMPARE(changes.count(), 1);
    }

    void anHttpFeedIsNeverFetched()
    {
        setFeed(QStringLiteral("http://127.0.0.1:1/feed.json"));
        Updater updater(UserDefaults::standard());
        const int before = m_server.requests;
        // The address itself is refused, hence unsupported; a check that fails after asking the
        // server gives other, as in aRedirectOffHttpsIsNotFollowed.
        QCOMPARE(failureKind(updater.checkForUpdates()), std::optional(ErrorKind::unsupported));
        QCOMPARE(m_server.requests, before);
    }

    void aNewerReleaseIsShownAndItsPageOpened()
    {
        setFeed(m_server.url("/feed.json"));
        Updater updater(UserDefaults::standard());
        UpdaterViewModel model(updater);
        QSignalSpy changes(&model, &UpdaterViewModel::canCheckForUpdatesChanged);
        ScriptedAlertPresenter alerts;
        // An answer is the index of a button: 0 is "Open Release Page", 1 is "Later".
        alerts.answers = {0};
        QObject window;
        QCoro::waitFor(model.check(&window, QStringLiteral("1.2.0")));

        QCOMPARE(alerts.alerts.size(), 1);
        const AlertRequest &shown = alerts.alerts.first();
        QCOMPARE(shown.messageText, QStringLiteral("Corvanthel 1.4.0 is available"));
        QVERIFY(shown.informativeText.contains(QStringLiteral("You have version 1.2.0.")));
        QVERIFY(shown.informativeText.contains(QStringLiteral("Workspaces.")));
        QVERIFY(shown.informativeText.contains(QStringLiteral("Faster listings.")));
        QCOMPARE(shown.buttons, (QStringList{QStringLiteral("Open Release Page"), QStringLiteral("Later")}));
        QCOMPARE(alerts.windows.first().data(), &window);
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/releases/1.4.0"))});
        // The command was disabled while the check ran.
        QCOMPARE(changes.count(), 2);
        // The first notice is the disabling, the second the enabling again.
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        QVERIFY(model.canCheckForUpdates());

        // A page that can't be opened is told, not dropped.
        DesktopLaunch::setStandIn([](const QUrl &) { return QStringLiteral("No web browser is installed."); });
        const auto restore = qScopeGuard([this] { m_opened.install(); });
        alerts.answers = {0};
        QCoro::waitFor(model.check(&window, QStringLiteral("1.2.0")));
        // One alert from the first check, then the second offer and the failure to open its page.
        // The last may come after check() has returned.
        QTRY_COMPARE(alerts.alerts.size(), 3);
        QCOMPARE(alerts.alerts.last().messageText, QStringLiteral("Couldn't Open the Update Page"));
        QCOMPARE(alerts.alerts.last().informativeText, QStringLiteral("No web browser is installed."));
    }

    void upToDateOrUnreadableFeedsSaySo_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::newRow("up to date") << QByteArray("/feed.json") << QStringLiteral("1.4.0")
                                    << QStringLiteral("You are up to date")
                                    << QStringLiteral("Corvanthel 1.4.0 is the newest version.");
        QTest::newRow("not a feed") << QByteArray("/garbage") << QStringLiteral("1.0.0")
                                    << QStringLiteral("Could not check for updates")
                                    << QStringLiteral("The update feed could not be read");
        QTest::newRow("too large") << QByteArray("/huge") << QStringLiteral("1.0.0")
                                   << QStringLiteral("Could not check for updates")
                                   << QStringLiteral("larger than a feed can be");
        // No response is registered for this path, so serve() answers 404.
        QTest::newRow("missing") << QByteArray("/gone.json") << QStringLiteral("1.0.0")
                                 << QStringLiteral("Could not check for updates")
                                 << QStringLiteral("could not be reached");
    }

    void upToDateOrUnreadableFeedsSaySo()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, version);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        setFeed(m_server.url(path.constData()));
        Updater updater(UserDefaults::standard());
        UpdaterViewModel model(updater);
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        // A check without a window must still show its alert.
        QCoro::waitFor(model.check(nullptr, version));
        QCOMPARE(alerts.messageTexts(), QStringList{message});
        QVERIFY2(alerts.alerts.first().informativeText.contains(detail), qPrintable(alerts.alerts.first().informativeText));
        QCOMPARE(alerts.alerts.first().buttons, QStringList{QStringLiteral("OK")});
        QVERIFY(m_opened.urls.isEmpty());
    }

    void theMenuCommandOnlyHandsTheCheckOver()
    {
        setFeed(m_server.url("/feed.json"));
        AppCommands commands({}, {});
        QMainWindow window;
        AppMenus::install(&window, commands);
        QAction *check = window.findChild<QAction *>(QStringLiteral("checkForUpdatesAction"));
        QVERIFY(check && check->isEnabled());
        // Pending settings are written out first, so that the file compared later differs only if
        // the check changed something.
        UserDefaults::standard().sync();
        const QByteArray settings = TestFiles::read(UserDefaults::standard().filePath());
        const QString log = loggedText();
        const QWidgetList before = QApplication::topLevelWidgets();
        // The order of topLevelWidgets() is not fixed, so the windows are compared as sets.
        const QSet<QWidget *> windows(before.cbegin(), before.cend());

        ScriptedAlertPresenter alerts;
        alerts.answers = {1}; // "Later"
        QSignalSpy changes(&commands.updaterViewModel(), &UpdaterViewModel::canCheckForUpdatesChanged);
        // Returns while the check is still running, which lets the next line see the command
        // disabled before the event loop turns.
        check->trigger();
        QVERIFY(!check->isEnabled()); // while the check runs
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QTRY_VERIFY(check->isEnabled());
        QCOMPARE(alerts.windows.first().data(), &window);

        // The answer was the updater's alone: no log line, no setting, no window of ours.
        UserDefaults::standard().sync();
        QCOMPARE(TestFiles::read(UserDefaults::standard().filePath()), settings);
        QCOMPARE(loggedText(), log);
        const QWidgetList after = QApplication::topLevelWidgets();
        QCOMPARE(QSet<QWidget *>(after.cbegin(), after.cend()), windows);
        QVERIFY(m_opened.urls.isEmpty());
        QCOMPARE(changes.count(), 2);

        // No feed: the command is disabled again and does nothing.
        UserDefaults::standard().remove(QString::fromLatin1(Updater::feedUrlKey));
        QVERIFY(!check->isEnabled());
        check->trigger();
        // Gives a wrongly started check time to show an alert; the count must stay at 1.
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 1);
    }

    void aRedirectOffHttpsIsNotFollowed()
    {
        m_server.responses.insert("/moved", "301 Moved Permanently\r\nLocation: http://127.0.0.1:1/feed.json\r\n"
                                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
        // The feed address is https, so the check gets as far as the server and fails on the
        // redirect to http.
        setFeed(m_server.url("/moved"));
        Updater updater(UserDefaults::standard());
        QCOMPARE(failureKind(updater.checkForUpdates(QStringLiteral("1.0.0"))), std::optional(ErrorKind::other));
    }
};

// A widgets application is needed because the menu test builds a QMainWindow.
CORVANTHEL_TEST_MAIN_WIDGETS(UpdaterTest)
#include "tst_updater.moc"
