/*
 * Turns byte counts and instants into display text and converts between epoch milliseconds and
 * seconds counted from 2001. Both byte styles share one helper and differ only in the step between
 * units. The date overloads meet in the one taking a QDateTime, which moves it to local time and
 * applies a layout string that is built on first use and then kept for the rest of the process.
 */
#include "platform/Formatting.h"

#include "platform/Collation.h"

#include <QLocale>

#include <cmath>

namespace {

// The adaptive byte text of both styles; only the size of a unit step differs.
QString scaledByteText(qint64 bytes, double step)
{
    const QLocale locale = Collation::effectiveLocale();
    if (bytes == 0)
        return QStringLiteral("0 KB");
    const bool negative = bytes < 0;
    // Converted to double before the sign is dropped, since negating the smallest qint64 would
    // overflow.
    const double magnitude = std::fabs(double(bytes));
    if (magnitude < step) {
        const QString number = locale.toString(qint64(magnitude));
        return (negative ? QStringLiteral("-") : QString()) + number
            + (qint64(magnitude) == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digits[] = {0, 1, 2, 2, 2, 2};
    int unit = 0;
    double value = magnitude / step;
    // The unit is settled on the rounded value, so that "1000 KB" never appears: 999,950 bytes in
    // steps of 1000 give 999.95, which rounds to 1000, so the value is redone as 0.99995 MB and
    // reads "1 MB".
    for (;;) {
        const double scale = std::pow(10.0, digits[unit]);
        const double rounded = std::round(value * scale) / scale;
        if (rounded >= 1000.0 && unit < 5) {
            value /= step;
            ++unit;
            continue;
        }
        QString number = locale.toString(rounded, 'f', digits[unit]);
        // Only a fraction may lose its zeros; without this test "120 KB" would become "12 KB".
        if (digits[unit] > 0) {
            const QString point = locale.decimalPoint();
            while (number.endsWith(QLatin1Char('0')))
                number.chop(1);
            if (number.endsWith(point))
                number.chop(point.size());
        }
        return (negative ? QStringLiteral("-") : QString()) + number + QLatin1Char(' ')
            + QLatin1String(units[unit]);
    }
}

}

QString Formatting::byteCount(qint64 bytes)
{
    return scaledByteText(bytes, 1000.0);
}

QString Formatting::memoryByteCount(qint64 bytes)
{
    return scaledByteText(bytes, 1024.0);
}

QString Formatting::mediumDateShortTimeFormat()
{
    static const QString format = [] {
        const QLocale locale = Collation::effectiveLocale();
        // Qt has no medium date: take the long one without the weekday and with short month names.
        QString date = locale.dateFormat(QLocale::LongFormat);
        date.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd "));
        date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
        return date.trimmed() + QStringLiteral(", ") + locale.timeFormat(QLocale::ShortFormat);
    }();
    return format;
}

QString Formatting::mediumDateShortTime(const QDateTime &dateTime)
{
    return Collation::effectiveLocale().toString(dateTime.toLocalTime(), mediumDateShortTimeFormat());
}

QString Formatting::mediumDateShortTime(qint64 msecsSinceEpoch)
{
    return mediumDateShortTime(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch));
}

double Formatting::toReferenceSeconds(qint64 msecsSinceEpoch)
{
    return double(msecsSinceEpoch - referenceEpochMsecs) / 1000.0;
}

qint64 Formatting::fromReferenceSeconds(double seconds)
{
    // Rounded, not truncated: most millisecond fractions have no exact double, and cutting one off
    // could lose a millisecond on the way back.
    return referenceEpochMsecs + qint64(std::llround(seconds * 1000.0));
}
