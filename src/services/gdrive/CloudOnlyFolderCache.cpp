/*
 * Remembers for a short time whether a folder holds cloud-only files. The session's listing looks
 * a folder up first, walks it on a miss and stores the answer with the time taken from now();
 * changes to files then invalidate it. One mutex guards the table.
 */
#include "services/gdrive/CloudOnlyFolderCache.h"

CloudOnlyFolderCache::CloudOnlyFolderCache(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

std::chrono::steady_clock::time_point CloudOnlyFolderCache::now() const
{
    return m_clock();
}

std::optional<bool> CloudOnlyFolderCache::lookup(const QString &path) const
{
    const auto current = m_clock();
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(path);
    // The age must be under 30 seconds: 29.9 is reused, 30 is not. A stale entry stays in the
    // table until a store prunes, replaces or invalidate removes it.
    if (it == m_entries.cend() || current - it->checkedAt >= freshFor)
        return std::nullopt;
    return it->containsCloudOnly;
}

void CloudOnlyFolderCache::store(const QString &path, bool containsCloudOnly,
                                 std::chrono::steady_clock::time_point checkedAt)
{
    const std::lock_guard lock(m_mutex);
    // No hard cap: while every answer is fresh the cache may grow past the mark.
    if (m_entries.size() >= pruneAt)
        m_entries.removeIf([&](const auto &entry) { return checkedAt - entry.value().checkedAt >= freshFor; });
    m_entries.insert(path, Entry{containsCloudOnly, checkedAt});
}

void CloudOnlyFolderCache::invalidate(const QString &path)
{
    // The added slash keeps siblings apart: invalidating "/a/b" drops "/a/b/c" and "/a" but keeps
    // "/a/bc". The root needs its own test below, since "/" plus a slash is "//", which starts no
    // ordinary path.
    const QString below = path + QLatin1Char('/');
    const std::lock_guard lock(m_mutex);
    m_entries.removeIf([&](const auto &entry) {
        const QString &key = entry.key();
        return key == path || key.startsWith(below) || path.startsWith(key + QLatin1Char('/'))
            || (key == QLatin1String("/") && path.startsWith(key));
    });
}

qsizetype CloudOnlyFolderCache::count() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}
