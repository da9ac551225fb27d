/*
 * Runs a shown HomeView over real SFTP sessions and compares the cards on screen with the state of
 * the ConnectionManager. The manager is shared: the test connects and disconnects through it
 * directly, while the page sees it through the coordinator, so cards change just by the page
 * following the sessions. Set-up starts the server, then opens the store, then wraps the manager
 * in the coordinator. The single test saves its connections first and then walks one page from
 * empty, through three open sessions, back to empty, so its steps depend on each other and cannot
 * be reordered.
 */
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHRuntime.h"
#include "views/home/HomeSection.h"
#include "views/home/HomeSessionCard.h"
#include "views/home/HomeTextLabel.h"
#include "views/home/HomeView.h"

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

// The Open Sessions section against a real OpenSSH server on 127.0.0.1:
// it lists what is connected, in the saved order, and follows connects and
// disconnects while it is shown.
class HomeSessionsTest : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;
    QTemporaryDir m_folder;
    std::unique_ptr<ModelContainer> m_store;
    // Held here as well as by the coordinator, so it is still alive when cleanupTestCase drops the
    // coordinator.
    std::shared_ptr<ConnectionManager> m_manager = std::make_shared<ConnectionManager>();
    std::unique_ptr<RemoteConnectionCoordinator> m_connections;

    // Inserts without saving: the caller saves the context once after the last insert. The context
    // takes ownership, so the returned pointer is borrowed and must not be deleted. The passphrase
    // goes to the keychain under the connection's own account, not into the model. Without a
    // sortIndex the connection is ordered by createdAt.
    SFTPConnection *saveConnection(const QString &name, qint64 port, const QDateTime &createdAt,
                                   std::optional<qint64> sortIndex = std::nullopt)
    {
        auto *connection = m_store->mainContext().insert(std::make_unique<SFTPConnection>(
            name, QStringLiteral("127.0.0.1"), port, m_peer.value("USER"), m_peer.value("KEY")));
        connection->setCreatedAt(createdAt);
        connection->setSortIndex(sortIndex);
        ConnectionKeychain::save(m_peer.value("KEY_PASSPHRASE"), connection->passphraseKeychainAccount());
        return connection;
    }

    // Reads the labels rather than the models, so it checks what is displayed. The static_cast
    // relies on this section holding nothing but HomeSessionCard widgets.
    static QStringList cardNames(HomeView &page)
    {
        QStringList names;
        for (QWidget *card : page.sessionsSection()->cards())
            names << static_cast<HomeSessionCard *>(card)->nameLabel()->text();
        return names;
    }

    // Finds a card by the name of its saved connection and gives nullptr when it has no card.
    static HomeSessionCard *card(HomeView &page, const QString &name)
    {
        for (QWidget *card : page.sessionsSection()->cards())
            if (static_cast<HomeSessionCard *>(card)->connection().name() == name)
                return static_cast<HomeSessionCard *>(card);
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Drops the agent socket inherited from the user's session before anything connects, so
        // that the keys in that agent cannot affect the result.
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY(m_folder.isValid());
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
        m_store = std::make_unique<ModelContainer>(m_folder.filePath(QStringLiteral("default.store")));
        m_connections = std::make_unique<RemoteConnectionCoordinator>(
            QList<std::shared_ptr<RemoteConnectionManaging>>{m_manager});
    }

    void cleanupTestCase()
    {
        // Sessions are closed while the server still runs, and the server stops after them.
        QCoro::waitFor(m_manager->disconnectAll());
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
        m_connections.reset();
    }

    void sectionFollowsTheSessions()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The creation times decide the order among connections without a sort index: Early is two
        // hours old, Late one hour. Placed is the newest but has index 0, which must put it ahead
        // of both.
        SFTPConnection *early = saveConnection(QStringLiteral("Early"), m_peer.port(), now.addSecs(-7200));
        SFTPConnection *late = saveConnection(QStringLiteral("Late"), m_peer.port(), now.addSecs(-3600));
        SFTPConnection *placed = saveConnection(QStringLiteral("Placed"), m_peer.port(), now, 0);
        // Port 1 is where the connection is expected to fail. As the oldest entry it would come
        // right after Placed if it were shown at all.
        SFTPConnection *refused = saveConnection(QStringLiteral("Refused"), 1, now.addSecs(-9000));
        // Saved but never connected, so it must not appear either.
        m_store->mainContext().insert(std::make_unique<S3Connection>(
            QStringLiteral("Bucket"), QStringLiteral("https://s3.example"), QStringLiteral("eu"), QStringLiteral("b"),
            QStringLiteral("k"), false));
        m_store->mainContext().save();

        QList<SavedRemoteConnection> opened;
        // Only the connection action is filled in; it records what the page asks the window to
        // open.
        HomeView page(m_connections.get(), &m_store->mainContext(),
                      {{}, [&](const SavedRemoteConnection &c) { opened << c; }, {}});
        page.resize(900, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(page.sessionsSection()->emptyState()->isVisible());

        // A session still connecting is not open yet.
        auto connecting = m_manager->connectSession(late);
        // The task has not been waited for yet, so the state is caught between the start and the
        // result. Handling the pending events gives the page its chance to show a card too early.
        QCOMPARE(m_manager->state(late->uuid()), ConnectionState::connecting());
        QCoreApplication::processEvents();
        QVERIFY(page.openSessions().isEmpty());
        QVERIFY(page.sessionsSection()->emptyState()->isVisible());
        // taskFailure takes the task over and tests false when it succeeded.
        QVERIFY(!taskFailure(std::move(connecting)));
        QTRY_COMPARE(cardNames(page), QStringList{QStringLiteral("Late")});

        // Placed first, then by when they were saved; a failed one never shows.
        QVERIFY(!taskFailure(m_manager->connectSession(early)));
        // The sessions open in the order Late, Early, Placed, the reverse of the expected list, so
        // ordering by connection time would fail the comparison below.
        QVERIFY(!taskFailure(m_manager->connectSession(placed)));
        QVERIFY(taskFailure(m_manager->connectSession(refused)));
        QCOMPARE(m_manager->state(refused->uuid()).kind(), ConnectionState::Kind::error);
        QTRY_COMPARE(cardNames(page), (QStringList{"Placed", "Early", "Late"}));

        HomeSessionCard *earlyCard = card(page, QStringLiteral("Early"));
        // The timer label can be null, so it is checked before use. Under a minute the text is
        // 0:ss, which is why the prefix is enough.
        QVERIFY(earlyCard && earlyCard->timerLabel());
        QVERIFY(earlyCard->timerLabel()->text().startsWith(QLatin1String("0:")));
        QTest::mouseClick(earlyCard->openArea(), Qt::LeftButton, {}, QPoint(2, earlyCard->openArea()->height() / 2));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().uuid(), early->uuid());

        // Its own button disconnects it, and its card leaves.
        QCOMPARE(card(page, QStringLiteral("Early")), earlyCard); // an unchanged list keeps its cards
        // The check above proved that the pointer is still the card on the page. After this click
        // the card leaves, so earlyCard must not be used again.
        QTest::mouseClick(earlyCard->disconnectButton(), Qt::LeftButton);
        QTRY_COMPARE(cardNames(page), (QStringList{"Placed", "Late"}));
        QCOMPARE(m_manager->state(early->uuid()), ConnectionState::disconnected());
        // The button must end its own session and leave the others connected.
        QCOMPARE(m_manager->state(late->uuid()), ConnectionState::connected());

        // Closed elsewhere, the last ones leave too.
        QCoro::waitFor(m_manager->disconnectAll());
        // The manager was called directly, not through the page, so the cards can leave only if
        // the page follows its changes.
        QTRY_VERIFY(page.sessionsSection()->emptyState()->isVisible());
        QVERIFY(page.openSessions().isEmpty());
    }
};

// A Q_OBJECT class defined in a .cpp needs its moc output included after the class, as below.
CORVANTHEL_TEST_MAIN_WIDGETS(HomeSessionsTest)
#include "tst_home_sessions.moc"
