/*
 * Checks the nodes of the folder tree, the names they show, the path rules of the provider and the
 * stored favorites. Nodes are built from a FolderInfo and watched through signal spies, which must
 * stay silent when nothing visible changes. Display names rest on volume labels shared by the
 * whole process: the first request starts a read, later requests use what was read, and a newer
 * read replaces it. Tests that depend on labels therefore wait for them first. The path rules and
 * favorites work on text alone and need no folder to exist.
 */
#include "TestHome.h"

#include "models/FavoriteFolder.h"
#include "models/FolderTreeItem.h"
#include "models/FolderTreeProvider.h"
#include "platform/PathText.h"
#include "platform/Volumes.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QtConcurrent>

namespace {

// Only the path rules are under test; the folder lists are never asked for.
class PathRulesProvider : public FolderTreeProvider
{
public:
    // The co_return makes each override a coroutine, as the Task return type requires, even though
    // it has nothing to wait for.
    QCoro::Task<QList<FolderInfo>> roots() override { co_return {}; }
    QCoro::Task<QList<FolderInfo>> children(QString) override { co_return {}; }
};

// The name is the last piece of the path: "/a/b" gives "b". Leaving out the second argument means
// it is unknown whether the folder has subfolders, not that it has none.
FolderTreeItemPtr node(const QString &id, std::optional<bool> hasSubfolders = std::nullopt)
{
    return FolderTreeItem::create(FolderInfo{id, id.section(QLatin1Char('/'), -1), id, hasSubfolders, false});
}

// "a,b" → nodes with those ids (fresh objects each time); "-" → not loaded.
FolderTreeChildren nodes(const QString &ids)
{
    // Not loaded and loaded but empty are different states: "-" gives no list at all, while an
    // empty text gives a list without nodes.
    if (ids == QLatin1String("-"))
        return std::nullopt;
    QList<FolderTreeItemPtr> list;
    // Splitting an empty text would otherwise yield one empty piece, and so a node with an empty
    // id instead of no nodes.
    for (const QString &id : ids.split(QLatin1Char(','), Qt::SkipEmptyParts))
        list.append(node(id));
    return list;
}

} // namespace

class FolderTreeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nodesStartFromTheirFolderInfo_data()
    {
        // The column type has to match what each row streams in, so the rows below spell out
        // std::optional<bool> rather than a plain bool.
        QTest::addColumn<std::optional<bool>>("hasSubfolders");
        QTest::addColumn<bool>("loaded");
        // A folder known to have no subfolders counts as loaded with an empty list, since there is
        // nothing left to fetch. In the other two cases the children stay unset until someone
        // loads them.
        QTest::newRow("none") << std::optional<bool>(false) << true;
        QTest::newRow("some") << std::optional<bool>(true) << false;
        QTest::newRow("unknown") << std::optional<bool>() << false;
    }
    void nodesStartFromTheirFolderInfo()
    {
        QFETCH(std::optional<bool>, hasSubfolders);
        QFETCH(bool, loaded);
        // The name "USB" differs from the last piece of the path, "usb", which shows that the node
        // takes the name it is given and does not derive it.
        const FolderTreeItem item(FolderInfo{QStringLiteral("/mnt/usb"), QStringLiteral("USB"),
                                             QStringLiteral("/mnt/usb"), hasSubfolders, true});
        QCOMPARE(item.id(), QStringLiteral("/mnt/usb"));
        QCOMPARE(item.name(), QStringLiteral("USB"));
        QCOMPARE(item.path(), QStringLiteral("/mnt/usb"));
        QVERIFY(item.isEjectable());
        QCOMPARE(item.children().has_value(), loaded);
        if (loaded)
            QVERIFY(item.children()->isEmpty());
        QVERIFY(!item.isExpanded());
        QVERIFY(!item.isLoading());
    }

    // What counts is the sequence of ids: a different order notifies, and so does the step between
    // not loaded and empty, in both directions. New objects with the same ids do not.
    void childrenNotifyOnlyWhenTheIdsChange_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("notifies");
        QTest::newRow("still not loaded") << "-" << "-" << false;
        QTest::newRow("loaded empty") << "-" << "" << true;
        QTest::newRow("unloaded again") << "" << "-" << true;
        QTest::newRow("still empty") << "" << "" << false;
        QTest::newRow("same ids, new nodes") << "/a,/b" << "/a,/b" << false;
        QTest::newRow("order changed") << "/a,/b" << "/b,/a" << true;
        QTest::newRow("one more") << "/a" << "/a,/b" << true;
        QTest::newRow("one renamed") << "/a,/b" << "/a,/c" << true;
    }
    void childrenNotifyOnlyWhenTheIdsChange()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, notifies);
        FolderTreeItem parent(FolderInfo{QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/"), {}, false});
        parent.setChildren(nodes(before));
        // Created after the first setChildren(), so that the signal from setting up the old
        // children is not counted.
        QSignalSpy spy(&parent, &FolderTreeItem::childrenChanged);
        // Kept in a variable because nodes() makes new objects at each call, and the check at the
        // end needs these very ones.
        const FolderTreeChildren replacement = nodes(after);
        parent.setChildren(replacement);
        QCOMPARE(spy.count(), notifies ? 1 : 0);
        // Stored either way: the tree holds the new nodes.
        QCOMPARE(parent.children(), replacement);
    }

    void flagsNotifyOnlyOnChange()
    {
        FolderTreeItem item(FolderInfo{QStringLiteral("/a"), QStringLiteral("a"), QStringLiteral("/a"), {}, false});
        QSignalSpy expanded(&item, &FolderTreeItem::isExpandedChanged);
        QSignalSpy loading(&item, &FolderTreeItem::isLoadingChanged);
        // Both flags start as false, so these two calls change nothing and must not notify.
        item.setExpanded(false);
        item.setLoading(false);
        item.setExpanded(true);
        item.setExpanded(true);
        item.setLoading(true);
        item.setLoading(false);
        // Expanded goes false, true, true: one change. Loading goes false, true, false: two
        // changes.
        QCOMPARE(expanded.count(), 1);
        // The signal carries the new value as its argument.
        QCOMPARE(expanded.at(0).at(0).toBool(), true);
        QCOMPARE(loading.count(), 2);
        QVERIFY(item.isExpanded());
        QVERIFY(!item.isLoading());
    }

    void nodesAreEqualByIdAlone()
    {
        const FolderTreeItem a(FolderInfo{QStringLiteral("/x"), QStringLiteral("x"), QStringLiteral("/x"), true, false});
        // Shares nothing but the id with the first node, while the third differs in nothing but
        // the id. Equal nodes must also hash alike, or lookups in a QHash or QSet would miss them.
        const FolderTreeItem b(FolderInfo{QStringLiteral("/x"), QStringLiteral("X!"), QStringLiteral("/y"), false, true});
        const FolderTreeItem c(FolderInfo{QStringLiteral("/y"), QStringLiteral("x"), QStringLiteral("/x"), true, false});
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(!(a == c));
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        const QString home = TestHome::path();
        QTest::newRow("folder") << home + QStringLiteral("/Documents") << QStringLiteral("Documents");
        QTest::newRow("trailing slash") << home + QStringLiteral("/Music/") << QStringLiteral("Music");
        QTest::newRow("missing folder") << QStringLiteral("/no/such/place") << QStringLiteral("place");
        QTest::newRow("name with spaces") << QStringLiteral("/srv/a b") << QStringLiteral("a b");
        // The root of a volume without a label is named by its path.
        const QStorageInfo root = QStorageInfo::root();
        // The label of the root depends on the machine, so the expected name is worked out here at
        // run time.
        QTest::newRow("root") << QStringLiteral("/")
                              << (root.name().isEmpty() ? QStringLiteral("/") : root.name());
        // Every labelled volume mounted here shows its label.
        for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
            // The root already has its own row above. Volumes that are not ready or have no label
            // are left out, since no label can be expected for them.
            if (volume.isReady() && !volume.name().isEmpty() && volume.rootPath() != QLatin1String("/"))
                QTest::addRow("volume %s", qPrintable(volume.rootPath())) << volume.rootPath() << volume.name();
        }
    }
    void displayNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        // The first name asked for starts the read of the volume labels.
        FolderTreeItem::displayName(QUrl::fromLocalFile(path));
        // The labels arrive later, so the first answer may lack them. The macro keeps the event
        // loop running while it waits, and the name is then asked for a second time.
        QTRY_VERIFY(Volumes::hasKnownLabels());
        QCOMPARE(FolderTreeItem::displayName(QUrl::fromLocalFile(path)), name);
    }

    // A dead network mount would stop the window at its first label read:
    // names come from the labels a worker read, never from the disk.
    void displayNamesNeverReadTheDiskOnTheCallingThread()
    {
        // The first read has to be over before invented labels are put in, because a read that
        // ended later would replace them.
        FolderTreeItem::displayName(QUrl::fromLocalFile(QStringLiteral("/")));
        QTRY_VERIFY(Volumes::hasKnownLabels());
        // The counter belongs to this thread and may already be above zero, so the checks compare
        // it with this starting value.
        const int readsBefore = Volumes::storageReadsOnThisThread();
        // These mount points need not exist: a name that matches can only have come from the
        // remembered labels.
        Volumes::rememberLabels({{QStringLiteral("/mnt/photos"), QStringLiteral("Holiday Photos")},
                                 {QStringLiteral("/"), QStringLiteral("System")}});
        // A mount point shows its label with or without a trailing slash. A folder inside the
        // volume, or one beside it, shows its own name.
        const QList<std::pair<QString, QString>> cases = {
            {QStringLiteral("/mnt/photos"), QStringLiteral("Holiday Photos")},
            {QStringLiteral("/mnt/photos/"), QStringLiteral("Holiday Photos")},
            {QStringLiteral("/mnt/photos/2024"), QStringLiteral("2024")},
            {QStringLiteral("/mnt/other"), QStringLiteral("other")},
            {QStringLiteral("/"), QStringLiteral("System")},
        };
        for (const auto &[path, name] : cases)
            QCOMPARE(FolderTreeItem::displayName(QUrl::fromLocalFile(path)), name);
        QCOMPARE(FolderTreeItem::rootDisplayName(), QStringLiteral("System"));
        QCOMPARE(Volumes::storageReadsOnThisThread(), readsBefore);

        // A later read of the volumes (the sidebar's, on a worker) replaces them.
        QtConcurrent::run(&Volumes::mounted).waitForFinished();
        // The invented label is gone after the real read, so the last piece of the path is used
        // again.
        QCOMPARE(FolderTreeItem::displayName(QUrl::fromLocalFile(QStringLiteral("/mnt/photos"))), QStringLiteral("photos"));
        QCOMPARE(Volumes::storageReadsOnThisThread(), readsBefore);
    }

    void rootDisplayNameIsTheRootsDisplayName()
    {
        QCOMPARE(FolderTreeItem::rootDisplayName(), FolderTreeItem::displayName(QUrl::fromLocalFile(QStringLiteral("/"))));
        QVERIFY(!FolderTreeItem::rootDisplayName().isEmpty());
    }

    void displayNamesAreSafeFromManyThreads()
    {
        QList<int> numbers(1200);
        std::iota(numbers.begin(), numbers.end(), 0);
        const QList<bool> correct = QtConcurrent::blockingMapped(numbers, [](int n) {
            // The 1200 numbers share 400 names, so each name is asked for three times, possibly at
            // the same moment from different threads.
            const QString name = QStringLiteral("folder-%1").arg(n % 400);
            return FolderTreeItem::displayName(QUrl::fromLocalFile(QStringLiteral("/data/") + name)) == name;
        });
        // The workers only return whether their name was right, and the verdict is given here on
        // the test's own thread.
        QVERIFY(std::all_of(correct.cbegin(), correct.cend(), [](bool ok) { return ok; }));
    }

    void childPaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("path");
        QTest::newRow("under the root") << "etc" << "/" << "/etc";
        QTest::newRow("under a folder") << "b" << "/a" << "/a/b";
        QTest::newRow("deeper") << "c d" << "/a/b" << "/a/b/c d";
        // The slash already at the end of the parent must not be doubled.
        QTest::newRow("parent with a trailing slash") << "c" << "/a/b/" << "/a/b/c";
    }
    void childPaths()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QString, path);
        QCOMPARE(PathRulesProvider().childPath(name, parent), path);
        // Taking the parent undoes childPath(): "c" under "/a/b/" gives "/a/b/c", whose parent is
        // "/a/b", the given parent without its slash.
        QCOMPARE(PathText::parent(path), PathText::withoutTrailingSlashes(parent));
    }

    void parentsOfTheTop_data()
    {
        QTest::addColumn<QString>("path");
        // The root is its own parent, so code that walks upwards has to stop when the path no
        // longer changes and cannot wait for an empty one.
        QTest::newRow("root") << "/";
        QTest::newRow("top folder") << "/etc";
        // The trailing slash is not taken for a level of its own, otherwise the parent would come
        // out as "/etc".
        QTest::newRow("top folder with a trailing slash") << "/etc/";
    }
    void parentsOfTheTop()
    {
        QFETCH(QString, path);
        QCOMPARE(PathText::parent(path), QStringLiteral("/"));
    }

    void ancestors_data()
    {
        QTest::addColumn<QString>("ancestor");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isAncestor");
        // A path counts as its own ancestor, so a caller that wants real descendants only has to
        // rule out equality itself.
        QTest::newRow("itself") << "/a/b" << "/a/b" << true;
        QTest::newRow("child") << "/a" << "/a/b" << true;
        QTest::newRow("grandchild") << "/a" << "/a/b/c" << true;
        // A shared beginning is not enough: after "/a/doc" the path must end or go on with a
        // slash, and here an "s" follows.
        QTest::newRow("sibling sharing its first letters") << "/a/doc" << "/a/docs" << false;
        QTest::newRow("sibling sharing its first letters, below") << "/a/doc" << "/a/docs/x" << false;
        QTest::newRow("parent") << "/a/b" << "/a" << false;
        QTest::newRow("root over a path") << "/" << "/a/b" << true;
        QTest::newRow("root over itself") << "/" << "/" << true;
        // The root is accepted over any text, even one that does not begin with a slash.
        QTest::newRow("root over anything") << "/" << "relative" << true;
        QTest::newRow("unrelated") << "/x" << "/a" << false;
    }
    void ancestors()
    {
        QFETCH(QString, ancestor);
        QFETCH(QString, path);
        QFETCH(bool, isAncestor);
        QCOMPARE(PathRulesProvider().isAncestor(ancestor, path), isAncestor);
    }

    void favoriteNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("folder") << "/Users/ann/Projects" << "Projects";
        QTest::newRow("one trailing slash") << "/Users/ann/Projects/" << "Projects";
        QTest::newRow("two trailing slashes") << "/Users/ann/Projects//" << "Projects";
        QTest::newRow("root") << "/" << "/";
        // Nothing remains once the slashes are taken away, so the path itself is returned
        // unchanged, with both slashes.
        QTest::newRow("only slashes") << "//" << "//";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("relative") << "ann/notes" << "notes";
        // A doubled slash inside does not produce an empty name, because the last piece is still
        // "b".
        QTest::newRow("doubled inside") << "/a//b" << "b";
    }
    void favoriteNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(FavoriteFolder{path}.name(), name);
    }

    void favoritesReadAndWriteTheirPath()
    {
        const FavoriteFolder folder{QStringLiteral("/home/ann/Ä b")};
        QCOMPARE(folder.toJson(), (QJsonObject{{QStringLiteral("path"), QStringLiteral("/home/ann/Ä b")}}));
        QCOMPARE(FavoriteFolder::fromJson(folder.toJson()), folder);
        // Keys it does not know are ignored when reading, so the extra "pinned" does not stop the
        // favorite from loading.
        QCOMPARE(FavoriteFolder::fromJson(QJsonObject{{QStringLiteral("path"), QStringLiteral("/x")},
                                                      {QStringLiteral("pinned"), true}}),
                 FavoriteFolder{QStringLiteral("/x")});
        // A missing path and one that is a number, null or an array all give no favorite, instead
        // of one with an empty path.
        QVERIFY(!FavoriteFolder::fromJson(QJsonObject{}));
        QVERIFY(!FavoriteFolder::fromJson(QJsonObject{{QStringLiteral("path"), 3}}));
        QVERIFY(!FavoriteFolder::fromJson(QJsonObject{{QStringLiteral("path"), QJsonValue::Null}}));
        QVERIFY(!FavoriteFolder::fromJson(QJsonObject{{QStringLiteral("path"), QJsonArray{}}}));
        QCOMPARE(qHash(FavoriteFolder{QStringLiteral("/x")}), qHash(FavoriteFolder{QStringLiteral("/x")}));
        // Favorites are compared by the exact text of their path. These two show the same name,
        // "x", yet count as different.
        QVERIFY(FavoriteFolder{QStringLiteral("/x")} != FavoriteFolder{QStringLiteral("/x/")});
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the output of moc
// is included below, after the class is complete.
CORVANTHEL_TEST_MAIN_CORE(FolderTreeTest)
#include "tst_folder_tree.moc"
