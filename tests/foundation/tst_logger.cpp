/*
 * Drives the logger against temporary folders and compares the exact text and files it leaves. The
 * formatting tests call formatLine directly with a fixed time. The others build an AppLogger on a
 * folder prepared with files of chosen ages, and check which are rotated, kept or deleted. A
 * logger must be flushed or destroyed before its file is read, so the tests either call flush or
 * end an inner block first.
 */
#include "TestHome.h"

#include "platform/AppLogger.h"

#include "BuildInfo.h"

#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Leaves the file with the given modification time, which is how a test makes a log look days old.
// A failed QVERIFY in here returns from this helper only; the calling test runs on, though it is
// marked as failed.
void writeFile(const QString &path, const QByteArray &content, const QDateTime &modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closed before the time is set, since buffered bytes written later would renew it. The second
    // open uses ReadWrite because WriteOnly would empty the file again.
    file.close();
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// A missing file and an empty one both give an empty array, so a test that expects no content also
// has to check that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Drops the empty text after the last newline, so the size of the list is the number of lines that
// are not empty.
QStringList lines(const QString &path)
{
    return QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class LoggerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineFormat_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debug") << int(AppLogger::Level::Debug)
                               << "[2026-03-05 09:41:07.254] [DEBUG] [Pane.cpp:42] hello\n";
        QTest::newRow("info") << int(AppLogger::Level::Info) << "[2026-03-05 09:41:07.254] [INFO] [Pane.cpp:42] hello\n";
        QTest::newRow("warn") << int(AppLogger::Level::Warning) << "[2026-03-05 09:41:07.254] [WARN] [Pane.cpp:42] hello\n";
        QTest::newRow("error") << int(AppLogger::Level::Error)
                               << "[2026-03-05 09:41:07.254] [ERROR] [Pane.cpp:42] hello\n";
    }
    void lineFormat()
    {
        QFETCH(int, level);
        QFETCH(QString, expected);
        // The single digits of the month, day, hour and second show the zero padding: 3 becomes 03
        // and 7 becomes 07. Of the source path only the last part, Pane.cpp, may appear.
        const QDateTime time(QDate(2026, 3, 5), QTime(9, 41, 7, 254));
        QCOMPARE(AppLogger::formatLine(time, AppLogger::Level(level), "/src/views/Pane.cpp", 42, QStringLiteral("hello")),
                 expected);
    }

    // Outside text (a file name, a server's answer) cannot start a line of its
    // own, and every escaped form reads back to exactly one original.
    void controlCharactersAreEscaped_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << QStringLiteral("Moved to trash: /a/ü b.txt") << QStringLiteral("Moved to trash: /a/ü b.txt");
        // The newline comes out as a backslash and an n, so the made-up time stamp stays in the
        // middle of the real line.
        QTest::newRow("forged line") << QStringLiteral("Moved to trash: /a/x\n[2026-03-05 09:41:07.254] [ERROR] [Fake.cpp:1] y")
                                     << QStringLiteral("Moved to trash: /a/x\\n[2026-03-05 09:41:07.254] [ERROR] [Fake.cpp:1] y");
        QTest::newRow("return, tab, escape") << QStringLiteral("a\rb\tc\x1b[31md") << QStringLiteral("a\\rb\\tc\\x1B[31md");
        // The length 4 is given because the text holds a NUL, at which fromUtf16 would otherwise
        // stop after the first letter.
        QTest::newRow("NUL and DEL") << QString::fromUtf16(u"a\0b\x7f", 4) << QStringLiteral("a\\x00b\\x7F");
        // U+0085 would fit two hex digits but is written with four, which keeps it apart from a
        // raw byte in the \xFF form.
        QTest::newRow("C1 and line separators") << QString::fromUtf16(u"a\u0085b\u2028c\u2029")
                                                << QStringLiteral("a\\u0085b\\u2028c\\u2029");
        // The message holds one backslash before the n and the log two, while a real newline is
        // written with one. That is what keeps the two apart for a reader.
        QTest::newRow("backslash doubled") << QStringLiteral("C:\\n is not a newline") << QStringLiteral("C:\\\\n is not a newline");
        // The bytes FF and FE of a name that is not UTF-8 arrive as the lone surrogates U+DCFF and
        // U+DCFE, and are written as the bytes they stand for.
        QTest::newRow("raw name byte") << QString::fromUtf16(u"/a/\xDCFF\xDCFEreport.txt")
                                       << QStringLiteral("/a/\\xFF\\xFEreport.txt");
    }
    void controlCharactersAreEscaped()
    {
        QFETCH(QString, message);
        QFETCH(QString, written);
        const QDateTime time(QDate(2026, 3, 5), QTime(9, 41, 7, 254));
        QCOMPARE(AppLogger::formatLine(time, AppLogger::Level::Info, "/src/Pane.cpp", 7, message),
                 QStringLiteral("[2026-03-05 09:41:07.254] [INFO] [Pane.cpp:7] ") + written + QLatin1Char('\n'));

        // Through a real logger, too: one call, one line in the file.
        QTemporaryDir dir;
        AppLogger logger(dir.path());
        logger.log(AppLogger::Level::Info, message, __FILE__, __LINE__);
        logger.flush();
        const QStringList got = QString::fromUtf8(readFile(logger.filePath())).split(QLatin1Char('\n'));
        QCOMPARE(got.size(), 2); // the line and the empty text after its newline
        // Only the end is compared, since the time and line number in front differ from run to
        // run.
        QVERIFY2(got.first().endsWith(QStringLiteral("] ") + written), qPrintable(got.first()));
    }

    void settingValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("true") << QVariant(true) << "true";
        QTest::newRow("false") << QVariant(false) << "false";
        QTest::newRow("int") << QVariant(42) << "42";
        QTest::newRow("half") << QVariant(0.5) << "0.5";
        // A whole double keeps its ".0", so it can be told from the int 1.
        QTest::newRow("one") << QVariant(1.0) << "1.0";
        QTest::newRow("third") << QVariant(1.0 / 3.0) << "0.3333333333333333";
        QTest::newRow("text") << QVariant(QStringLiteral("dualPane")) << "dualPane";
    }
    void settingValues()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(AppLogger::settingValueText(value), text);
    }

    void bannerAndMessagesReachANewPrivateFile()
    {
        QTemporaryDir dir;
        // Neither of the two folder levels exists yet, so the logger has to create both.
        const QString logs = dir.path() + QStringLiteral("/state/Corvanthel");
        AppLogger logger(logs);
        logger.logStartup();
        logger.errorWithCause(QStringLiteral("disk full"), QStringLiteral("Failed to write folder size cache"), __FILE__,
                              __LINE__);
        // With no context text the cause stands alone, without a leading ": ".
        logger.errorWithCause(QStringLiteral("disk full"), QString(), __FILE__, __LINE__);
        logger.logSettingChange(QStringLiteral("showHiddenFiles"), true);
        logger.flush();

        const QStringList got = lines(logger.filePath());
        QCOMPARE(logger.filePath(), logs + QStringLiteral("/corvanthel.log"));
        // Four lines from logStartup, two errors and one setting change.
        QCOMPARE(got.size(), 7);
        // The expected end is built from the line's own text after its last colon. The line number
        // in AppLogger.cpp can therefore change freely, while the level and the file name must
        // match.
        QVERIFY(got[0].endsWith(QStringLiteral("] [INFO] [AppLogger.cpp:") + got[0].section(QLatin1Char(':'), -1)));
        QVERIFY(got[0].endsWith(QStringLiteral("] === Application Started ===")));
        QVERIFY(got[1].endsWith(QStringLiteral("] Version: ") + QLatin1String(BuildInfo::shortVersion) + QStringLiteral(" (")
                                + QLatin1String(BuildInfo::buildVersion) + QLatin1Char(')')));
        QVERIFY(got[2].endsWith(QStringLiteral("] OS: ") + QSysInfo::prettyProductName() + QStringLiteral(", kernel ")
                                + QSysInfo::kernelVersion()));
        QVERIFY(got[3].endsWith(QStringLiteral("] Log file: ") + logger.filePath()));
        QVERIFY(got[4].contains(QStringLiteral("] [ERROR] [tst_logger.cpp:")));
        QVERIFY(got[4].endsWith(QStringLiteral("] Failed to write folder size cache: disk full")));
        QVERIFY(got[5].endsWith(QStringLiteral("] disk full")));
        QVERIFY(got[6].endsWith(QStringLiteral("] Setting changed: showHiddenFiles = true")));

        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(logs).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: only the owner may enter
        // the folder or read the log.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(::stat(QFile::encodeName(logger.filePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void yesterdaysFileIsRotatedAndTodaysKept()
    {
        QTemporaryDir dir;
        const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
        const QString current = dir.path() + QStringLiteral("/corvanthel.log");
        writeFile(current, "old line\n", yesterday);
        {
            // Nothing calls flush here: the line has to be in the file once the logger is
            // destroyed at the end of the block.
            AppLogger logger(dir.path());
            logger.log(AppLogger::Level::Info, QStringLiteral("new line"), __FILE__, __LINE__);
        }
        // The dated name comes from the day the file was last modified, not from the day of the
        // rotation.
        const QString dated = dir.path() + QStringLiteral("/corvanthel-") + yesterday.toString(QStringLiteral("yyyy-MM-dd"))
            + QStringLiteral(".log");
        QCOMPARE(readFile(dated), QByteArray("old line\n"));
        QCOMPARE(lines(current).size(), 1);
        QVERIFY(lines(current).first().endsWith(QStringLiteral("new line")));

        // Written today: the next launch keeps appending to it.
        {
            AppLogger logger(dir.path());
            logger.log(AppLogger::Level::Info, QStringLiteral("second launch"), __FILE__, __LINE__);
        }
        // Two lines mean the second logger appended; a rotation or a truncated file would leave
        // one.
        QCOMPARE(lines(current).size(), 2);
    }

    void rotationNeverOverwritesAnExistingDatedFile()
    {
        QTemporaryDir dir;
        const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
        const QString stem = dir.path() + QStringLiteral("/corvanthel-") + yesterday.toString(QStringLiteral("yyyy-MM-dd"));
        // The dated name is already taken, so the rotated file has to get the suffix -1 instead.
        writeFile(stem + QStringLiteral(".log"), "earlier rotation\n", yesterday);
        writeFile(dir.path() + QStringLiteral("/corvanthel.log"), "current lines\n", yesterday);
        {
            AppLogger logger(dir.path());
        }
        QCOMPARE(readFile(stem + QStringLiteral(".log")), QByteArray("earlier rotation\n"));
        QCOMPARE(readFile(stem + QStringLiteral("-1.log")), QByteArray("current lines\n"));
        // A new current file appears although nothing was logged.
        QVERIFY(QFile::exists(dir.path() + QStringLiteral("/corvanthel.log")));
    }

    void cleanUpDeletesOnlyExpiredLogFiles()
    {
        QTemporaryDir dir;
        const QDateTime now = QDateTime::currentDateTime();
        const auto path = [&](const char *name) { return dir.path() + QLatin1Char('/') + QLatin1String(name); };
        // Eight days is expired and six is not, so the limit lies between the two.
        writeFile(path("corvanthel-old.log"), "x", now.addDays(-8));
        writeFile(path("corvanthel-recent.log"), "x", now.addDays(-6));
        // Any .log file in the folder is cleaned up by age, whatever its name begins with;
        // notes.txt of the same age stays.
        writeFile(path("other.log"), "x", now.addDays(-30));
        writeFile(path("notes.txt"), "x", now.addDays(-30));
        // The current file, untouched for ten days: rotated, then expired in the same pass.
        writeFile(path("corvanthel.log"), "ancient\n", now.addDays(-10));
        {
            AppLogger logger(dir.path());
        }
        QVERIFY(!QFile::exists(path("corvanthel-old.log")));
        QVERIFY(QFile::exists(path("corvanthel-recent.log")));
        QVERIFY(!QFile::exists(path("other.log")));
        QVERIFY(QFile::exists(path("notes.txt")));
        QVERIFY(QFile::exists(path("corvanthel.log")));
        QCOMPARE(readFile(path("corvanthel.log")), QByteArray());
        // The full listing also shows that the ten-day-old file left no dated copy behind.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(left, QStringList({QStringLiteral("corvanthel-recent.log"), QStringLiteral("corvanthel.log"),
                                    QStringLiteral("notes.txt")}));
    }

    void aDeletedFileIsNotRecreated()
    {
        QTemporaryDir dir;
        AppLogger logger(dir.path());
        // The log file has to exist before it can be removed, and the flush makes sure the logger
        // has finished with it.
        logger.flush();
        QVERIFY(QFile::remove(logger.filePath()));
        logger.log(AppLogger::Level::Info, QStringLiteral("lost"), __FILE__, __LINE__);
        logger.flush();
        QVERIFY(!QFile::exists(logger.filePath()));
    }
};

CORVANTHEL_TEST_MAIN_CORE(LoggerTest)
#include "tst_logger.moc"
