#include "LocalFixtures.h"
#include "TestHome.h"

#include "platform/AppPaths.h"
#include "platform/FileProbe.h"
#include "platform/FolderNameIndex.h"
#include "services/local/FolderSearch.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <condition_variable>
#include <mutex>

#include <unistd.h>

using namespace LocalFixtures;

namespace {

// Stands in for a dead network mount: opening the folder waits until the test
// lets it go (or, so that a fault cannot hang the run, after the wait limit).
class DeadMount
{
public:
    // The hook holds its own reference to the state, so a walk still stuck in it does not depend
    // on this object being alive.
    explicit DeadMount(const QString &path)
        : m_state(std::make_shared<State>())
    {
        // Set before the hook is installed and not changed afterwards, which is why the hook may
        // read it without the lock.
        m_state->path = QFile::encodeName(path);
        FileProbe::setOpen([state = m_state](const char *path, int flags) {
            // Only an open of exactly this path gets stuck; other paths go straight to the real
            // open().
            if (state->path != path)
                return ::open(path, flags);
            std::unique_lock lock(state->mutex);
            ++state->waiting;
            // The wait gives up the mutex, so the test can count stuck calls meanwhile. The
            // condition also lets a call that comes after the release pass without waiting.
            state->released.wait_for(lock, std::chrono::milliseconds(TestWaits::limit), [&] { return state->isReleased; });
            // Released or timed out, the open fails the same way, as a read error. errno is set
            // last so that the wait cannot overwrite it.
            errno = EIO;
            return -1;
        });
    }
    ~DeadMount()
    {
        // The hook goes before the waiting calls are woken, so that later opens do not enter it.
        FileProbe::setOpen({});
        release();
    }
    // May be called more than once: a test releases the mount itself and the destructor does so
    // again.
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->isReleased = true;
        m_state->released.notify_all();
    }
    // True only after release(). A call that ran into the wait limit leaves it false, so the test
    // checks the elapsed time as well.
    bool isReleased() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->isReleased;
    }
    // How many calls have got stuck on the mount.
    int stuckCalls() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->waiting;
    }

private:
    struct State
    {
        QByteArray path;
        std::mutex mutex;
        std::condition_variable released;
        bool isReleased = false;
        // Counts arrivals and never goes down, so an unchanged number means that no further call
        // reached the mount.
        int waiting = 0;
    };
    std::shared_ptr<State> m_state;
};

} // namespace

class FolderSearchTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each name serves a case below: accents, camel case, a hidden parent, and quotes, an asterisk
    // or leading dashes that a search tool could take for syntax.
    void initTestCase()
    {
        m_root = TestHome::path() + QStringLiteral("/search");
        for (const char *folder : {"Projects/Corvanthel Notes", "Projects/notes", "Projects/Old Notes",
                                   "Tasks/MyNotebook", "Tasks/Café Menus", ".hidden/Notes Inside", "Tasks/say \"hi\" there",
                                   "Tasks/a*b", "Tasks/--version notes"})
            makeFolder(m_root + QLatin1Char('/') + QString::fromUtf8(folder));
        // A file and a link whose names match "notes", to show that only real folders are
        // reported. Following the link would also find the folders in Projects a second time.
        touch(m_root + QStringLiteral("/Tasks/notes.txt"));
        QVERIFY(QFile::link(m_root + QStringLiteral("/Projects"), m_root + QStringLiteral("/Tasks/Notes link")));
    }

    void tokensSplitAtAnyWhiteSpace_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain") << QStringLiteral("old notes") << QStringList{QStringLiteral("old"), QStringLiteral("notes")};
        QTest::newRow("blanks around and between") << QStringLiteral("  old   notes ")
                                                   << QStringList{QStringLiteral("old"), QStringLiteral("notes")};
        // The no-break space separates words too, so "mid" and "end" come out as two tokens.
        QTest::newRow("tab, line break, no-break space") << QStringLiteral("old\tnew\nmid\u00A0end")
                                                         << QStringList{QStringLiteral("old"), QStringLiteral("new"),
                                                                        QStringLiteral("mid"), QStringLiteral("end")};
        // Blanks alone give no tokens at all, not one empty token.
        QTest::newRow("empty") << QStringLiteral("   ") << QStringList{};
    }

    void tokensSplitAtAnyWhiteSpace()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(FolderSearch::tokens(query), expected);
    }

    void searchableQueriesHaveAWordOfThreeCharacters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("searchable");
        QTest::newRow("two letters") << QStringLiteral("ab") << false;
        // The length counts for each word by itself: four letters in two words are still too
        // short.
        QTest::newRow("two short words") << QStringLiteral("ab cd") << false;
        QTest::newRow("short then long") << QStringLiteral("ab cde") << true;
        // Each e is followed by a combining accent: four code points, but two characters as seen,
        // so too short. The next row has five code points and three characters, which is enough.
        QTest::newRow("accents counted as seen") << QStringLiteral("e\u0301e\u0301") << false;
        QTest::newRow("three with accents") << QStringLiteral("e\u0301te\u0301") << true;
    }

    void searchableQueriesHaveAWordOfThreeCharacters()
    {
        QFETCH(QString, query);
        QFETCH(bool, searchable);
        QCOMPARE(FolderSearch::isSearchableQuery(query), searchable);
    }

    void everyTokenMustBeginAWord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        // The tokens may be beginnings only: "pro" begins Project and "fil" begins Files, while
        // Old needs no token of its own.
        QTest::newRow("two words") << QStringLiteral("Old Project Files") << QStringLiteral("pro fil") << true;
        QTest::newRow("inside a word") << QStringLiteral("Old Project Files") << QStringLiteral("roj") << false;
        QTest::newRow("one token missing") << QStringLiteral("Old Project") << QStringLiteral("pro fil") << false;
        QTest::newRow("accents ignored") << QStringLiteral("Café Menus") << QStringLiteral("cafe") << true;
        QTest::newRow("accents in the query") << QStringLiteral("Cafe Menus") << QStringLiteral("CAFÉ") << true;
        // The capital N inside MyNotebook begins a word, so "note" matches without a blank before
        // it.
        QTest::newRow("camel case") << QStringLiteral("MyNotebook") << QStringLiteral("note") << true;
        QTest::newRow("after digits and dashes") << QStringLiteral("2026-reports") << QStringLiteral("rep") << true;
        QTest::newRow("a quote taken literally") << QStringLiteral("say \"hi\" there") << QStringLiteral("\"hi\"") << true;
        QTest::newRow("an asterisk taken literally") << QStringLiteral("a*b") << QStringLiteral("a*b") << true;
        // Read as a wildcard, a*b would match axxb; this row fails if the asterisk ever gets that
        // meaning.
        QTest::newRow("an asterisk is no wildcard") << QStringLiteral("axxb") << QStringLiteral("a*b") << false;
        QTest::newRow("a backslash taken literally") << QStringLiteral("back\\slash") << QStringLiteral("back\\s") << true;
    }

    void everyTokenMustBeginAWord()
    {
        QFETCH(QString, name);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        // The query goes through the same splitting as in a real search, so the rows also cover
        // quotes and backslashes surviving it.
        QCOMPARE(FolderNameIndex::nameMatches(name, FolderSearch::tokens(query)), matches);
    }

    void ranking_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("expected");
        const QString h = QStringLiteral("/home/ann/");
        // The input is in the reverse of the expected order, so returning it unsorted fails. Case
        // and accents do not count: "OLD NÓTES" is the whole name for "old notes".
        QTest::newRow("whole name, then first word, then a later word")
            << QStringLiteral("old notes")
            << QStringList{h + QStringLiteral("x/Very Old Notes"), h + QStringLiteral("x/Old Notes 2"),
                           h + QStringLiteral("x/OLD NÓTES")}
            << QStringList{h + QStringLiteral("x/OLD NÓTES"), h + QStringLiteral("x/Old Notes 2"),
                           h + QStringLiteral("x/Very Old Notes")};
        // All four names match equally well, so the place decides: deep/er/notes comes first
        // although its path has five parts and the others have four.
        QTest::newRow("home before Library, other volumes and hidden folders")
            << QStringLiteral("notes")
            << QStringList{h + QStringLiteral("Library/notes"), QStringLiteral("/media/ann/disk/notes"),
                           h + QStringLiteral(".cache/notes"), h + QStringLiteral("deep/er/notes")}
            << QStringList{h + QStringLiteral("deep/er/notes"), h + QStringLiteral(".cache/notes"),
                           h + QStringLiteral("Library/notes"), QStringLiteral("/media/ann/disk/notes")};
        // Only what lies inside Library is ranked lower. The folder itself wins here over
        // /srv/Library, although that path is shorter.
        QTest::newRow("the Library folder itself is at home")
            << QStringLiteral("library")
            << QStringList{QStringLiteral("/srv/Library"), h + QStringLiteral("Library")}
            << QStringList{h + QStringLiteral("Library"), QStringLiteral("/srv/Library")};
        // The whole name "take" wins although it lies one level deeper. 9 comes before 10, which a
        // comparison as text would turn round, and the path given twice is returned once.
        QTest::newRow("the whole name first, then shallower, then numbers by value")
            << QStringLiteral("take")
            << QStringList{h + QStringLiteral("a/b/take"), h + QStringLiteral("a/take 10"), h + QStringLiteral("a/take 9"),
                           h + QStringLiteral("a/take 9")}
            << QStringList{h + QStringLiteral("a/b/take"), h + QStringLiteral("a/take 9"), h + QStringLiteral("a/take 10")};
    }

    void ranking()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, expected);
        QCOMPARE(FolderSearch::ranked(paths, FolderSearch::tokens(query), QStringLiteral("/home/ann/"), 10), expected);
        // With a limit of one the best hit must remain, so the list has to be cut after sorting.
        // Cutting first would return "Very Old Notes" in the first row.
        QCOMPARE(FolderSearch::ranked(paths, FolderSearch::tokens(query), QStringLiteral("/home/ann/"), 1),
                 expected.mid(0, 1));
    }

    void theWalkFindsVisibleFoldersOnly()
    {
        // Runs before the tests that add more folders named notes, which would change this exact
        // list.
        const QStringList found = QCoro::waitFor(FolderSearch::search(QStringLiteral("notes"), 10, {}, walkOptions()));
        // Missing on purpose are the folder under .hidden, the file and the link. MyNotebook does
        // not match either, as "Noteb" differs from "notes" in the fifth letter.
        QCOMPARE(found, QStringList({m_root + QStringLiteral("/Projects/notes"),
                                     m_root + QStringLiteral("/Projects/Corvanthel Notes"),
                                     m_root + QStringLiteral("/Projects/Old Notes"),
                                     m_root + QStringLiteral("/Tasks/--version notes")}));
        // "no" begins several of these names, but a query without a word of three characters gets
        // no hits.
        QVERIFY(QCoro::waitFor(FolderSearch::search(QStringLiteral("no"), 10, {}, walkOptions())).isEmpty());
    }

    void theWalkStopsAtItsTimeLimit()
    {
        // Both places in the pattern take the same number, giving "level 7/notes 7" and so on:
        // enough folders that a walk without time cannot see them all.
        for (int i = 0; i < 300; ++i)
            makeFolder(m_root + QStringLiteral("/wide/level %1/notes %1").arg(i));
        QElapsedTimer timer;
        timer.start();
        const QStringList partial =
            QCoro::waitFor(FolderSearch::search(QStringLiteral("notes"), 1000, {}, walkOptions(), 0));
        // The last argument of the search above is its time limit, here zero; the answer must
        // still come, with whatever was found.
        QVERIFY(timer.elapsed() < TestWaits::limit);
        const QStringList full = QCoro::waitFor(FolderSearch::search(QStringLiteral("notes"), 1000, {}, walkOptions()));
        // The limit of 1000 hits is well above the 304 matches, so a shorter partial list can come
        // only from the time limit.
        QVERIFY(full.size() > 300);
        QVERIFY(partial.size() < full.size());
    }

    void aCancelledSearchReturnsNothing()
    {
        // The flag is shared with the search, so it can be raised after the search has been
        // started.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto task = FolderSearch::search(QStringLiteral("notes"), 10, cancel, walkOptions());
        // Raised before the wait below. The tree has matches, so an empty answer shows that the
        // flag was heeded.
        cancel->store(true);
        QVERIFY(QCoro::waitFor(std::move(task)).isEmpty());
    }

    void aSearchAnswersAtItsLimitWhateverAWalkIsStuckIn()
    {
        // The folder inside the mount matches the query as well; it must not turn up among the
        // hits while the mount hangs.
        const QString dead = m_root + QStringLiteral("/dead mount");
        makeFolder(dead + QStringLiteral("/Old Notes"));
        DeadMount mount(dead);
        FolderNameIndex::Options options = walkOptions();
        // The mount is a starting folder of its own and also lies below the second one, so the
        // walk can meet it both ways.
        options.roots = {dead, m_root}; // a volume mounted inside the home folder, as often
        // Each search in turn: a stuck walk neither holds up its own answer nor later searches.
        for (int search = 0; search < 3; ++search) {
            QElapsedTimer timer;
            timer.start();
            const QStringList found =
                QCoro::waitFor(FolderSearch::search(QStringLiteral("old notes"), 10, {}, options, 1000));
            // A stuck open lasts until the wait limit, so an answer before that did not wait for
            // it.
            QVERIFY2(timer.elapsed() < TestWaits::limit, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(!mount.isReleased());
            QCOMPARE(found, QStringList({m_root + QStringLiteral("/Projects/Old Notes")}));
        }
        // Once a walk there is long overdue, later searches leave the mount alone
        // rather than leaving one more thread stuck on it each time.
        const int stuck = mount.stuckCalls();
        // Well beyond the 1000 ms each search was given, so that the walks left on the mount count
        // as overdue.
        QTest::qWait(2500);
        QCOMPARE(QCoro::waitFor(FolderSearch::search(QStringLiteral("old notes"), 10, {}, options, 1000)),
                 QStringList({m_root + QStringLiteral("/Projects/Old Notes")}));
        QCOMPARE(mount.stuckCalls(), stuck);
        // Lets the stuck threads go on. The folder is then removed, because its "Old Notes" would
        // be a second hit in the tests that follow.
        mount.release();
        QVERIFY(QDir(dead).removeRecursively());
    }

    void aStartingFolderReachedThroughALinkIsWalked()
    {
        // The link lies beside the tree, not in it, so walks from the tree's root do not meet it.
        const QString link = TestHome::path() + QStringLiteral("/home through a link");
        QVERIFY(QFile::link(m_root, link));
        FolderNameIndex::Options options = walkOptions();
        // Links met on the way are not reported, but a starting folder that is a link has to be
        // followed. The hit keeps the path through the link instead of the resolved one.
        options.roots = {link};
        QCOMPARE(QCoro::waitFor(FolderSearch::search(QStringLiteral("old notes"), 10, {}, options)),
                 QStringList({link + QStringLiteral("/Projects/Old Notes")}));
    }

    void plocateAnswersWhenItHasADatabase()
    {
        const QString updatedb = QStandardPaths::findExecutable(QStringLiteral("updatedb"));
        QVERIFY2(!updatedb.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("plocate")).isEmpty(),
                 "plocate is installed by scripts/bootstrap");
        const QString database = TestHome::path() + QStringLiteral("/plocate.db");
        // The database covers this tree alone, and "-l 0" drops the demand that plocate check what
        // the user may see, so the test needs no special rights.
        QCOMPARE(QProcess::execute(updatedb, {QStringLiteral("-U"), m_root, QStringLiteral("-o"), database,
                                              QStringLiteral("-l"), QStringLiteral("0")}),
                 0);
        FolderNameIndex::Options options;
        options.plocateDatabase = database;
        options.roots = {TestHome::path() + QStringLiteral("/nowhere")}; // the walk would find nothing

        // With no folder to walk, a hit can come only from the database.
        QCOMPARE(QCoro::waitFor(FolderSearch::search(QStringLiteral("old notes"), 10, {}, options)),
                 QStringList({m_root + QStringLiteral("/Projects/Old Notes")}));
        // An option-like word is a pattern, not an option of plocate.
        QCOMPARE(QCoro::waitFor(FolderSearch::search(QStringLiteral("--version"), 10, {}, options)),
                 QStringList({m_root + QStringLiteral("/Tasks/--version notes")}));
        // plocate itself reads an asterisk as a wildcard, so the word has to reach it in a form
        // that is taken literally.
        QCOMPARE(QCoro::waitFor(FolderSearch::search(QStringLiteral("a*b"), 10, {}, options)),
                 QStringList({m_root + QStringLiteral("/Tasks/a*b")}));
        // Files and links are not folders.
        const QStringList notes = QCoro::waitFor(FolderSearch::search(QStringLiteral("notes"), 10, {}, options));
        // The database lists files and links along with folders, so the search has to sort them
        // out after plocate has answered.
        QVERIFY(!notes.contains(m_root + QStringLiteral("/Tasks/notes.txt")));
        QVERIFY(!notes.contains(m_root + QStringLiteral("/Tasks/Notes link")));
        // There are far more than ten matches by now, but the whole name ranks first and so stays
        // within the limit.
        QVERIFY(notes.contains(m_root + QStringLiteral("/Projects/notes")));

        // No hits is an answer: the walk, which would find the newer folder, is not started.
        makeFolder(m_root + QStringLiteral("/Tasks/Zebra Crossing"));
        // The walk now has a real starting folder. The database was written before the new folder
        // was made, so an empty answer can only be plocate's.
        options.roots = {m_root};
        QVERIFY(QCoro::waitFor(FolderSearch::search(QStringLiteral("zebra"), 10, {}, options)).isEmpty());
    }

    void plocateAnswersAnOrdinaryUser()
    {
        if (::getuid() != 0)
            QSKIP("a database with the system's permissions is made by root, as in CI");
        QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/corvanthel-plocate-XXXXXX"));
        const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // QTemporaryDir makes a folder for its owner alone; the other user must be able to enter
        // it and run the program in it.
        QVERIFY(QFile::setPermissions(shared.path(), readable));
        const QString tree = shared.path() + QStringLiteral("/tree");
        makeFolder(tree + QStringLiteral("/Ordinary Notes"));
        makeFolder(tree + QStringLiteral("/Other"));
        const QString database = shared.path() + QStringLiteral("/plocate.db");
        // Without "-l 0" this time, so that the database gets its usual group and permissions.
        QCOMPARE(QProcess::execute(QStringLiteral("updatedb"),
                                   {QStringLiteral("-U"), tree, QStringLiteral("-o"), database}),
                 0);
        // As on every Debian system: only root and plocate's group may read the database.
        const QFileInfo info(database);
        // These two checks secure the premise: if others could read the database, the probe's
        // success would prove nothing.
        QCOMPARE(info.group(), QStringLiteral("plocate"));
        QVERIFY(!(info.permissions() & QFileDevice::ReadOther));

        // A copy beside the database, which the ordinary user can reach wherever the build lies,
        // with the build's library it loads beside itself.
        const QString program = shared.path() + QStringLiteral("/folder_search_probe");
        // QFile::copy keeps the permissions, so the copy can still be executed.
        QVERIFY(QFile::copy(QStringLiteral(FOLDER_SEARCH_PROBE), program));
        QVERIFY(QFile::copy(QStringLiteral(FOLDER_SEARCH_PROBE_LIBRARY),
                            shared.path() + QStringLiteral("/" FOLDER_SEARCH_PROBE_LIBRARY_NAME)));
        QProcess probe;
        // Clearing the supplementary groups matters as much as the new ids: a group left over from
        // root could open the database by itself.
        probe.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                     program, database, QStringLiteral("ordinary notes")});
        QVERIFY(probe.waitForFinished(60000));
        // The probe also exits with 0 when it finds nothing, so only the comparison below shows
        // that plocate answered.
        QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({tree + QStringLiteral("/Ordinary Notes")}));
    }

private:
    // Options for a search by the walk alone, from the root of the test tree.
    FolderNameIndex::Options walkOptions() const
    {
        FolderNameIndex::Options options;
        options.roots = {m_root};
        // A dash in place of the program's name keeps plocate out, so a database on the machine
        // cannot change the result.
        options.plocateProgram = QStringLiteral("-");
        return options;
    }

    // Set in initTestCase, without a slash at the end; the paths built from it add their own.
    QString m_root;
};

// The class is defined in a source file, so its generated moc code has to be included after it.
CORVANTHEL_TEST_MAIN_CORE(FolderSearchTest)
#include "tst_folder_search.moc"
