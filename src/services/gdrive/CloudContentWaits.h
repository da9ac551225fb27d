#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// Waiting for a sync application to fetch or drop the content of items in a
// cloud-synced folder (CloudItemProvider): requests are written, then the
// items are looked at again until they are in the wanted state. The looks
// run on the thread pool; the waits sleep on an injectable clock, so tests
// run a minute of backoff in no time.
namespace CloudContentWaits {

// Set once when the waiting should stop; never cleared.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

struct PollClock
{
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;

    // The steady clock and real sleeps.
    static PollClock steady();
};

inline constexpr std::chrono::seconds evictionDeadline{60};
inline constexpr std::chrono::milliseconds firstEvictionInterval{250};
inline constexpr std::chrono::milliseconds longestEvictionInterval{2000};
inline constexpr std::chrono::milliseconds downloadInterval{250};

// Whether any visible, non-empty file at or below path still holds its
// content. Nothing when cancelled during the walk: a walk cut short has not
// shown that the content is gone.
std::optional<bool> hasLocalContent(const QByteArray &path, const std::atomic_bool &cancelled);
// Whether test holds for a file (not a folder or link) at any depth below
// folder, hidden ones included; stops at the first. Nothing when cancelled
// before the walk ended. test gets the file's path and its own name.
std::optional<bool> anyFileBelow(const QByteArray &folder, const std::atomic_bool &cancelled,
                                 const std::function<bool(const QByteArray &path, std::string_view name)> &test);
// The files at or below path whose content is only in the cloud, in walk order.
QList<QByteArray> filesToDownload(const QByteArray &path);

// Waits until nothing below path holds local content: looks at once, then
// after 0.25, 0.5, 1, 2, 2 ... seconds; fails with removeDownloadTimedOut at
// the first look at or after 60 seconds that still finds content, and with
// a cancellation error when cancelled.
QCoro::Task<> waitUntilEvicted(QString path, CancelFlag cancelled, PollClock clock);

// Asks for every cloud-only file at or below path and waits, file by file,
// until each has left the not-downloaded state. An item fully on disk
// finishes at once; otherwise isAppRunning is asked before the requests and
// before each look.
QCoro::Task<> downloadAndWait(QString path, CancelFlag cancelled, PollClock clock, std::function<bool()> isAppRunning);

}
