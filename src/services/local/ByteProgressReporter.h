#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// Counts the bytes of one copy run and passes them on at most once per
// interval. The value passed is the bytes of finished files plus what is
// already written of the large file in flight. Thread-safe; report is
// called without the lock held, so two reports from different threads may
// arrive out of order and the receiver keeps the larger.
class ByteProgressReporter
{
public:
    using Report = std::function<void(qint64 bytes)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds defaultInterval{100};

    explicit ByteProgressReporter(Report report, Clock::duration interval = defaultInterval);

    // A file has finished: its bytes join the completed count and the in-flight part restarts.
    void addCompleted(qint64 bytes);
    // A large file starts; returns the token its in-flight updates carry.
    quint64 beginFile();
    // Bytes written so far of the file begun with generation; ignored once that file has finished.
    void updateInFlight(quint64 generation, qint64 bytes);

    qint64 completed() const;

private:
    // Called with m_lock held.
    bool shouldReport();

    Report m_report;
    Clock::duration m_interval;
    mutable std::mutex m_lock;
    qint64 m_completed = 0;
    qint64 m_inFlight = 0;
    quint64 m_generation = 0;
    std::optional<Clock::time_point> m_lastReport;
};
