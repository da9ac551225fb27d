/*
 * Parses the three HTTP date forms into milliseconds since the epoch. Each form has a strict
 * left-to-right read that yields plain calendar fields or nothing, and a shared last step checks
 * their ranges and turns them into a UTC instant. Only the form with a two-digit year needs the
 * current time, to choose its century before that last step.
 */
#include "platform/HttpDate.h"

#include <QDateTime>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<const char *, 7> shortDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char *, 7> longDays{"Monday", "Tuesday", "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
constexpr std::array<const char *, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text left to right; every step either takes exactly what it
// expects or fails the whole read.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_at == m_text.size(); }

    // On a mismatch the position stays where it was, so a caller may try another text at the same
    // place; oneOf and the day padding in asctime depend on that.
    bool literal(QByteArrayView expected)
    {
        if (m_text.size() - m_at < expected.size()
            || !std::equal(expected.begin(), expected.end(), m_text.begin() + m_at))
            return false;
        m_at += expected.size();
        return true;
    }

    // Exactly count digits.
    std::optional<int> digits(qsizetype count)
    {
        // Checked up front, so the loop can't run past the end. The position moves only once all
        // the digits are read.
        if (m_text.size() - m_at < count)
            return std::nullopt;
        int value = 0;
        for (qsizetype index = 0; index < count; ++index) {
            const char c = m_text.at(m_at + index);
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        m_at += count;
        return value;
    }

    // One of the names, as written (case matters: HTTP's names are case-sensitive).
    template <std::size_t N>
    std::optional<int> oneOf(const std::array<const char *, N> &names)
    {
        // No name in a table is the start of another in it, so the first match is the only one
        // possible. The result counts from 0, and callers must test whether it is present, not its
        // value: Monday and January are both 0.
        for (std::size_t index = 0; index < N; ++index) {
            if (literal(QByteArrayView(names[index])))
                return int(index);
        }
        return std::nullopt;
    }

    // HH ":" MM ":" SS
    bool time(int &hour, int &minute, int &second)
    {
        // The outputs are written only after the whole time has been read. Ranges aren't checked
        // here: "99:99:99" passes and is refused later by instant.
        const std::optional<int> h = digits(2);
        if (!h || !literal(":"))
            return false;
        const std::optional<int> m = digits(2);
        if (!m || !literal(":"))
            return false;
        const std::optional<int> s = digits(2);
        if (!s)
            return false;
        hour = *h;
        minute = *m;
        second = *s;
        return true;
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// Numbers as read from the text, not yet known to form a real date; instant decides that.
struct Fields
{
    int year = 0;
    int month = 0; // 1 … 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The two forms that name the day, then give day, month and year apart by
// separator: "Sun, 06 Nov 1994 08:49:37 GMT" and, its year as written (two
// digits), "Sunday, 06-Nov-94 08:49:37 GMT".
template<typename Days>
std::optional<Fields> dayFirst(QByteArrayView text, const Days &days, const char *separator, int yearDigits)
{
    Reader reader(text);
    Fields fields;
    if (!reader.oneOf(days) || !reader.literal(", "))
        return std::nullopt;
    const std::optional<int> day = reader.digits(2);
    if (!day || !reader.literal(separator))
        return std::nullopt;
    const std::optional<int> month = reader.oneOf(months);
    if (!month || !reader.literal(separator))
        return std::nullopt;
    const std::optional<int> year = reader.digits(yearDigits);
    // Requiring the end here refuses a date with anything after "GMT", even a space.
    if (!year || !reader.literal(" ") || !reader.time(fields.hour, fields.minute, fields.second)
        || !reader.literal(" GMT") || !reader.atEnd())
        return std::nullopt;
    fields.year = *year;
    // The table index starts at 0, while QDate counts months from 1.
    fields.month = *month + 1;
    fields.day = *day;
    return fields;
}

std::optional<Fields> imfFixdate(QByteArrayView text)
{
    return dayFirst(text, shortDays, " ", 4);
}

// Leaves the year between 0 and 99; parse must add the century before the fields go to instant, or
// 94 would mean the year 94.
std::optional<Fields> rfc850(QByteArrayView text)
{
    return dayFirst(text, longDays, "-", 2);
}

// "Sun Nov  6 08:49:37 1994": a day below ten is padded with a space.
std::optional<Fields> asctime(QByteArrayView text)
{
    Reader reader(text);
    Fields fields;
    if (!reader.oneOf(shortDays) || !reader.literal(" "))
        return std::nullopt;
    const std::optional<int> month = reader.oneOf(months);
    if (!month || !reader.literal(" "))
        return std::nullopt;
    std::optional<int> day;
    // The separator is already taken, so a second space can only be padding and one digit follows:
    // "Nov  6" gives 6, while "Nov 16" takes the two-digit branch.
    if (reader.literal(" "))
        day = reader.digits(1);
    else
        day = reader.digits(2);
    if (!day || !reader.literal(" ") || !reader.time(fields.hour, fields.minute, fields.second)
        || !reader.literal(" "))
        return std::nullopt;
    const std::optional<int> year = reader.digits(4);
    if (!year || !reader.atEnd())
        return std::nullopt;
    fields.year = *year;
    fields.month = *month + 1;
    fields.day = *day;
    return fields;
}

// Turns the fields into an instant, or nothing where the calendar or the clock has no such value,
// such as 30 February or hour 24.
std::optional<qint64> instant(const Fields &fields)
{
    const QDate date(fields.year, fields.month, fields.day);
    // A leap second (":60") is let through as HTTP allows, and read as the second after.
    if (!date.isValid() || fields.hour > 23 || fields.minute > 59 || fields.second > 60)
        return std::nullopt;
    // QTime accepts no second 60, so the time is built at the full minute and the seconds are
    // added as milliseconds: 23:59:60 becomes 00:00:00 of the next day.
    const QDateTime at(date, QTime(fields.hour, fields.minute, 0), Qt::UTC);
    return at.toMSecsSinceEpoch() + qint64(fields.second) * 1000;
}

}

std::optional<qint64> HttpDate::parse(QByteArrayView text, qint64 nowMs)
{
    // The character after the first three letters tells the forms apart (a comma, a space or more
    // of the day's name), so at most one can match and their order doesn't matter. Once a form
    // matches, its result is final, even when it names no real day.
    if (std::optional<Fields> fields = imfFixdate(text))
        return instant(*fields);
    if (std::optional<Fields> fields = asctime(text))
        return instant(*fields);
    std::optional<Fields> fields = rfc850(text);
    if (!fields)
        return std::nullopt;
    // Of the two centuries, the year that lies no more than fifty years ahead.
    const int thisYear = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).date().year();
    // Starts in the current century and moves by at most one, which leaves a year from 49 back to
    // 50 ahead. With 2026 as the current year, "94" gives 2094, beyond 2076, and so 1994, while
    // "76" stays 2076. In 2060, "05" gives 2005, not after 2010, and so 2105.
    int year = thisYear / 100 * 100 + fields->year;
    if (year > thisYear + 50)
        year -= 100;
    else if (year <= thisYear - 50)
        year += 100;
    fields->year = year;
    return instant(*fields);
}

std::optional<qint64> HttpDate::parse(QByteArrayView text)
{
    return parse(text, QDateTime::currentMSecsSinceEpoch());
}
