#pragma once

#include "services/remote/CachedRemoteFolderSize.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class DebouncedJsonFile;

// Measured remote folder sizes of every connection, in memory and in
// "remote-folder-sizes.json" in the application support folder, keyed by
// connection id + ":" + folder path. A burst of changes is one write, half a
// second after its first change. Safe to use from any thread.
class RemoteFolderSizeStore
{
public:
    static constexpr auto fileName = "remote-folder-sizes.json";
    static constexpr std::chrono::milliseconds saveDebounce{500};

    static RemoteFolderSizeStore &shared();
    // A store over any file, loaded now; shared() is one of these.
    static std::shared_ptr<RemoteFolderSizeStore> create(const QString &filePath);
    ~RemoteFolderSizeStore();

    static QString key(const QString &connectionId, const QString &path);

    std::optional<CachedRemoteFolderSize> entry(const QString &connectionId, const QString &path) const;
    void store(const QString &connectionId, const QString &path, CachedRemoteFolderSize entry);
    // Forgets the on-disk figure of those folders that have a record, so it is measured again.
    void clearOnDisk(const QString &connectionId, const QStringList &paths);
    void remove(const QString &connectionId, const QString &path);
    void removeAll();

    qsizetype count() const;
    QString filePath() const;
    // Writes now if a save is pending.
    void flush();
    bool isSavePending() const;

private:
    RemoteFolderSizeStore() = default;
    QJsonObject snapshot() const;

    QHash<QString, CachedRemoteFolderSize> m_cache;
    mutable std::mutex m_lock;
    std::shared_ptr<DebouncedJsonFile> m_file;
};
