#pragma once

#include <QString>

#include <optional>

// Timestamps of the form servers send ("2024-01-02T03:04:05.678Z",
// "2024-01-02T03:04:05+0100"): a full date, "T", a full time with or without
// a fraction, then "Z" or an offset without a colon. A text without a time or
// without a zone names no instant and reads as absent.
namespace IsoDate {

// Milliseconds since the epoch.
std::optional<qint64> parse(const QString &text);

}
