/*
 * Checks how version text is normalised, compared and turned into a changelog address, and how
 * file dates are formatted and measured for a column. The version tests run on tables of text,
 * then once on the values built into the program. The date tests build on each other's subject:
 * the sample dates are checked first, then the width computed from them, then the width kept for a
 * font size. That last one shares state across calls, since a size once measured keeps its width,
 * and it changes the application font for a moment.
 */
#include "TestHome.h"

#include "models/AppInfo.h"
#include "models/FileDateFormatter.h"
#include "platform/Formatting.h"

#include <QFontMetricsF>
#include <QGuiApplication>

class AppInfoTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The rows describe one rule: split at the dots, drop empty pieces, keep the first three and
    // fill up with zeros. "1..2" gives the pieces 1 and 2 and so "1.2.0", while ".5" gives
    // "5.0.0".
    void semanticVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("semantic"); // null: none
        QTest::newRow("three parts") << "1.2.3" << "1.2.3";
        QTest::newRow("two parts") << "2.1" << "2.1.0";
        QTest::newRow("one part") << "7" << "7.0.0";
        QTest::newRow("four parts") << "1.2.3.4" << "1.2.3";
        // Pieces after the third are dropped before the digits are checked, so "beta" does no harm
        // here, whereas in "1.0.0-rc1" the third piece is "0-rc1" and the whole text is refused.
        QTest::newRow("a letter beyond the third part") << "1.2.3.beta" << "1.2.3";
        QTest::newRow("empty piece") << "1..2" << "1.2.0";
        QTest::newRow("leading dot") << ".5" << "5.0.0";
        QTest::newRow("leading zeros kept") << "01.002" << "01.002.0";
        // Digits of other scripts are accepted and kept as written, not turned into ASCII.
        QTest::newRow("other numerals") << QStringLiteral("\u0661.\u0662") << QStringLiteral("\u0661.\u0662.0");
        QTest::newRow("letter") << "1.2b" << QString();
        QTest::newRow("pre-release") << "1.0.0-rc1" << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("only dots") << "..." << QString();
        QTest::newRow("em dash") << QStringLiteral("\u2014") << QString();
        QTest::newRow("space") << "1. 2" << QString();
    }
    void semanticVersions()
    {
        QFETCH(QString, version);
        QFETCH(QString, semantic);
        const auto normalized = AppInfo::normalizedSemanticVersion(version);
        // A null text marks the rows without an answer, so the test is isNull() and not isEmpty().
        QCOMPARE(normalized.has_value(), !semantic.isNull());
        if (normalized)
            QCOMPARE(*normalized, semantic);
        // The optional is passed on as it is: no normalised version means no address.
        const auto url = AppInfo::changelogURL(normalized);
        QCOMPARE(url.has_value(), !semantic.isNull());
        if (url)
            QCOMPARE(url->fragment(), QStringLiteral("v") + semantic);
    }

    void versionComparisons_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // The value 2 lies outside the real results -1, 0 and 1, so it can stand for "not
        // comparable".
        QTest::addColumn<int>("order"); // 2: no answer
        QTest::newRow("same") << "1.2.3" << "1.2.3" << 0;
        QTest::newRow("missing parts are zero") << "1.2" << "1.2.0" << 0;
        QTest::newRow("patch") << "1.2.3" << "1.2.4" << -1;
        QTest::newRow("minor beats patch") << "1.3.0" << "1.2.9" << 1;
        QTest::newRow("by value, not text") << "1.10" << "1.9" << 1;
        QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
        // The largest unsigned 64-bit number has 20 digits and this one has more, so parts cannot
        // be compared by converting them to an integer type.
        QTest::newRow("longer than 64 bits") << "99999999999999999999999" << "1" << 1;
        QTest::newRow("fourth part ignored") << "1.2.3.9" << "1.2.3.1" << 0;
        QTest::newRow("other digits") << QStringLiteral("\u0662") << "1" << 1;
        QTest::newRow("not a version") << "1.2b" << "1.2" << 2;
        QTest::newRow("unknown version") << QStringLiteral("\u2014") << "1.0" << 2;
        // This character is a Roman numeral: Unicode counts it as a number but gives it no digit
        // value, so there is nothing to compare.
        QTest::newRow("numeral without a digit value") << QStringLiteral("\u216B") << "1" << 2;
    }
    void versionComparisons()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto forward = AppInfo::compareVersions(a, b);
        // Swapping the arguments must flip the sign, and a pair without an answer must have none
        // in either order.
        const auto backward = AppInfo::compareVersions(b, a);
        if (order == 2) {
            QVERIFY(!forward && !backward);
            return;
        }
        QCOMPARE(forward, order);
        QCOMPARE(backward, -order);
    }

    void buildValues()
    {
        QCOMPARE(AppInfo::displayName(), QStringLiteral("Corvanthel"));
        QVERIFY(!AppInfo::version().isEmpty());
        QVERIFY(!AppInfo::build().isEmpty());
        QCOMPARE(AppInfo::semanticVersion(), AppInfo::normalizedSemanticVersion(AppInfo::version()));
        // When the version cannot be normalised, the raw text is used instead.
        QCOMPARE(AppInfo::changelogVersion(), AppInfo::semanticVersion().value_or(AppInfo::version()));
        QVERIFY(AppInfo::websiteURL().isValid());
        QCOMPARE(AppInfo::websiteURL().scheme(), QStringLiteral("https"));
        // Which branch runs depends on the version the program was built with, and both tie the
        // address to the presence of a semantic version.
        if (const auto url = AppInfo::changelogURL()) {
            QCOMPARE(url->host(), AppInfo::websiteURL().host());
            QCOMPARE(url->path(), QStringLiteral("/changelog"));
            QCOMPARE(url->fragment(), QStringLiteral("v") + *AppInfo::semanticVersion());
        } else {
            QVERIFY(!AppInfo::semanticVersion());
        }
    }

    void fileDatesUseTheSharedFormat()
    {
        // Built and shown in local time, so the result does not depend on the time zone of the
        // machine. Both overloads, milliseconds and QDateTime, must agree.
        const qint64 date = QDateTime(QDate(2026, 3, 4), QTime(15, 7)).toMSecsSinceEpoch();
        QCOMPARE(FileDateFormatter::string(date), Formatting::mediumDateShortTime(date));
        QCOMPARE(FileDateFormatter::string(QDateTime::fromMSecsSinceEpoch(date)), Formatting::mediumDateShortTime(date));
    }

    void sampleDatesAreTheThirtiethsOfTheYear()
    {
        const QList<QDateTime> dates = FileDateFormatter::columnWidthSampleDates();
        // Eleven months with two times each make 22 dates.
        QCOMPARE(dates.size(), 22); // February has no 30th
        for (const QDateTime &date : dates) {
            QCOMPARE(date.date().day(), 30);
            QCOMPARE(date.time().minute(), 59);
            // 11:59 and 23:59 cover both halves of the day, so a 12-hour format is measured with
            // either of its markers.
            QVERIFY(date.time().hour() == 11 || date.time().hour() == 23);
        }
    }

    void columnWidthFitsTheWidestDate()
    {
        QFont font = QGuiApplication::font();
        font.setPointSizeF(13);
        const QList<QDateTime> dates = FileDateFormatter::columnWidthSampleDates();
        const double width = FileDateFormatter::columnWidthForDates(font, dates);
        const QFontMetricsF metrics(font);
        double widest = 0;
        for (const QDateTime &date : dates)
            widest = std::max(widest, metrics.horizontalAdvance(FileDateFormatter::string(date)));
        QVERIFY(widest > 0);
        // The width is rounded up to a whole number before the margin of 8 is added: a widest date
        // of 120.3 would give 121 + 8 = 129. An empty list leaves the margin alone.
        QCOMPARE(width, std::ceil(widest) + 8);
        QCOMPARE(width, std::floor(width));
        QCOMPARE(FileDateFormatter::columnWidthForDates(font, {}), 8.0);
    }

    // The order matters: 13 has to be measured before the font changes, and 13.5 must be a size
    // not asked for earlier.
    void columnWidthIsMeasuredOncePerSize()
    {
        const double small = FileDateFormatter::modifiedColumnWidth(13);
        const double large = FileDateFormatter::modifiedColumnWidth(26);
        QVERIFY(small > 8);
        QVERIFY(large > small);

        // Widen the application font: a size already measured keeps its width,
        // a new size is measured with the new font.
        const QFont original = QGuiApplication::font();
        QFont spaced = original;
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 6);
        QGuiApplication::setFont(spaced);
        QCOMPARE(FileDateFormatter::modifiedColumnWidth(13), small);
        // This changes the local copy only. The application font keeps its own size, so the
        // function has to apply 13.5 itself for the comparison below to hold.
        spaced.setPointSizeF(13.5);
        const double measured = FileDateFormatter::modifiedColumnWidth(13.5);
        // Restored before the checks, because a failing check returns at once and would leave the
        // wide font to later tests.
        QGuiApplication::setFont(original);
        QCOMPARE(measured, FileDateFormatter::columnWidthForDates(spaced, FileDateFormatter::columnWidthSampleDates()));
        // With 6 extra pixels a character, nine characters already add 54, so this margin shows
        // that the spacing was measured and not just the extra half point.
        QVERIFY(measured > small + 50);
    }
};

CORVANTHEL_TEST_MAIN_GUI(AppInfoTest)
#include "tst_app_info.moc"
