#include "TestHome.h"

#include "platform/Keychain.h"

class KeychainTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void saveLoadUpdateRemove()
    {
        const QString service = QStringLiteral("com.corvanthel.test.keychain");
        QVERIFY(!Keychain::load(service, QStringLiteral("a")).has_value());
        Keychain::save(service, QStringLiteral("a"), QStringLiteral("first"));
        QCOMPARE(Keychain::load(service, QStringLiteral("a")).value(), QStringLiteral("first"));
        Keychain::save(service, QStringLiteral("a"), QStringLiteral("second ü"));
        QCOMPARE(Keychain::load(service, QStringLiteral("a")).value(), QStringLiteral("second ü"));
        // Unlike save, add never replaces: it reports the existing item, and the load after it
        // still gives the second secret.
        QCOMPARE(Keychain::add(service, QStringLiteral("a"), QStringLiteral("third")),
                 Keychain::AddResult::AlreadyExists);
        QCOMPARE(Keychain::load(service, QStringLiteral("a")).value(), QStringLiteral("second ü"));
        QCOMPARE(Keychain::add(service, QStringLiteral("b"), QStringLiteral("bee")), Keychain::AddResult::Added);
        QCOMPARE(Keychain::accounts(service), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(Keychain::remove(service, QStringLiteral("a")));
        // The result tells whether there was an item to remove, so removing the same account again
        // gives false and no error.
        QVERIFY(!Keychain::remove(service, QStringLiteral("a")));
        QCOMPARE(Keychain::accounts(service), QStringList({QStringLiteral("b")}));
        QVERIFY(Keychain::remove(service, QStringLiteral("b")));
    }

    void asyncCallsRunOffTheGuiThreadAndResumeOnIt()
    {
        const QString service = QStringLiteral("com.corvanthel.test.async");
        QThread *const caller = QThread::currentThread();
        bool resumedOnCaller = false;
        // Capturing by reference works here because waitFor keeps this function, and with it the
        // lambda and its locals, in place until the task has ended.
        auto roundTrip = [&]() -> QCoro::Task<std::optional<QString>> {
            co_await Keychain::saveAsync(service, QStringLiteral("acct"), QStringLiteral("async secret"));
            auto loaded = co_await Keychain::loadAsync(service, QStringLiteral("acct"));
            // Stored and checked after the task, since QVERIFY contains a plain return, which a
            // coroutine may not have.
            resumedOnCaller = QThread::currentThread() == caller;
            co_await Keychain::removeAsync(service, QStringLiteral("acct"));
            co_return loaded;
        };
        const std::optional<QString> loaded = QCoro::waitFor(roundTrip());
        QCOMPARE(loaded.value_or(QString()), QStringLiteral("async secret"));
        QVERIFY(resumedOnCaller);
        QVERIFY(!Keychain::load(service, QStringLiteral("acct")).has_value());
    }

    void otherToolsFindTheItems()
    {
        const QString service = QStringLiteral("com.corvanthel.test.secret-tool");
        Keychain::save(service, QStringLiteral("acct"), QStringLiteral("visible"));
        QProcess lookup;
        // The attribute names service and account are what secret-tool searches by, so this fails
        // if Keychain stores its items under other names.
        lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"), service,
                                                     QStringLiteral("account"), QStringLiteral("acct")});
        QVERIFY(lookup.waitForFinished());
        QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()), QStringLiteral("visible"));
        Keychain::remove(service, QStringLiteral("acct"));
    }

    // An item another tool wrote with bytes that are not text reads as no
    // secret, yet it is still there: adding leaves it as it is.
    void anUnreadableItemIsKeptByAdd()
    {
        const QString service = QStringLiteral("com.corvanthel.test.unreadable");
        const auto run = [&service](const QString &command, const QByteArray &input) {
            QProcess tool;
            QStringList arguments{command};
            if (command == u"store")
                arguments << QStringLiteral("--label=raw");
            arguments << QStringLiteral("service") << service << QStringLiteral("account") << QStringLiteral("acct");
            tool.start(QStringLiteral("secret-tool"), arguments);
            tool.write(input);
            // secret-tool reads the secret to store up to the end of its input, so without closing
            // the channel it would go on waiting.
            tool.closeWriteChannel();
            tool.waitForFinished();
            return tool.readAllStandardOutput();
        };
        // The bytes 0xff and 0xfe occur in no valid UTF-8, so this secret can't be turned into
        // text.
        const QByteArray raw("\xff\xfe raw");
        run(QStringLiteral("store"), raw);
        QVERIFY(!Keychain::load(service, QStringLiteral("acct")).has_value());
        QCOMPARE(Keychain::add(service, QStringLiteral("acct"), QStringLiteral("new")), Keychain::AddResult::AlreadyExists);
        QCOMPARE(run(QStringLiteral("lookup"), QByteArray()), raw);
        QVERIFY(Keychain::remove(service, QStringLiteral("acct")));
    }

    void noSecretServiceIsAnError()
    {
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // libsecret keeps its connection once made, so check in a child process.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        // A skipped slot also exits with 0, so without this variable childLoad would skip and the
        // parent would pass with nothing checked.
        env.insert(QStringLiteral("CORVANTHEL_KEYCHAIN_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Qt Test takes the argument as the name of the one slot to run.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childLoad")});
        QVERIFY(child.waitForFinished(60000));
        // The exit code counts failed tests; the child's output becomes the message, as its
        // failures would otherwise not be seen here.
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
        Q_UNUSED(saved);
    }

    void childLoad()
    {
        // In an ordinary run this slot comes up like any other, with a service that may well
        // answer, so it has to step aside.
        if (qEnvironmentVariableIsEmpty("CORVANTHEL_KEYCHAIN_CHILD"))
            QSKIP("runs only as the child of noSecretServiceIsAnError");
        QVERIFY_THROWS_EXCEPTION(KeychainError, Keychain::load(QStringLiteral("s"), QStringLiteral("a")));
        QVERIFY_THROWS_EXCEPTION(KeychainError, Keychain::save(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("x")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(KeychainTest)
#include "tst_keychain.moc"
