/*
 * Tests the small platform helpers one by one: paths, settings, stored paths, name ordering,
 * parallel work, HTTP dates, formatting, the serial queue and the suspend-counting clock. The
 * slots share one process and one test home, so each test that writes settings uses domain names
 * of its own, and the one that writes user-dirs.dirs removes it again. A slot ending in _data
 * fills a table, and the slot with the same name without that ending runs once for each row. Tests
 * of threaded code keep the data their jobs refer to in an outer scope, so that it outlives the
 * queue or object under test.
 */
#include "TestHome.h"

#include "platform/AppError.h"
#include "platform/AppPaths.h"
#include "platform/Collation.h"
#include "platform/ContinuousClock.h"
#include "platform/Formatting.h"
#include "platform/HttpDate.h"
#include "platform/ParallelParts.h"
#include "platform/NativePath.h"
#include "platform/SerialQueue.h"
#include "platform/StoredPath.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <random>
#include <thread>

class PlatformTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pathsFollowTheXdgVariables()
    {
        QCOMPARE(AppPaths::applicationSupport(), TestHome::path() + QStringLiteral("/.local/share/Corvanthel"));
        QCOMPARE(AppPaths::logsDirectory(), TestHome::path() + QStringLiteral("/.local/state/Corvanthel"));
        QCOMPARE(AppPaths::caches(), TestHome::path() + QStringLiteral("/.cache/com.corvanthel.Corvanthel"));
        QCOMPARE(AppPaths::downloads(), TestHome::path() + QStringLiteral("/Downloads"));

        // The file appears after downloads() has already answered once, so the new answer below
        // also shows that the first one wasn't kept.
        QFile dirs(AppPaths::configHome() + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n");
        dirs.close();
        QCOMPARE(AppPaths::downloads(), TestHome::path() + QStringLiteral("/Fetched"));
        QCOMPARE(AppPaths::desktop(), QStringLiteral("/srv/desk"));
        // The file has no entry for documents, so the folder of that name in the home is used,
        // while $HOME in an entry is expanded and an absolute path is taken as it stands.
        QCOMPARE(AppPaths::documents(), TestHome::path() + QStringLiteral("/Documents"));
        // Left in place, the file would redirect downloads and desktop for the tests that run
        // after this one.
        dirs.remove();
    }

    void defaultsReadRegisteredValuesAndNotifyOnChangeOnly()
    {
        UserDefaults defaults(QStringLiteral("test.defaults"));
        QCOMPARE(defaults.filePath(), AppPaths::configHome() + QStringLiteral("/test.defaults.conf"));
        defaults.registerDefaults({{QStringLiteral("delay"), 500}});
        QCOMPARE(defaults.intValue(QStringLiteral("delay"), 0), 500);
        // A registered default counts for hasValue and for reading, but not as something the user
        // has set.
        QVERIFY(!defaults.containsUserValue(QStringLiteral("delay")));
        QVERIFY(defaults.hasValue(QStringLiteral("delay")));

        QSignalSpy spy(&defaults, &UserDefaults::changed);
        defaults.setValue(QStringLiteral("flag"), true);
        // Setting the value it already has must not notify, so the count stays at 1.
        defaults.setValue(QStringLiteral("flag"), true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("flag"));
        defaults.setValue(QStringLiteral("delay"), 250);
        QCOMPARE(defaults.intValue(QStringLiteral("delay"), 0), 250);
        defaults.remove(QStringLiteral("delay"));
        QCOMPARE(defaults.intValue(QStringLiteral("delay"), 0), 500);
        // One notification for flag, one for setting delay to 250 and one for removing it, which
        // brings back the registered 500.
        QCOMPARE(spy.count(), 3);

        // What was written is read back, typed, by another instance and as a foreign domain.
        defaults.setValue(QStringLiteral("ratio"), 0.25);
        UserDefaults again(QStringLiteral("test.defaults"));
        QCOMPARE(again.boolValue(QStringLiteral("flag"), false), true);
        QCOMPARE(again.doubleValue(QStringLiteral("ratio"), 0), 0.25);
        // Registered defaults belong to the instance: this one registered none and delay was
        // removed, so the caller's fallback of 7 comes back.
        QCOMPARE(again.intValue(QStringLiteral("delay"), 7), 7);
        const QVariantMap domain = UserDefaults::persistentDomain(QStringLiteral("test.defaults"));
        QCOMPARE(domain.keys(), QStringList({QStringLiteral("flag"), QStringLiteral("ratio")}));
        QVERIFY(UserDefaults::persistentDomain(QStringLiteral("no.such.domain")).isEmpty());
        // Asking about an unknown domain must not leave an empty file behind.
        QVERIFY(!QFile::exists(UserDefaults::domainFilePath(QStringLiteral("no.such.domain"))));
    }

    // A change is read back at once; the file follows shortly, written by
    // another thread, and whatever is still pending when the object goes.
    void changesReachTheFileWithoutAnExplicitSync()
    {
        const QString domain = QStringLiteral("test.writes");
        const QString path = UserDefaults::domainFilePath(domain);
        const auto onDisk = [&path](const QString &key) {
            return QSettings(path, QSettings::IniFormat).value(key);
        };
        // Looks at the bytes of the file itself, because QSettings objects for one path share a
        // cache within the process and could show a value that isn't written yet.
        const auto fileHolds = [&path](const QByteArray &text) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
        };
        {
            UserDefaults defaults(domain);
            defaults.setValue(QStringLiteral("written"), QStringLiteral("soon"));
            QCOMPARE(defaults.stringValue(QStringLiteral("written")), QStringLiteral("soon"));
            QTRY_VERIFY(fileHolds("written=soon"));
            QVERIFY(!defaults.isWritePending());

            // From another thread too.
            std::thread([&defaults] { defaults.setValue(QStringLiteral("elsewhere"), 7); }).join();
            QTRY_VERIFY(fileHolds("elsewhere=7"));

            // These two changes come right before the object goes, so the destructor has to write
            // them.
            defaults.setValue(QStringLiteral("atTheEnd"), true);
            defaults.remove(QStringLiteral("written"));
        }
        // Checked without waiting: once the destructor has returned, the file must already be
        // complete.
        QVERIFY(fileHolds("atTheEnd=true"));
        QVERIFY(!fileHolds("written="));
        QCOMPARE(onDisk(QStringLiteral("elsewhere")).toInt(), 7);
    }

    // A path is stored with its exact bytes, read back by the next start (here a
    // fresh reader of a copy of the file: this process's own reader caches what it wrote),
    // and a path of valid UTF-8 stays text, as earlier runs stored every path.
    void storedPathsKeepTheirBytes()
    {
        // A lone 0xe9 is not valid UTF-8. A conversion that replaces bad bytes would turn this
        // path, the one ending in 0xe8 and the one with a real U+FFFD into the same text.
        const QString raw = NativePath::decode("/srv/caf\xe9");
        const QString otherByte = NativePath::decode("/srv/caf\xe8");
        const QString lookAlike = QStringLiteral("/srv/caf\uFFFD");
        const QString text = QStringLiteral("/srv/café");
        {
            UserDefaults defaults(QStringLiteral("test.paths"));
            QSignalSpy changes(&defaults, &UserDefaults::changed);
            StoredPath::write(defaults, QStringLiteral("raw"), otherByte);
            StoredPath::write(defaults, QStringLiteral("raw"), raw);
            StoredPath::write(defaults, QStringLiteral("lookAlike"), raw);
            StoredPath::write(defaults, QStringLiteral("lookAlike"), lookAlike);
            StoredPath::write(defaults, QStringLiteral("text"), text);
            // Five writes must give five changes. Were the paths compared after bad bytes became
            // U+FFFD, writing raw over otherByte or lookAlike over raw would look like no change,
            // and the old path would stay.
            QCOMPARE(changes.count(), 5);
            QCOMPARE(StoredPath::read(defaults, QStringLiteral("raw")), raw);
            defaults.flush();
        }
        const QString copy = QStringLiteral("test.paths-next-start");
        QVERIFY(QFile::copy(UserDefaults::domainFilePath(QStringLiteral("test.paths")), UserDefaults::domainFilePath(copy)));
        UserDefaults next(copy);
        QCOMPARE(StoredPath::read(next, QStringLiteral("raw")), raw);
        QCOMPARE(StoredPath::read(next, QStringLiteral("lookAlike")), lookAlike);
        QCOMPARE(StoredPath::read(next, QStringLiteral("text")), text);
        // A path of valid UTF-8 can also be read as a plain string, without going through
        // StoredPath.
        QCOMPARE(next.stringValue(QStringLiteral("text")), text);
        QVERIFY(StoredPath::read(next, QStringLiteral("missing")).isEmpty());
    }

    // The text "wide" is no number, so the typed readers must return the caller's fallback, 0.5 or
    // 9, and not the 0 that a failed QVariant conversion gives.
    void badlyTypedValuesFallBack()
    {
        UserDefaults defaults(QStringLiteral("test.typed"));
        defaults.setValue(QStringLiteral("ratio"), QStringLiteral("wide"));
        QCOMPARE(defaults.doubleValue(QStringLiteral("ratio"), 0.5), 0.5);
        QCOMPARE(defaults.boolValue(QStringLiteral("ratio"), true), true);
        QCOMPARE(defaults.intValue(QStringLiteral("ratio"), 9), 9);
    }

    void namesCompareNaturallyEvenUnderTheCLocale()
    {
        // Digits compare by value, so 9 comes before 10; character by character, "file10" would
        // come first, since 1 sorts before 9.
        QVERIFY(Collation::localizedStandardCompare(QStringLiteral("file9"), QStringLiteral("file10")) < 0);
        // In plain byte order, as the C locale has it, the capital B would come before the small
        // a.
        QVERIFY(Collation::localizedStandardCompare(QStringLiteral("apple"), QStringLiteral("Banana")) < 0);
        QVERIFY(Collation::localizedStandardCompare(QStringLiteral("Docker"), QStringLiteral("Documents")) < 0);
        QVERIFY(Collation::localizedCaseInsensitiveCompare(QStringLiteral("ABC"), QStringLiteral("abd")) < 0);
        // Names that differ in case alone must give exactly 0, with no tie-break.
        QCOMPARE(Collation::localizedCaseInsensitiveCompare(QStringLiteral("Same"), QStringLiteral("same")), 0);
    }

    void everyPartRunsOnceBeforeTheCallerGoesOn()
    {
        // Parts of uneven length, so that helpers and the caller overlap and
        // some helpers start after all the work is taken.
        std::vector<std::atomic<int>> runs(500);
        // run() must not return while a part is still going, since the parts write to a local
        // vector that is read right after. A count of exactly 1 rules out both a part left out and
        // a part taken twice.
        ParallelParts::run(int(runs.size()), [&runs](int part) {
            if (part % 50 == 0)
                QThread::msleep(2);
            ++runs[size_t(part)];
        });
        for (const std::atomic<int> &count : runs)
            QCOMPARE(count.load(), 1);

        std::vector<std::atomic<int>> queued(300);
        {
            // Declared inside its own block so that the queue is gone before the counters its jobs
            // write to.
            ParallelParts::Queue queue;
            for (size_t i = 0; i < queued.size(); ++i) {
                queue.add([&queued, i] {
                    if (i % 40 == 0)
                        QThread::msleep(2);
                    ++queued[i];
                });
                // At this point jobs 0 to 100 have been added, so finish() must have run those
                // 101; the other 199 follow on the same queue.
                if (i == 100) {
                    queue.finish(); // finishing early leaves the queue usable
                    for (size_t k = 0; k <= 100; ++k)
                        QCOMPARE(queued[k].load(), 1);
                }
            }
            queue.finish();
            for (const std::atomic<int> &count : queued)
                QCOMPARE(count.load(), 1);
        }
    }

    void rankingAgreesWithTheCollator_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("grouped");
        QTest::addColumn<bool>("fewKeys");
        QTest::newRow("natural") << int(Collation::NameOrder::standard) << false << false;
        QTest::newRow("case-insensitive, in two groups") << int(Collation::NameOrder::caseInsensitive) << true << false;
        // Long runs of equal names, which the parts' merge must not split.
        QTest::newRow("few names, each many times") << int(Collation::NameOrder::standard) << false << true;
    }

    void rankingAgreesWithTheCollator()
    {
        QFETCH(int, order);
        QFETCH(bool, grouped);
        QFETCH(bool, fewKeys);
        const auto nameOrder = Collation::NameOrder(order);
        const QCollator &collator = nameOrder == Collation::NameOrder::standard ? Collation::standardCollator()
                                                                                : Collation::caseInsensitiveCollator();
        // Case and accent variants, numbers with and without leading zeros,
        // punctuation, a stray byte as NativePath keeps it, and long shared
        // beginnings, so that keys differ early, late or not at all. Enough
        // names to be ranked in parallel parts and merged.
        const QStringList pieces = fewKeys
            ? QStringList{"a", "A"}
            : QStringList{"a", "A", "\u00e9", "E", "e", "1", "01", "10", "9", " ", "-", "_", ".",
                          "Report ", "report ", "\u00dcbersicht", "z", QString(QChar(0xDC80)), "\u4e2d"};
        QList<QString> names;
        // A fixed seed, and a remainder in place of a standard distribution, whose results may
        // differ between libraries, give the same names on every run, so a failure can be
        // repeated.
        std::mt19937 random(7);
        for (int i = 0; i < 9000; ++i) {
            // Two names in three get the long shared beginning, so their keys differ late.
            QString name = i % 3 ? QStringLiteral("Quarterly report of the year ") : QString();
            // One to five pieces. With the two pieces of the fewKeys row that makes at most 2 + 4
            // + 8 + 16 + 32 = 62 endings, or 124 names with and without the beginning, so the 9000
            // entries repeat each name about 70 times or more on average.
            const int length = 1 + int(random() % 5);
            for (int k = 0; k < length; ++k)
                name += pieces[qsizetype(random() % pieces.size())];
            names.append(name);
        }
        // Names of even length form group 0 and those of odd length group 1, a split that has
        // nothing to do with their collation order.
        const auto groupOf = [&names](int i) { return names[i].size() % 2; };
        // An empty function as the last argument asks for a ranking without groups.
        const Collation::Ranking ranking = Collation::rank(
            int(names.size()), [&names](int i) { return QStringView(names[i]); }, nameOrder,
            grouped ? std::function<int(int)>(groupOf) : std::function<int(int)>());

        QCOMPARE(ranking.order.size(), size_t(names.size()));
        // The order has as many entries as there are names, so if no position turns up twice, none
        // is missing either.
        std::vector<int> seen(size_t(names.size()), 0);
        for (size_t place = 0; place < ranking.order.size(); ++place) {
            const int position = ranking.order[place];
            QVERIFY(position >= 0 && position < names.size());
            QCOMPARE(++seen[size_t(position)], 1);
            if (place == 0) {
                QCOMPARE(ranking.rank[size_t(position)], 0);
                continue;
            }
            const int previous = ranking.order[place - 1];
            // Groups come before names: going from group 0 to 1 gives -1, which is in order
            // whatever the names are, while going from 1 back to 0 gives 1 and fails the check
            // below.
            const int groups = grouped ? groupOf(previous) - groupOf(position) : 0;
            const int comparison = groups != 0 ? groups : collator.compare(names[previous], names[position]);
            QVERIFY2(comparison <= 0, qPrintable(names[previous] + QStringLiteral(" | ") + names[position]));
            if (comparison == 0) {
                QVERIFY(previous < position); // equal names keep their order
                QCOMPARE(ranking.rank[size_t(position)], ranking.rank[size_t(previous)]);
            } else {
                // A new name's rank is its place, not the next free number: two equal names at
                // places 0 and 1 both have rank 0, and the name after them has rank 2.
                QCOMPARE(ranking.rank[size_t(position)], int(place));
            }
        }
    }

    // The three forms of an HTTP date read as the same instant; anything
    // else, or a day or time that doesn't exist, reads as absent.
    void httpDates_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("instant"); // ISO form in UTC; empty: absent
        const QString nov1994 = QStringLiteral("1994-11-06T08:49:37Z");
        QTest::newRow("IMF-fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << nov1994;
        QTest::newRow("obsolete RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << nov1994;
        QTest::newRow("asctime, day padded with a blank") << QByteArray("Sun Nov  6 08:49:37 1994") << nov1994;
        QTest::newRow("asctime, two-digit day") << QByteArray("Wed Dec 17 23:59:59 2025") << "2025-12-17T23:59:59Z";
        QTest::newRow("RFC 850, a year of this century") << QByteArray("Thursday, 01-Jan-26 00:00:00 GMT")
                                                          << "2026-01-01T00:00:00Z";
        QTest::newRow("a leap day") << QByteArray("Sat, 29 Feb 2020 12:00:00 GMT") << "2020-02-29T12:00:00Z";
        // Second 60 is accepted and counts on into the next minute, here into the next year.
        QTest::newRow("a leap second") << QByteArray("Sat, 31 Dec 2016 23:59:60 GMT") << "2017-01-01T00:00:00Z";
        // The weekday has to be there and be spelled as its form demands, but it isn't checked
        // against the date.
        QTest::newRow("a weekday that doesn't match") << QByteArray("Mon, 06 Nov 1994 08:49:37 GMT") << nov1994;
        QTest::newRow("no leap day that year") << QByteArray("Fri, 29 Feb 2019 12:00:00 GMT") << QString();
        QTest::newRow("hour 24") << QByteArray("Sun, 06 Nov 1994 24:00:00 GMT") << QString();
        QTest::newRow("minute 60") << QByteArray("Sun, 06 Nov 1994 08:60:00 GMT") << QString();
        QTest::newRow("another zone") << QByteArray("Sun, 06 Nov 1994 08:49:37 UTC") << QString();
        QTest::newRow("an offset") << QByteArray("Sun, 06 Nov 1994 08:49:37 +0000") << QString();
        QTest::newRow("one-digit day") << QByteArray("Sun, 6 Nov 1994 08:49:37 GMT") << QString();
        QTest::newRow("month in capitals") << QByteArray("Sun, 06 NOV 1994 08:49:37 GMT") << QString();
        QTest::newRow("no weekday") << QByteArray("06 Nov 1994 08:49:37 GMT") << QString();
        QTest::newRow("trailing text") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT x") << QString();
        QTest::newRow("a short weekday in RFC 850") << QByteArray("Sun, 06-Nov-94 08:49:37 GMT") << QString();
        QTest::newRow("asctime with a zone") << QByteArray("Sun Nov  6 08:49:37 1994 GMT") << QString();
        QTest::newRow("seconds, not a date") << QByteArray("120") << QString();
        QTest::newRow("ISO") << QByteArray("1994-11-06T08:49:37Z") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    // A worker's failure carried by a QFuture reads as what was thrown,
    // never as the wrapper QtConcurrent puts around a type not its own.
    void aWorkersFailureKeepsItsTextThroughItsFuture()
    {
        QFuture<void> failing = QtConcurrent::run([] { throw AppError(QStringLiteral("The keychain could not be read."), ErrorKind::cancelled); });
        QString text;
        bool cancelled = false;
        try {
            // Waiting rethrows in this thread what the worker threw.
            failing.waitForFinished();
        } catch (...) {
            // Both functions take no argument and work on the exception being handled, so they
            // have to be called inside the catch block.
            text = currentErrorText();
            cancelled = currentErrorIsCancellation();
        }
        QCOMPARE(text, QStringLiteral("The keychain could not be read."));
        QVERIFY(cancelled);
    }

    void httpDates()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, instant);
        // Read on a day of 2026: a two-digit year up to 76 is this century's.
        const qint64 now = QDateTime::fromString(QStringLiteral("2026-12-17T00:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
        // Passing the present in keeps the two-digit years of the table from depending on the day
        // the test runs: seen from 2026, 94 is 1994 and 26 is 2026.
        const std::optional<qint64> read = HttpDate::parse(text, now);
        if (instant.isEmpty()) {
            // If a text is accepted by mistake, the failure message shows the instant it was read
            // as.
            QVERIFY2(!read, read ? qPrintable(QDateTime::fromMSecsSinceEpoch(*read, Qt::UTC).toString(Qt::ISODate)) : "");
            return;
        }
        QVERIFY(read);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(*read, Qt::UTC).toString(Qt::ISODate), instant);
    }

    // A two-digit year is the one with those digits no more than fifty years ahead.
    void httpDatesOfTwoDigitYears()
    {
        // Gives the year a text is read as when the present is 1 June of readIn, or 0 if it isn't
        // read at all, which matches none of the expected years.
        const auto yearOf = [](const char *text, int readIn) {
            const qint64 now = QDateTime(QDate(readIn, 6, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
            const std::optional<qint64> read = HttpDate::parse(QByteArrayView(text), now);
            return read ? QDateTime::fromMSecsSinceEpoch(*read, Qt::UTC).date().year() : 0;
        };
        // Seen from 2026, the year 2076 is fifty ahead and stands, while 2077 would be fifty-one
        // ahead, so 77 falls back to 1977.
        QCOMPARE(yearOf("Friday, 01-Jan-76 00:00:00 GMT", 2026), 2076);
        QCOMPARE(yearOf("Thursday, 01-Jan-77 00:00:00 GMT", 2026), 1977);
        // The century moves with the present: in 2080 the digits 10 mean 2110, thirty years ahead,
        // and not 2010.
        QCOMPARE(yearOf("Wednesday, 01-Jan-10 00:00:00 GMT", 2080), 2110);
    }

    // Units go up in steps of 1000. Kilobytes are shown whole, megabytes with up to one decimal
    // and gigabytes with up to two, and trailing zeros are dropped, so 1234567890 gives 1.23 GB
    // and 2000000 gives 2 MB.
    void byteCounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 KB";
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(532) << "532 bytes";
        QTest::newRow("kb") << qint64(1000) << "1 KB";
        QTest::newRow("kb rounds") << qint64(1500) << "2 KB";
        // Rounding can carry into the next unit: 999.999 KB rounds to 1000 KB, which must be shown
        // as 1 MB.
        QTest::newRow("kb to mb") << qint64(999999) << "1 MB";
        QTest::newRow("mb") << qint64(1500000) << "1.5 MB";
        QTest::newRow("mb whole") << qint64(2000000) << "2 MB";
        QTest::newRow("gb") << qint64(1234567890) << "1.23 GB";
        QTest::newRow("tb") << qint64(5000000000000) << "5 TB";
    }
    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Formatting::byteCount(bytes), text);
    }

    void referenceDatesRoundTrip()
    {
        QCOMPARE(Formatting::toReferenceSeconds(Formatting::referenceEpochMsecs), 0.0);
        QCOMPARE(Formatting::toReferenceSeconds(Formatting::referenceEpochMsecs + 1500), 1.5);
        // The .25 is exact in binary, so 86400.25 seconds must give exactly 86400250 milliseconds.
        QCOMPARE(Formatting::fromReferenceSeconds(86400.25), Formatting::referenceEpochMsecs + 86400250);
        const QString text = Formatting::mediumDateShortTime(QDateTime(QDate(2026, 3, 5), QTime(9, 41)));
        // The date and the time are looked for separately, which leaves open what the locale puts
        // between and after them.
        QVERIFY2(text.contains(QStringLiteral("Mar 5, 2026")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("9:41")), qPrintable(text));
    }

    void serialQueueRunsInOrder()
    {
        QList<int> seen;
        {
            SerialQueue queue("test.queue");
            for (int i = 0; i < 100; ++i)
                queue.async([&seen, i] { seen.append(i); });
            // sync() returns after its own job has run, and that job waits behind the 100 queued
            // before it. So this thread can read the list without a lock and must find 101
            // entries.
            queue.sync([&seen] { seen.append(-1); });
            QCOMPARE(seen.size(), 101);
            // Nothing waits for this job before the block ends, so it is left to the queue's
            // destructor.
            queue.async([&seen] { seen.append(100); });
        }
        QCOMPARE(seen.size(), 102); // the destructor ran what was queued
        QCOMPARE(seen.at(100), -1);
        QCOMPARE(seen.last(), 100);
    }

    // A wait on the clock that counts suspends ends, and not before its time
    // on that clock; a wait of nothing ends too.
    void continuousWaitsEndAfterTheirTime()
    {
        const qint64 start = ContinuousClock::now();
        QCoro::waitFor(ContinuousClock::sleep(40));
        // sleep() takes milliseconds and now() counts nanoseconds, so 40 ms are 40'000'000. There
        // is no upper limit, since a busy machine may wake the waiter late.
        QVERIFY(ContinuousClock::now() - start >= 40'000'000);
        QCoro::waitFor(ContinuousClock::sleep(0));
    }
};

CORVANTHEL_TEST_MAIN_CORE(PlatformTest)
#include "tst_platform.moc"
