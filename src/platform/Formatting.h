#pragma once

#include <QDateTime>
#include <QString>

// Texts for byte counts and dates, in the display locale (the system's, en_US under C).
namespace Formatting {

// Decimal units in file style: "532 bytes", "1 byte", "12 KB", "1.5 MB", "2.34 GB".
// Zero reads "0 KB". Fraction digits adapt to the unit (KB none, MB one, GB and up two)
// and trailing zeros are dropped.
QString byteCount(qint64 bytes);
// The same in memory style: units of 1024 bytes ("3.1 MB" for 3,200,000 bytes).
QString memoryByteCount(qint64 bytes);

// Medium date and short time, e.g. "Dec 12, 2026, 1:23 PM".
QString mediumDateShortTime(const QDateTime &dateTime);
QString mediumDateShortTime(qint64 msecsSinceEpoch);
// The Qt format string behind mediumDateShortTime, for width measuring.
QString mediumDateShortTimeFormat();

// Seconds since 2001-01-01 00:00:00 UTC, the epoch of every stored JSON date.
double toReferenceSeconds(qint64 msecsSinceEpoch);
qint64 fromReferenceSeconds(double seconds);
inline constexpr qint64 referenceEpochMsecs = 978307200000LL;

}
