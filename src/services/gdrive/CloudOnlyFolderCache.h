#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// One Drive for desktop session's memory of which folders hold files whose
// content is only in the cloud, keyed by the folder's absolute local path.
// An answer is reused for 30 seconds, so the frequent reloads while syncing
// do not walk large folders again. Shared by the session (GUI thread) and its
// listing work on worker threads: each step holds the lock for itself
// alone, never during a walk.
class CloudOnlyFolderCache
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds freshFor{30};
    // At this many entries a store first drops the stale ones.
    static constexpr qsizetype pruneAt = 2000;

    // clock defaults to the steady clock; tests pass their own.
    explicit CloudOnlyFolderCache(Clock clock = {});

    std::chrono::steady_clock::time_point now() const;
    // A fresh answer, or nothing.
    std::optional<bool> lookup(const QString &path) const;
    void store(const QString &path, bool containsCloudOnly, std::chrono::steady_clock::time_point checkedAt);
    // Drops the folder's answer, those of the folders below it and of the folders above it.
    void invalidate(const QString &path);
    qsizetype count() const;

private:
    struct Entry
    {
        bool containsCloudOnly = false;
        std::chrono::steady_clock::time_point checkedAt;
    };

    Clock m_clock;
    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
};
