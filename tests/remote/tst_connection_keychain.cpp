/*
 * Checks that connection secrets survive the trip through ConnectionKeychain to the Secret Service
 * and back, and what happens when no such service answers. The program serves two kinds of run:
 * with CORVANTHEL_EXPECT_NO_KEYCHAIN set, only the failure test does its work, and otherwise only
 * the other two do. Tests that store items use a fresh account name each time, so they can't meet
 * items left by an earlier run.
 */
#include "LogText.h"
#include "TestHome.h"

#include "platform/AppLogger.h"
#include "platform/AppPaths.h"
#include "platform/Keychain.h"
#include "services/remote/ConnectionKeychain.h"

#include <QFile>
#include <QProcess>

namespace {

// Only the presence of the variable counts: an empty value or "0" also selects the run without a
// keychain.
bool expectNoKeychain()
{
    return qEnvironmentVariableIsSet("CORVANTHEL_EXPECT_NO_KEYCHAIN");
}

}

// Runs against the real Secret Service of the test session's private bus.
class TestConnectionKeychain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Follows one account from missing to stored, replaced and removed.
    void secretsAreStoredReplacedAndRemoved()
    {
        if (expectNoKeychain())
            QSKIP("This run has no Secret Service on purpose.");
        const QString account = QStringLiteral("sftp-passphrase-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QCOMPARE(ConnectionKeychain::load(account), std::nullopt);

        ConnectionKeychain::save(QStringLiteral("first secret"), account);
        QCOMPARE(ConnectionKeychain::load(account), std::optional(QStringLiteral("first secret")));
        // Saving under the same account must replace the first secret; the accents and the tick
        // also show that text beyond ASCII comes back intact.
        ConnectionKeychain::save(QStringLiteral("sécond secret ✓"), account);
        QCOMPARE(ConnectionKeychain::load(account), std::optional(QStringLiteral("sécond secret ✓")));
        // Filed under the service other tools look under.
        QCOMPARE(Keychain::load(QStringLiteral("com.corvanthel.connections"), account),
                 std::optional(QStringLiteral("sécond secret ✓")));

        ConnectionKeychain::remove(account);
        QCOMPARE(ConnectionKeychain::load(account), std::nullopt);
        // Removing an item that is already gone must pass quietly, without an exception.
        ConnectionKeychain::remove(account);
        QVERIFY(!loggedText().contains(QStringLiteral("first secret")));
        QVERIFY(!loggedText().contains(QStringLiteral("sécond")));
    }

    // Items other tools wrote hold whatever bytes they were given.
    void bytesThatAreNotUtf8LoadAsMissing_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<std::optional<QString>>("loaded");
        QTest::newRow("invalid bytes") << QByteArray("\xff\xfesecret") << std::optional<QString>();
        QTest::newRow("cut at the end") << QByteArray("secret\xc3") << std::optional<QString>();
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << std::optional<QString>();
        // A decoder that drops the mark would return plain "secret", one character short of what
        // was stored.
        QTest::newRow("initial BOM kept")
            << QByteArray("\xef\xbb\xbfsecret") << std::optional(QString(QChar(0xfeff)) + QStringLiteral("secret"));
    }
    void bytesThatAreNotUtf8LoadAsMissing()
    {
        if (expectNoKeychain())
            QSKIP("This run has no Secret Service on purpose.");
        QFETCH(QByteArray, stored);
        QFETCH(std::optional<QString>, loaded);
        const QString account = QStringLiteral("s3-secret-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess store;
        // Written with the command line tool, as ConnectionKeychain::save takes text and couldn't
        // produce these bytes.
        store.start(QStringLiteral("secret-tool"), {QStringLiteral("store"), QStringLiteral("--label=raw"),
                                                    QStringLiteral("service"), QStringLiteral("com.corvanthel.connections"),
                                                    QStringLiteral("account"), account});
        QVERIFY(store.waitForStarted());
        store.write(stored);
        // Ends the tool's input, without which it would go on waiting for more of the secret.
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished());
        QCOMPARE(store.exitCode(), 0);

        QCOMPARE(ConnectionKeychain::load(account), loaded);
        ConnectionKeychain::remove(account);
    }

    // Saving throws, while loading and removing only log or stay quiet: a user must learn that a
    // secret wasn't kept.
    void saveFailureIsThrownAndLogged()
    {
        if (!expectNoKeychain())
            QSKIP("Runs only where no Secret Service answers (the _unreachable run).");
        const QString account = QStringLiteral("s3-secret-unreachable");
        bool thrown = false;
        try {
            ConnectionKeychain::save(QStringLiteral("hunter2-value"), account);
        } catch (const KeychainError &error) {
            // An exception without a message for the user counts as a failure too.
            thrown = !error.userMessage().isEmpty();
        }
        QVERIFY(thrown);
        // An unreachable service looks like a missing item to the caller; only the log tells them
        // apart.
        QCOMPARE(ConnectionKeychain::load(account), std::nullopt);
        ConnectionKeychain::remove(account);
        const QString log = loggedText();
        QVERIFY(log.contains(QStringLiteral("Couldn’t save the keychain item s3-secret-unreachable")));
        QVERIFY(log.contains(QStringLiteral("Couldn’t read the keychain item s3-secret-unreachable")));
        // Searches for just the start of the secret, so a shortened copy in the log is caught as
        // well.
        QVERIFY(!log.contains(QStringLiteral("hunter2")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestConnectionKeychain)
#include "tst_connection_keychain.moc"
