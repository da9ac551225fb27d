#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class UserDefaults;

// The local folders the user stayed in, with the time of the last visit,
// kept for a week in the user defaults ("recentFolders") so that Recents can
// list them. Used on the GUI thread only.
class RecentFolderStore
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr auto defaultsKey = "recentFolders";
    static constexpr qint64 retentionSeconds = 604800;
    static constexpr int maximumEntries = 200;

    static RecentFolderStore &shared();

    // A store over any defaults and clock; shared() uses the standard defaults and the real clock.
    explicit RecentFolderStore(UserDefaults &defaults, Clock clock = {});

    // Records now as the folder's last visit (links resolved), unless the folder
    // is "/", the home folder or a volume's root; prunes, saves and announces.
    void recordVisit(const QString &folderPath);
    // The same for a path whose links a worker has already resolved: no disk access.
    void recordResolvedVisit(const QString &resolvedFolderPath);
    // The path with its links resolved; a path that is gone resolves through its parent. Reads the disk.
    static QString resolvedPath(const QString &path);
    // The recordable visits of the last week; the store is not changed.
    QHash<QString, QDateTime> recentVisits() const;
    // Re-keys the visits of a folder and of everything below it after a
    // rename or move; the shared store does so when the notification hub
    // reports a moved path.
    void moveVisits(const QString &oldFolderPath, const QString &newFolderPath);
    // Forgets the visits of folders and of everything below them (removed paths).
    void forgetVisits(const QStringList &folderPaths);

    // Everything stored, old entries included (for tests and diagnostics).
    QHash<QString, QDateTime> storedVisits() const { return m_visits; }

    static bool isRecordable(const QString &path);

private:
    void prune();
    void saveAndAnnounce();
    QDateTime now() const;

    UserDefaults &m_defaults;
    Clock m_clock;
    QHash<QString, QDateTime> m_visits;
};
