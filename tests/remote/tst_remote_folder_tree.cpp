/*
 * Runs the remote folder tree provider against a backend that serves a temporary directory and
 * checks what it hands to a tree. One test makes real folders, a file and a link, then checks
 * names, order and details; the other feeds in a fixed listing, since a real directory gives no
 * say in the order its names arrive. Asynchronous results are waited for with QCoro::waitFor
 * before they are compared.
 */
#include "FolderBackend.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "services/remote/RemoteFolderTreeProvider.h"

#include <QTemporaryDir>

namespace {

QStringList namesOf(const QList<FolderInfo> &folders)
{
    QStringList names;
    for (const FolderInfo &folder : folders)
        names << folder.name;
    return names;
}

// Lists in a fixed order, as a server that does not sort would.
class UnsortedBackend : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    QList<RemoteFileItem> listing;
    // Ignores the path and the flag and hands out a copy, so the listing stays in place for a
    // later call.
    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString, bool) override { co_return QList<RemoteFileItem>(listing); }
};

RemoteFileItem entry(const QString &name, bool folder)
{
    RemoteFileItem item;
    item.id = item.path = QStringLiteral("/x/") + name;
    item.name = name;
    item.isDirectory = folder;
    return item;
}

}

// The sidebar's folder tree over a remote connection.
class TestRemoteFolderTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsFoldersOnlySortedByName()
    {
        QTemporaryDir server;
        for (const char *folder : {"/gamma/inner", "/alpha", "/Beta", "/.config"})
            QVERIFY(QDir().mkpath(server.path() + QLatin1String(folder)));
        QVERIFY(TestFiles::write(server.path() + QStringLiteral("/file.txt")));
        // The link points to a file, so like the file itself it must be missing from the folder
        // names.
        QVERIFY(QFile::link(server.path() + QStringLiteral("/file.txt"), server.path() + QStringLiteral("/link")));
        auto backend = std::make_shared<FolderBackend>(server.path());

        RemoteFolderTreeProvider hiding(backend, false);
        // "Beta" between "alpha" and "gamma" shows that case is ignored; by character code the
        // capital would come first.
        QCOMPARE(namesOf(QCoro::waitFor(hiding.children(QStringLiteral("/")))),
                 (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("gamma")}));
        // value(0) gives an empty FolderInfo if nothing was listed, so the path comparison fails
        // instead of an index going out of range.
        const FolderInfo inner = QCoro::waitFor(hiding.children(QStringLiteral("/gamma"))).value(0);
        QCOMPARE(inner.path, QStringLiteral("/gamma/inner"));
        QCOMPARE(inner.id, inner.path);
        QCOMPARE(inner.hasSubfolders, std::nullopt);
        QVERIFY(QCoro::waitFor(hiding.children(QStringLiteral("/alpha"))).isEmpty());
        // The tree never moves the pane.
        QCOMPARE(backend->currentPath(), QStringLiteral("/"));

        RemoteFolderTreeProvider showing(backend, true);
        QCOMPARE(namesOf(QCoro::waitFor(showing.children(QStringLiteral("/")))),
                 (QStringList{QStringLiteral(".config"), QStringLiteral("alpha"), QStringLiteral("Beta"),
                              QStringLiteral("gamma")}));

        // The root comes without asking the server, and a failed listing reaches the caller.
        backend->failPaths = {QStringLiteral("/"), QStringLiteral("/gamma")};
        const QList<FolderInfo> roots = QCoro::waitFor(hiding.roots());
        QCOMPARE(roots.size(), 1);
        QCOMPARE(roots.first().path, QStringLiteral("/"));
        QCOMPARE(failureKind(hiding.children(QStringLiteral("/gamma"))), std::optional(ErrorKind::other));
    }

    void namesThatCompareEqualKeepTheBackendsOrder()
    {
        QTemporaryDir server;
        auto backend = std::make_shared<UnsortedBackend>(server.path());
        // "docs" and "Docs" differ only in case and must stay in this order, while "a" moves to
        // the front and the file "b.txt" drops out.
        backend->listing = {entry(QStringLiteral("docs"), true), entry(QStringLiteral("b.txt"), false),
                            entry(QStringLiteral("Docs"), true), entry(QStringLiteral("a"), true)};
        RemoteFolderTreeProvider provider(backend, false);
        QCOMPARE(namesOf(QCoro::waitFor(provider.children(QStringLiteral("/x")))),
                 (QStringList{QStringLiteral("a"), QStringLiteral("docs"), QStringLiteral("Docs")}));
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestRemoteFolderTree)
#include "tst_remote_folder_tree.moc"
