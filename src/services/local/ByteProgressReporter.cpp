/*
 * Adds up the progress of copying threads under one mutex and limits by time how often the
 * callback runs. A large file goes through beginFile(), updateInFlight() and then finishFile() or
 * abandonFile(), tied together by its token. A change inside the interval is counted but not
 * reported later by itself; the next change that is let through carries it.
 */
#include "services/local/ByteProgressReporter.h"

#include <algorithm>

ByteProgressReporter::ByteProgressReporter(Report report, Clock::duration interval)
    : m_report(std::move(report))
    , m_interval(interval)
{
}

bool ByteProgressReporter::shouldReport()
{
    const Clock::time_point now = Clock::now();
    // The first call has no earlier report and passes at once. With an interval of 100 ms, a
    // report at 0 ms holds back one at 60 ms and lets one at 100 ms through.
    if (m_lastReport && now - *m_lastReport < m_interval)
        return false;
    m_lastReport = now;
    return true;
}

void ByteProgressReporter::reportLocked(std::unique_lock<std::mutex> &lock)
{
    if (!shouldReport())
        return;
    qint64 value = m_completed;
    for (const auto &file : m_inFlight)
        value += file.second;
    // The sum is fixed by now, so a slow callback does not hold up other threads, and it may call
    // completed() without a deadlock.
    lock.unlock();
    if (m_report)
        m_report(value);
}

std::vector<std::pair<quint64, qint64>>::iterator ByteProgressReporter::inFlightOf(quint64 token)
{
    return std::find_if(m_inFlight.begin(), m_inFlight.end(), [token](const auto &file) { return file.first == token; });
}

// Order in the list has no meaning, so the last entry overwrites the dropped one and nothing is
// shifted.
void ByteProgressReporter::dropInFlight(quint64 token)
{
    const auto file = inFlightOf(token);
    if (file == m_inFlight.end())
        return;
    *file = m_inFlight.back();
    m_inFlight.pop_back();
}

void ByteProgressReporter::addCompleted(qint64 bytes)
{
    std::unique_lock lock(m_lock);
    m_completed += bytes;
    reportLocked(lock);
}

quint64 ByteProgressReporter::beginFile()
{
    std::lock_guard lock(m_lock);
    const quint64 token = m_nextToken++;
    m_inFlight.emplace_back(token, 0);
    return token;
}

void ByteProgressReporter::updateInFlight(quint64 token, qint64 bytes)
{
    std::unique_lock lock(m_lock);
    const auto file = inFlightOf(token);
    if (file == m_inFlight.end())
        return;
    file->second = bytes;
    reportLocked(lock);
}

void ByteProgressReporter::finishFile(quint64 token, qint64 bytes)
{
    std::unique_lock lock(m_lock);
    // Both steps share one lock, so no report counts the file twice or misses it.
    dropInFlight(token);
    m_completed += bytes;
    reportLocked(lock);
}

void ByteProgressReporter::abandonFile(quint64 token)
{
    std::lock_guard lock(m_lock);
    dropInFlight(token);
}

qint64 ByteProgressReporter::completed() const
{
    std::lock_guard lock(m_lock);
    return m_completed;
}
