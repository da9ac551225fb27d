#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Counts the bytes of one copy run and passes them on at most once per
// interval. The value passed is the bytes of finished files plus what is
// already written of the large files in flight; several large files may be
// in flight at once when a folder is copied by several threads.
// Thread-safe; report is called without the lock held, so two reports from
// different threads may arrive out of order and the receiver keeps the
// larger.
class ByteProgressReporter
{
public:
    using Report = std::function<void(qint64 bytes)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds defaultInterval{100};

    explicit ByteProgressReporter(Report report, Clock::duration interval = defaultInterval);

    // A file copied without in-flight updates has finished: its bytes join the completed count.
    void addCompleted(qint64 bytes);
    // A large file starts; returns the token its in-flight updates carry.
    quint64 beginFile();
    // Bytes written so far of the file begun with token; ignored once that file has ended.
    void updateInFlight(quint64 token, qint64 bytes);
    // The file begun with token has finished: its in-flight part gives way to its bytes in the completed count.
    void finishFile(quint64 token, qint64 bytes);
    // The file begun with token failed: its in-flight part no longer counts.
    void abandonFile(quint64 token);

    qint64 completed() const;

private:
    // Called with m_lock held.
    bool shouldReport();
    // Called with m_lock held; unlocks it, and reports when the interval allows.
    void reportLocked(std::unique_lock<std::mutex> &lock);
    // Called with m_lock held: the in-flight part of token's file, end() once that file has ended.
    std::vector<std::pair<quint64, qint64>>::iterator inFlightOf(quint64 token);
    // Called with m_lock held.
    void dropInFlight(quint64 token);

    Report m_report;
    Clock::duration m_interval;
    mutable std::mutex m_lock;
    qint64 m_completed = 0;
    std::vector<std::pair<quint64, qint64>> m_inFlight; // (token, bytes written) of the large files being copied
    quint64 m_nextToken = 0;
    std::optional<Clock::time_point> m_lastReport;
};
