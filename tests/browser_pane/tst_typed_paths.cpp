#include "TestHome.h"

#include "services/pane/BreadcrumbLayout.h"
#include "services/pane/TypedPath.h"

#include <QDir>

#include <climits>
#include <pwd.h>
#include <unistd.h>

using Maybe = std::optional<QString>;

// The pure rules of the path bar: what typed text means, and which breadcrumbs fit.
class TestTypedPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localPaths_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Maybe>("resolved");
        const QString home = QDir::homePath();
        QTest::newRow("plain") << QStringLiteral("/tmp") << Maybe(QStringLiteral("/tmp"));
        QTest::newRow("blanks and a line end") << QStringLiteral("  /tmp \n") << Maybe(QStringLiteral("/tmp"));
        QTest::newRow("double quotes") << QStringLiteral("\"/mnt/My Disk\"") << Maybe(QStringLiteral("/mnt/My Disk"));
        QTest::newRow("single quotes") << QStringLiteral("'/mnt/My Disk'") << Maybe(QStringLiteral("/mnt/My Disk"));
        QTest::newRow("mixed quotes") << QStringLiteral("'/tmp\"") << Maybe();
        QTest::newRow("lone quote") << QStringLiteral("'/tmp") << Maybe();
        QTest::newRow("quoted twice") << QStringLiteral("\"'/tmp'\"") << Maybe();
        QTest::newRow("blank inside quotes") << QStringLiteral("\" /tmp\"") << Maybe();
        QTest::newRow("above the root") << QStringLiteral("/..") << Maybe(QStringLiteral("/"));
        QTest::newRow("up past the root") << QStringLiteral("/tmp/../..") << Maybe(QStringLiteral("/"));
        QTest::newRow("down from above the root") << QStringLiteral("/../tmp") << Maybe(QStringLiteral("/tmp"));
        QTest::newRow("file URL above the root") << QStringLiteral("file:///../../tmp/./x") << Maybe(QStringLiteral("/tmp/x"));
        QTest::newRow("a name that starts with dots") << QStringLiteral("/..hidden/.") << Maybe(QStringLiteral("/..hidden"));
        QTest::newRow("home") << QStringLiteral("~") << Maybe(home);
        QTest::newRow("below home, with ..") << QStringLiteral("~/Desktop/../Documents")
                                             << Maybe(home + QStringLiteral("/Documents"));
        QTest::newRow("another user's home") << QStringLiteral("~root/x") << Maybe(QString::fromLocal8Bit(getpwnam("root")->pw_dir) + QStringLiteral("/x"));
        QTest::newRow("unknown user") << QStringLiteral("~no-such-user-here/x") << Maybe();
        QTest::newRow("file URL with an escape") << QStringLiteral("file:///tmp/My%20Disk")
                                                 << Maybe(QStringLiteral("/tmp/My Disk"));
        QTest::newRow("file URL in capitals") << QStringLiteral("FILE:///tmp/My%20Disk")
                                              << Maybe(QStringLiteral("/tmp/My Disk"));
        QTest::newRow("file URL that does not parse") << QStringLiteral("file:///tmp/a%20b%")
                                                       << Maybe(QStringLiteral("/tmp/a b%"));
        QTest::newRow("no tilde inside a URL") << QStringLiteral("file://~/x") << Maybe();
        QTest::newRow("relative") << QStringLiteral("Documents/Reports") << Maybe();
        QTest::newRow("escaped NUL") << QStringLiteral("file:///tmp/a%00b") << Maybe();
        QTest::newRow("escaped line break") << QStringLiteral("file:///tmp/a%0Ab") << Maybe();
        QTest::newRow("control character typed") << QStringLiteral("/tmp/a\u0007b") << Maybe();
    }

    void localPaths()
    {
        QFETCH(QString, typed);
        QFETCH(Maybe, resolved);
        QCOMPARE(TypedPath::resolveLocal(typed), resolved);
    }

    void remotePaths_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Maybe>("resolved");
        QTest::newRow("dots and doubled slashes") << QStringLiteral("/a//b/./c/../") << Maybe(QStringLiteral("/a/b"));
        QTest::newRow("above the root") << QStringLiteral("/..") << Maybe(QStringLiteral("/"));
        QTest::newRow("only slashes") << QStringLiteral("//") << Maybe(QStringLiteral("/"));
        QTest::newRow("quoted") << QStringLiteral("'/srv/www'") << Maybe(QStringLiteral("/srv/www"));
        QTest::newRow("escapes stay") << QStringLiteral("/a%20b") << Maybe(QStringLiteral("/a%20b"));
        QTest::newRow("tilde") << QStringLiteral("~/x") << Maybe();
        QTest::newRow("file URL") << QStringLiteral("file:///x") << Maybe();
        QTest::newRow("relative") << QStringLiteral("srv") << Maybe();
        QTest::newRow("line break inside") << QStringLiteral("/a\nb") << Maybe();
    }

    void remotePaths()
    {
        QFETCH(QString, typed);
        QFETCH(Maybe, resolved);
        QCOMPARE(TypedPath::normalizeRemote(typed), resolved);
    }

    void classification_data()
    {
        QTest::addColumn<QString>("trimmed");
        QTest::addColumn<bool>("isPath");
        QTest::addColumn<QString>("failureWithSearch");
        QTest::newRow("empty") << QString() << true << QStringLiteral("Folder not found");
        QTest::newRow("absolute") << QStringLiteral("/Applications") << true << QStringLiteral("Folder not found");
        QTest::newRow("tilde") << QStringLiteral("~/Documents") << true << QStringLiteral("Folder not found");
        QTest::newRow("quoted") << QStringLiteral("'x'") << true << QStringLiteral("Folder not found");
        QTest::newRow("file URL") << QStringLiteral("File:///x") << true << QStringLiteral("Folder not found");
        QTest::newRow("word") << QStringLiteral("Documents") << false << QStringLiteral("No matching folders");
        QTest::newRow("short words") << QStringLiteral("to do") << false << QStringLiteral("Type a word of 3+ letters");
        QTest::newRow("one long word") << QStringLiteral("to dos") << false << QStringLiteral("No matching folders");
    }

    void classification()
    {
        QFETCH(QString, trimmed);
        QFETCH(bool, isPath);
        QFETCH(QString, failureWithSearch);
        QCOMPARE(TypedPath::looksLikePath(trimmed), isPath);
        QCOMPARE(TypedPath::failureMessage(trimmed, true), failureWithSearch);
        QCOMPARE(TypedPath::failureMessage(trimmed, false), QStringLiteral("Folder not found"));
    }

    void recents()
    {
        QVERIFY(TypedPath::isRecents(QStringLiteral("rECENTS")));
        QVERIFY(!TypedPath::isRecents(QStringLiteral("Recent")));
        QCOMPARE(TypedPath::recentsCompletion(QStringLiteral("rec")), Maybe(QStringLiteral("Recents")));
        QCOMPARE(TypedPath::recentsCompletion(QStringLiteral("R")), Maybe(QStringLiteral("Recents")));
        QCOMPARE(TypedPath::recentsCompletion(QStringLiteral("Recents")), Maybe());
        QCOMPARE(TypedPath::recentsCompletion(QStringLiteral("/r")), Maybe());
        QCOMPARE(TypedPath::recentsCompletion(QString()), Maybe());
    }

    void breadcrumbs_data()
    {
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<int>("available");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QList<int>>("shownWidths");
        QTest::addColumn<int>("total");
        // Root 40, overflow 20, spacing 2.
        QTest::newRow("nothing") << QList<int>{} << INT_MAX << QList<int>{} << QList<int>{} << 0;
        QTest::newRow("root alone fits") << QList<int>{40, 20} << 100 << QList<int>{0} << QList<int>{40} << 40;
        QTest::newRow("not even the root") << QList<int>{40, 20} << 30 << QList<int>{0, 1} << QList<int>{40, 20} << 62;
        QTest::newRow("all fit, no overflow")
            << QList<int>{40, 20, 30, 50} << 124 << QList<int>{0, 2, 3} << QList<int>{40, 30, 50} << 124;
        QTest::newRow("one too many: earliest goes")
            << QList<int>{40, 20, 30, 50} << 123 << QList<int>{0, 1, 3} << QList<int>{40, 20, 50} << 114;
        QTest::newRow("no room beside the root: the root goes, current folder narrowed")
            << QList<int>{40, 20, 30, 50} << 64 << QList<int>{1, 3} << QList<int>{20, 42} << 64;
        QTest::newRow("no room beside the root: the root goes")
            << QList<int>{40, 20, 30, 50} << 100 << QList<int>{1, 3} << QList<int>{20, 50} << 72;
        QTest::newRow("room for the root and the current folder")
            << QList<int>{40, 20, 30, 50} << 114 << QList<int>{0, 1, 3} << QList<int>{40, 20, 50} << 114;
        QTest::newRow("no room at all: current folder at 0")
            << QList<int>{40, 20, 30, 50} << 10 << QList<int>{1, 3} << QList<int>{20, 0} << 22;
        QTest::newRow("walk stops at the first misfit")
            << QList<int>{40, 20, 20, 100, 50} << 40 + 2 + 20 + 2 + 50 + 52 << QList<int>{0, 1, 4}
            << QList<int>{40, 20, 50} << 114;
    }

    void breadcrumbs()
    {
        QFETCH(QList<int>, widths);
        QFETCH(int, available);
        QFETCH(QList<int>, shown);
        QFETCH(QList<int>, shownWidths);
        QFETCH(int, total);
        const BreadcrumbLayout::Result result = BreadcrumbLayout::compute(widths, 2, available);
        QCOMPARE(result.shown, shown);
        QCOMPARE(result.widths, shownWidths);
        QCOMPARE(result.totalWidth, total);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestTypedPaths)
#include "tst_typed_paths.moc"
