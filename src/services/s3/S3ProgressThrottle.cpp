/*
 * Drops progress reports that come less than 100 ms after the last one passed on. Nothing is
 * queued, so a transfer's final report can be dropped too.
 */
#include "services/s3/S3ProgressThrottle.h"

#include "platform/ContinuousClock.h"

S3ProgressThrottle::S3ProgressThrottle(Clock clock)
    : m_clock(std::move(clock))
{
}

qint64 S3ProgressThrottle::bootClock()
{
    return ContinuousClock::now();
}

bool S3ProgressThrottle::shouldReport()
{
    static constexpr qint64 interval = 100'000'000;
    const qint64 now = m_clock();
    // The clock is read before locking, so a thread that waited may hold an older time; the
    // negative difference counts as too soon.
    QMutexLocker locker(&m_lock);
    if (m_lastReportedAt && now - *m_lastReportedAt < interval)
        return false;
    m_lastReportedAt = now;
    return true;
}

S3ProgressThrottle::Progress S3ProgressThrottle::throttled(Progress progress)
{
    if (!progress)
        return {};
    // Shared, so copies of the returned callback count against one interval.
    auto throttle = std::make_shared<S3ProgressThrottle>();
    return [progress = std::move(progress), throttle](qint64 done, qint64 expected) {
        if (throttle->shouldReport())
            progress(done, expected);
    };
}
