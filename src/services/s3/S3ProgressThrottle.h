#pragma once

#include <QMutex>

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

// Lets at most one progress report through per 0.1 s of one transfer; the
// first always passes. Safe from any thread.
class S3ProgressThrottle
{
public:
    // Nanoseconds of a clock that keeps counting while the computer sleeps.
    using Clock = std::function<qint64()>;

    explicit S3ProgressThrottle(Clock clock = bootClock);

    bool shouldReport();

    // A new transfer's progress callback, throttled; empty stays empty.
    using Progress = std::function<void(qint64 done, qint64 expected)>;
    static Progress throttled(Progress progress);

    static qint64 bootClock();

private:
    Clock m_clock;
    QMutex m_lock;
    std::optional<qint64> m_lastReportedAt;
};
