/*
 * Checks how a request to show files reaches the desktop: as one D-Bus call that carries all the
 * items as encoded URIs or, if no file manager takes it, by opening a folder. A fake file manager
 * holds the service name on the session bus for the length of one case, and a URL handler records
 * the folders opened. The cases that need the fake are skipped when the environment announces a
 * run without a bus.
 */
#include "OpenedUrls.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "platform/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTemporaryDir>

namespace {

// A file manager on the session bus that records what it is asked to show,
// or answers every request with an error.
class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per call, so its size tells how many requests arrived and not how many items.
    QList<QStringList> shown;
    QStringList startupIds;
    bool failing = false;

public Q_SLOTS:
    // Exported under this exact name and signature, so renaming the slot or changing its
    // parameters would break the match with the D-Bus call.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        // The error takes the place of the normal reply, and the request is not recorded, so
        // "shown" holds accepted requests only.
        if (failing) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show that"));
            return;
        }
        shown.append(uris);
        startupIds.append(startupId);
    }
};

// The fake on a connection of its own, so calls travel through the bus.
class RegisteredFileManager
{
public:
    FakeFileManager manager;

    // Registers the object before the name, so a caller that sees the service also finds its
    // object. It stops at the first step that fails and returns false, for instance without a bus.
    bool registerOnBus()
    {
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"));
        return m_bus.isConnected()
            && m_bus.registerObject(QLatin1String(FileManagerReveal::objectPath), &manager,
                                    QDBusConnection::ExportAllSlots)
            && m_bus.registerService(QLatin1String(FileManagerReveal::serviceName));
    }

    // Gives the name back at the end of the case. The case without a file manager requires it to
    // be free.
    ~RegisteredFileManager()
    {
        m_bus.unregisterService(QLatin1String(FileManagerReveal::serviceName));
        m_bus.unregisterObject(QLatin1String(FileManagerReveal::objectPath));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }

private:
    QDBusConnection m_bus{QString()};
};

// The interface is null when there is no session bus, which counts as no file manager.
bool fileManagerOnBus()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QLatin1String(FileManagerReveal::serviceName));
}

} // namespace

class FileManagerRevealTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    OpenedUrls m_opened;

    QString path(const QString &name) const { return m_folder.path() + QLatin1Char('/') + name; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestFiles::write(path(QStringLiteral("report 100%.txt"))));
        QVERIFY(TestFiles::write(path(QStringLiteral("notes.md"))));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init() { m_opened.urls.clear(); }

    void theFileManagerIsAskedForEveryItem()
    {
        if (qEnvironmentVariableIsSet("CORVANTHEL_EXPECT_NO_BUS"))
            QSKIP("no session bus in this run");
        RegisteredFileManager fake;
        QVERIFY2(fake.registerOnBus(), "the fake file manager could not take its name on the session bus");

        // A name the file manager must get percent-encoded, and one that is not there.
        const QStringList items{path(QStringLiteral("report 100%.txt")), path(QStringLiteral("notes.md")),
                                path(QStringLiteral("gone.json"))};
        FileManagerReveal::showItems(items);
        // A size of exactly 1 means the three items travelled in a single call.
        QTRY_COMPARE(fake.manager.shown.size(), 1);
        QStringList expected;
        for (const QString &item : items)
            expected.append(QString::fromLatin1(QUrl::fromLocalFile(item).toEncoded()));
        QCOMPARE(fake.manager.shown.first(), expected);
        // Spells the encoding out, independently of QUrl: in "report 100%.txt" the space becomes
        // %20 and the percent sign %25.
        QVERIFY(fake.manager.shown.first().first().endsWith(QStringLiteral("/report%20100%25.txt")));
        QCOMPARE(fake.manager.startupIds, QStringList{QString()});
        QVERIFY(!QFileInfo::exists(items.last()));
        // Answered: the folder is not opened as well.
        QTest::qWait(100);
        QVERIFY(m_opened.urls.isEmpty());
    }

    void aFailingFileManagerOpensTheFolder()
    {
        if (qEnvironmentVariableIsSet("CORVANTHEL_EXPECT_NO_BUS"))
            QSKIP("no session bus in this run");
        RegisteredFileManager fake;
        fake.manager.failing = true;
        QVERIFY(fake.registerOnBus());
        FileManagerReveal::showItems({path(QStringLiteral("notes.md"))});
        QTRY_COMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(m_folder.path())});
        QVERIFY(fake.manager.shown.isEmpty());
    }

    void withoutAFileManagerTheFolderOpens()
    {
        // A precondition: a file manager on the bus would take the request, and no folder would
        // open.
        QVERIFY(!fileManagerOnBus());
        // The items lie in two folders, but only that of the first is expected to open.
        FileManagerReveal::showItems({path(QStringLiteral("notes.md")), QStringLiteral("/elsewhere/other.txt")});
        QTRY_COMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(m_folder.path())});
        // Leaves time for a second folder to open, which the count below would reveal.
        QTest::qWait(100);
        QCOMPARE(m_opened.urls.size(), 1);
    }

    void nothingToShowDoesNothing()
    {
        FileManagerReveal::showItems({});
        QTest::qWait(100);
        QVERIFY(m_opened.urls.isEmpty());
    }
};

CORVANTHEL_TEST_MAIN_GUI(FileManagerRevealTest)
#include "tst_file_manager_reveal.moc"
