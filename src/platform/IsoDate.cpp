/*
 * Parses server timestamps into epoch milliseconds, trying the pattern with a fraction first and
 * then the one without. The date and clock time are read as if in UTC, then the fraction and the
 * zone offset are applied as plain milliseconds.
 */
#include "platform/IsoDate.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

std::optional<qint64> parseStyle(const QString &text, bool fractional)
{
    static const QRegularExpression withFraction(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})\\.(\\d+)(Z|[+-]\\d{4})$"));
    static const QRegularExpression withoutFraction(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(Z|[+-]\\d{4})$"));
    const QRegularExpressionMatch match = (fractional ? withFraction : withoutFraction).match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(match.captured(1), Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    time.setTimeSpec(Qt::UTC);
    qint64 ms = time.toMSecsSinceEpoch();
    // Padding on the right keeps the place value: ".5" means 500 ms, not 5. Digits past the third
    // are cut off, not rounded.
    if (fractional)
        ms += QStringView(match.capturedView(2)).left(3).toString().leftJustified(3, QLatin1Char('0')).toInt();
    const QString zone = match.captured(fractional ? 3 : 2);
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(3, 2).toInt();
        const qint64 offset = (hours * 60 + minutes) * 60 * 1000;
        // A zone ahead of UTC reaches a clock time earlier, so its offset is subtracted:
        // 03:04:05+0100 is 02:04:05 UTC.
        ms += zone[0] == QLatin1Char('+') ? -offset : offset;
    }
    return ms;
}

}

std::optional<qint64> IsoDate::parse(const QString &text)
{
    if (auto ms = parseStyle(text, true))
        return ms;
    return parseStyle(text, false);
}
