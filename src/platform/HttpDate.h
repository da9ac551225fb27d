#pragma once

#include <QByteArrayView>

#include <optional>

// The dates of HTTP headers (Retry-After, Last-Modified), in the three forms
// a recipient must read: "Sun, 06 Nov 1994 08:49:37 GMT" (the one servers
// send), the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and the C library's
// "Sun Nov  6 08:49:37 1994". Each names an instant in UTC; a text that
// matches none of them exactly, or names no real day or time, reads as
// absent. A weekday is taken as given: a sender's mistake there changes
// nothing of the instant.
namespace HttpDate {

// Milliseconds since the epoch. A two-digit year of the obsolete form that
// would lie more than fifty years ahead of now is taken as the century's
// before, as HTTP asks.
std::optional<qint64> parse(QByteArrayView text, qint64 nowMs);
std::optional<qint64> parse(QByteArrayView text);

}
