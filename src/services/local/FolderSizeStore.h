#pragma once

#include "services/local/CachedFolderSize.h"

class DebouncedJsonFile;

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// The persistent side of local folder sizes: every measured size with the
// time it was measured and the folder's modification date then, in memory
// and in "folder-sizes.json" in the application support folder. Changes are
// saved in bursts, one second after the first change of a burst, by
// replacing the file atomically. Writes are ordered: a copy of the cache
// taken before a later write is never written after it, so a cleared cache
// stays cleared. Safe to use from any thread.
class FolderSizeStore : public std::enable_shared_from_this<FolderSizeStore>
{
public:
    static constexpr auto fileName = "folder-sizes.json";
    static constexpr auto limitKey = "folderSizeCacheLimit";
    static constexpr qsizetype defaultLimit = 20000;
    static constexpr qsizetype smallestLimit = 5000;
    static constexpr std::chrono::milliseconds saveDebounce{1000};

    // The process-wide store over the user's cache file, loaded on first use.
    static FolderSizeStore &shared();
    // A store over any file, loaded now; shared() is one of these.
    static std::shared_ptr<FolderSizeStore> create(const QString &filePath);

    // The limit the "folderSizeCacheLimit" setting gives: 20000 when unset or
    // not above 0, at least 5000 otherwise.
    static qsizetype limitFor(qint64 setting);

    // The key of a folder: its absolute path without "." parts or a trailing "/".
    static QString folderKey(const QString &path);

    QString filePath() const;

    std::optional<CachedFolderSize> lookup(const QString &folderPath) const;
    // A new entry measured now, replacing any entry of the path.
    void store(qint64 size, std::optional<qint64> folderModifiedAt, const QString &folderPath);
    // Puts the entries in, replacing those of the same paths.
    void merge(const QHash<QString, CachedFolderSize> &entries);
    // Moves the entries of a folder and of everything below it to a new path.
    void renameFolder(const QString &oldPath, const QString &newPath);
    // Forgets one folder; the folders below and above it keep their sizes.
    void remove(const QString &folderPath);
    // Forgets the folders and everything below them (paths that are gone),
    // in one pass over the entries.
    void removeFoldersAndBelow(const QStringList &folderPaths);
    // Trims to the configured limit, oldest first (after the setting changed).
    void trimToLimit();
    // Carries the sizes of the source folder's subfolders over to its copy,
    // for those subfolders that exist in the copy and whose sizes are still valid.
    void copySubfolderSizes(const QString &sourceFolder, const QString &destinationFolder);

    // Writes now if a save is pending.
    void flush();
    // Empties the store and writes the empty file at once.
    void removeAll();

    QHash<QString, CachedFolderSize> entries() const;
    qsizetype count() const;
    bool isSavePending() const;

    ~FolderSizeStore();
    FolderSizeStore(const FolderSizeStore &) = delete;
    FolderSizeStore &operator=(const FolderSizeStore &) = delete;

private:
    FolderSizeStore() = default;
    void load();
    QJsonObject snapshot() const;
    // Both with m_lock held.
    void applyLimit();
    bool renamePrefix(const QString &oldPath, const QString &newPath);
    void scheduleSave();

    // In key order: the sizes at and below a folder are one run of keys, so
    // removing a folder's costs no walk of the whole store.
    QMap<QString, CachedFolderSize> m_cache;
    mutable std::mutex m_lock;
    std::shared_ptr<DebouncedJsonFile> m_file;
};
