/*
 * Checks the text rules of the home page as plain functions, without building a page. Most tests
 * come as a pair: the _data function fills a table and the function of the same name runs once per
 * row, fetching columns by name, so a renamed column must change in both. Greeting rows run from
 * the hour and the account names to the finished line. Pane rows run from a stored mode and path
 * to a symbol and a short name, first through a whole Workspace and then for single panes. The
 * timer rows turn seconds into clock text.
 */
#include "TestHome.h"

#include "models/Workspace.h"
#include "services/home/HomeCardText.h"
#include "services/home/HomeGreeting.h"
#include "services/workspaces/WorkspaceSnapshot.h"

// The words of the home page: the greeting, the first name, the card texts.
class HomeTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows sit on both sides of each change: 5:00 starts the morning, 12:00 the afternoon and
    // 18:00 the evening. The evening runs over midnight, so 0:00 and 4:59 belong to it too.
    void greetingFollowsTheHour_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("greeting");
        const QString morning = QStringLiteral("Good morning");
        const QString afternoon = QStringLiteral("Good afternoon");
        const QString evening = QStringLiteral("Good evening");
        QTest::newRow("midnight") << QTime(0, 0) << evening;
        QTest::newRow("4:59") << QTime(4, 59) << evening;
        QTest::newRow("5:00") << QTime(5, 0) << morning;
        QTest::newRow("11:59") << QTime(11, 59) << morning;
        QTest::newRow("12:00") << QTime(12, 0) << afternoon;
        QTest::newRow("17:59") << QTime(17, 59) << afternoon;
        QTest::newRow("18:00") << QTime(18, 0) << evening;
        QTest::newRow("23:59") << QTime(23, 59) << evening;
    }

    void greetingFollowsTheHour()
    {
        QFETCH(QTime, time);
        QFETCH(QString, greeting);
        const QDateTime now(QDate(2026, 3, 14), time);
        // With no names the line is the bare greeting, without a comma. With both names the full
        // name wins over the login, and its first word is used: "Ada Lovelace" gives ", Ada".
        QCOMPARE(HomeGreeting::line(now, {}), greeting);
        QCOMPARE(HomeGreeting::line(now, {QStringLiteral("Ada Lovelace"), QStringLiteral("ada")}),
                 greeting + QStringLiteral(", Ada"));
    }

    // The passwd comment field as the system gives it, through to the name greeted.
    void firstNameFromTheAccount_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("expected"); // empty: no name at all
        // The full name ends at the first comma and its first word is greeted, so the room and the
        // phones never reach the greeting.
        QTest::newRow("full name with office and phones")
            << QStringLiteral("Grace Hopper,Room 12,555-0100,") << QStringLiteral("grace") << QStringLiteral("Grace");
        QTest::newRow("empty comment: login name")
            << QString() << QStringLiteral("hopper") << QStringLiteral("Hopper");
        // The part before the first comma is empty, so this counts as no full name and the login
        // name takes over.
        QTest::newRow("only commas: login name")
            << QStringLiteral(",,,") << QStringLiteral("root") << QStringLiteral("Root");
        // Blanks are trimmed on both sides: the comment becomes empty, and "  kim  " becomes
        // "Kim".
        QTest::newRow("blanks only: login name")
            << QStringLiteral("   \t ") << QStringLiteral("  kim  ") << QStringLiteral("Kim");
        // Just the first letter is raised, so the part after the hyphen stays small: "Jean-luc",
        // not "Jean-Luc".
        QTest::newRow("lower case first word capitalised")
            << QStringLiteral("  jean-luc picard") << QStringLiteral("jl") << QStringLiteral("Jean-luc");
        // One capital anywhere in the word means that the spelling is deliberate, so even the
        // small first letter stays.
        QTest::newRow("upper case anywhere kept as it is")
            << QStringLiteral("mcDonald Ray") << QStringLiteral("ray") << QStringLiteral("mcDonald");
        QTest::newRow("all capitals kept") << QStringLiteral("ANN") << QStringLiteral("ann") << QStringLiteral("ANN");
        // Unlike a full name, a login name is kept whole, and here each of its words gets a
        // capital.
        QTest::newRow("login name with spaces is not split")
            << QString() << QStringLiteral("mary ann") << QStringLiteral("Mary Ann");
        QTest::newRow("non-latin letters") << QStringLiteral("élodie") << QString() << QStringLiteral("Élodie");
        // A blank login name is no name either, so nothing is left to greet.
        QTest::newRow("nothing at all") << QString() << QStringLiteral("  ") << QString();
    }

    void firstNameFromTheAccount()
    {
        QFETCH(QString, comment);
        QFETCH(QString, login);
        QFETCH(QString, expected);
        // The comment is first reduced to the full name, while the login goes in untouched;
        // trimming and capitals are left to firstName.
        const HomeGreeting::UserNames names{HomeGreeting::fullNameFromComment(comment), login};
        const std::optional<QString> name = HomeGreeting::firstName(names);
        // A missing name becomes an empty string here, which is how the table writes "no name".
        QCOMPARE(name.value_or(QString()), expected);
        const QDateTime evening(QDate(2026, 3, 14), QTime(20, 0));
        QCOMPARE(HomeGreeting::line(evening, names),
                 expected.isEmpty() ? QStringLiteral("Good evening") : QStringLiteral("Good evening, ") + expected);
    }

    // Only the login name is required, because an account may well have an empty comment field.
    void theSystemAccountGivesSomeName()
    {
        // Whatever the account is called, the real passwd entry is read and gives a login name.
        QVERIFY(!HomeGreeting::systemUserNames().loginName.isEmpty());
    }

    // Only the exact text "singlePane" selects the single layout. An empty mode and "SinglePane"
    // with a capital S both fall back to two panes.
    void paneLinesOfAWorkspace_data()
    {
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QStringList>("lines"); // symbol:text per pane line
        QTest::newRow("dual") << QStringLiteral("dualPane") << QStringLiteral("rectangle.split.2x1")
                              << QStringList{QStringLiteral("folder.fill:left"), QStringLiteral("cloud.fill:www")};
        QTest::newRow("empty mode is dual") << QString() << QStringLiteral("rectangle.split.2x1")
                                            << QStringList{QStringLiteral("folder.fill:left"),
                                                           QStringLiteral("cloud.fill:www")};
        QTest::newRow("other text is dual") << QStringLiteral("SinglePane") << QStringLiteral("rectangle.split.2x1")
                                            << QStringList{QStringLiteral("folder.fill:left"),
                                                           QStringLiteral("cloud.fill:www")};
        // The single slot has a path as well as the Recents flag, and the flag wins: the line
        // reads "Recents" and not "single".
        QTest::newRow("single uses the single slot only")
            << QStringLiteral("singlePane") << QStringLiteral("rectangle") << QStringList{QStringLiteral("clock.fill:Recents")};
    }

    void paneLinesOfAWorkspace()
    {
        QFETCH(QString, viewMode);
        QFETCH(QString, symbol);
        QFETCH(QStringList, lines);
        // Every row fills all three slots alike, so the view mode alone decides which of them are
        // listed.
        Workspace workspace(QStringLiteral("w"));
        workspace.setViewModeRaw(viewMode);
        workspace.setLeftModeRaw(QStringLiteral("local"));
        workspace.setLeftPath(QStringLiteral("/home/u/left"));
        workspace.setRightModeRaw(QStringLiteral("remote"));
        workspace.setRightPath(QStringLiteral("/srv/www/"));
        workspace.setSingleModeRaw(QStringLiteral("local"));
        workspace.setSinglePath(QStringLiteral("/home/u/single"));
        workspace.setSingleRecents(true);

        QCOMPARE(HomeCardText::workspaceSymbol(workspace.viewModeRaw()), symbol);
        QStringList shown;
        int expectedId = 0;
        for (const HomeCardText::PaneSummary &pane : HomeCardText::paneSummaries(workspace)) {
            // Ids count up from 0 in the order shown, left before right.
            QCOMPARE(pane.id, expectedId++);
            // For the right pane, "remote" gives cloud.fill and "/srv/www/" gives www, joined as
            // "cloud.fill:www".
            shown << pane.symbol() + u':' + WorkspaceSnapshot::Pane::quickDisplayName(pane.path, pane.isRemote(), pane.isRecents);
        }
        QCOMPARE(shown, lines);
    }

    void paneText_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("recents");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readsFolderName");
        const QString dash = QStringLiteral("\u2014");
        // A pane without a path shows a dash instead of an empty text.
        QTest::newRow("local without path") << "local" << "" << false << "folder.fill" << dash << false;
        QTest::newRow("remote without path") << "remote" << "" << false << "cloud.fill" << dash << false;
        // Recents replaces the path in both modes, but the clock symbol is for local panes; a
        // remote one keeps its cloud.
        QTest::newRow("remote Recents") << "remote" << "/srv" << true << "cloud.fill" << "Recents" << false;
        QTest::newRow("local Recents") << "local" << "" << true << "clock.fill" << "Recents" << false;
        // The root keeps its slash, whereas "/srv/www/" loses the last one before its final part
        // is taken.
        QTest::newRow("remote root") << "remote" << "/" << false << "cloud.fill" << "/" << false;
        QTest::newRow("remote trailing slash") << "remote" << "/srv/www/" << false << "cloud.fill" << "www" << false;
        QTest::newRow("remote relative") << "remote" << "notes" << false << "cloud.fill" << "notes" << false;
        // Modes are compared with their case, and whatever is not exactly "remote" counts as
        // local.
        QTest::newRow("capital Remote is local") << "Remote" << "/srv/data" << false << "folder.fill" << "data" << true;
        QTest::newRow("empty mode is local") << "" << "/srv/data" << false << "folder.fill" << "data" << true;
    }

    void paneText()
    {
        QFETCH(QString, mode);
        QFETCH(QString, path);
        QFETCH(bool, recents);
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        QFETCH(bool, readsFolderName);
        const HomeCardText::PaneSummary pane{0, mode, path, recents};
        QCOMPARE(pane.symbol(), symbol);
        QCOMPARE(WorkspaceSnapshot::Pane::quickDisplayName(path, pane.isRemote(), recents), text);
        // True just for a local pane with a path and without Recents. Those rows still expect a
        // quick name, "data", so there is text to show before the file system has been asked.
        QCOMPARE(WorkspaceSnapshot::Pane::needsFileSystem(path, pane.isRemote(), recents), readsFolderName);
    }

    // Minutes have no leading zero until there are hours: 754 s is 12 * 60 + 34, so "12:34", while
    // 3723 s is 3600 + 2 * 60 + 3, so "1:02:03".
    void elapsedTimer_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << QStringLiteral("0:00");
        QTest::newRow("seconds") << qint64(5) << QStringLiteral("0:05");
        QTest::newRow("minutes") << qint64(754) << QStringLiteral("12:34");
        QTest::newRow("last before an hour") << qint64(3599) << QStringLiteral("59:59");
        QTest::newRow("an hour") << qint64(3600) << QStringLiteral("1:00:00");
        QTest::newRow("hours") << qint64(3723) << QStringLiteral("1:02:03");
        // Hours are not folded into days: 100 * 3600 + 61 gives 100 hours, one minute and one
        // second.
        QTest::newRow("more than a day") << qint64(100 * 3600 + 61) << QStringLiteral("100:01:01");
        // A start time in the future gives a negative count, which is held at zero.
        QTest::newRow("clock set back") << qint64(-30) << QStringLiteral("0:00");
    }

    void elapsedTimer()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(HomeCardText::elapsedTimerText(seconds), text);
    }
};

CORVANTHEL_TEST_MAIN_CORE(HomeTextTest)
#include "tst_home_text.moc"
