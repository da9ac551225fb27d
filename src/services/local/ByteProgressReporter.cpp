#include "services/local/ByteProgressReporter.h"

ByteProgressReporter::ByteProgressReporter(Report report, Clock::duration interval)
    : m_report(std::move(report))
    , m_interval(interval)
{
}

bool ByteProgressReporter::shouldReport()
{
    const Clock::time_point now = Clock::now();
    if (m_lastReport && now - *m_lastReport < m_interval)
        return false;
    m_lastReport = now;
    return true;
}

void ByteProgressReporter::addCompleted(qint64 bytes)
{
    std::unique_lock lock(m_lock);
    m_completed += bytes;
    m_inFlight = 0;
    ++m_generation;
    if (!shouldReport())
        return;
    const qint64 value = m_completed;
    lock.unlock();
    if (m_report)
        m_report(value);
}

quint64 ByteProgressReporter::beginFile()
{
    std::lock_guard lock(m_lock);
    m_inFlight = 0;
    return m_generation;
}

void ByteProgressReporter::updateInFlight(quint64 generation, qint64 bytes)
{
    std::unique_lock lock(m_lock);
    if (generation != m_generation)
        return;
    m_inFlight = bytes;
    if (!shouldReport())
        return;
    const qint64 value = m_completed + m_inFlight;
    lock.unlock();
    if (m_report)
        m_report(value);
}

qint64 ByteProgressReporter::completed() const
{
    std::lock_guard lock(m_lock);
    return m_completed;
}
