#pragma once

#include "models/RemoteFileItem.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class RemoteCancellation;

// Local copies of remote files opened in other applications or in the image
// viewer, under "Opened Files" in the application's cache folder. A copy is
// reused while the remote file keeps its modification time and size (kept
// in a "user." extended attribute, or a side file where the file system has
// none); requests for a file that is downloading share its one transfer.
// Knows no backend: callers pass the download. GUI thread only; disk work
// runs on worker threads.
class RemoteFileCache : public QObject
{
    Q_OBJECT
public:
    struct CachedFile
    {
        QUrl url;
        bool isNew = false; // this call's own transfer produced the copy
        bool operator==(const CachedFile &) const = default;
    };
    struct Usage
    {
        qint64 bytes = 0;
        int files = 0;
        bool operator==(const Usage &) const = default;
    };
    // Writes the remote file to the given local file; stops when
    // cancellation is cancelled, which happens once every caller waiting
    // for the copy has given up.
    using Download = std::function<QCoro::Task<>(QUrl target, std::shared_ptr<RemoteCancellation> cancellation)>;

    static constexpr auto versionAttribute = "user.dev.corvanthel.remote-version";
    static constexpr auto retentionDaysKey = "openedFilesRetentionDays";
    static constexpr int defaultRetentionDays = 7;

    static RemoteFileCache &shared();

    // AppPaths::caches() + "/Opened Files".
    static QString rootDirectory();
    // Where the copy of a remote path lives: root/connection/components, with
    // "." and ".." (and any component that is not a plain name) written as "_",
    // so no remote path reaches outside the connection's folder.
    static QUrl localURL(const QString &remotePath, const QString &connectionId);
    // The modification time in seconds (shortest text, "12.0" for whole
    // seconds), "|" and the size; nothing without a modification time.
    static std::optional<QString> versionString(const RemoteFileItem &item);

    // The up-to-date copy of item, downloaded when there is none. keep marks
    // it opened by the user, so discard() leaves it. A cancelled caller keeps
    // waiting for the outcome; the transfer is abandoned only when every
    // caller waiting for it has cancelled: the download is then stopped and
    // nothing is put in place.
    QCoro::Task<CachedFile> localFile(RemoteFileItem item, QString connectionId, bool keep, Download download,
                                      std::shared_ptr<RemoteCancellation> cancellation = {});
    // Deletes the copy unless it was opened with keep.
    QCoro::Task<> discard(QUrl url);
    bool isKept(const QUrl &url) const { return m_kept.contains(url); }
    // Deletes the cache folder, and only it: never what a link in its place
    // points to, and nothing at all when the application's cache folder that
    // holds it is a link to somewhere else.
    QCoro::Task<> clearAll();
    QCoro::Task<Usage> usage() const;
    // Purges copies unused for "openedFilesRetentionDays" days (7 when
    // unset; 0 or less keeps copies) and interrupted downloads, on a worker.
    QCoro::Task<> pruneExpired();
    // The purge itself, for callers that want to wait for it.
    static QCoro::Task<int> removeExpired(int retentionDays);

    // The stored version of a copy; nothing when it has none or cannot be read.
    static std::optional<QString> readVersion(const QString &path);
    static void writeVersion(const QString &path, const QString &version);
    // Makes the side file stand in for the attribute, as on a file system without "user." attributes.
    static void setExtendedAttributesUsableForTesting(bool usable);

private:
    using QObject::QObject;
    struct Transfer;
    // Reuses the copy when its version matches, else downloads it.
    QCoro::Task<QUrl> provide(QString path, std::optional<QString> version, Download download,
                              std::shared_ptr<Transfer> transfer);
    QCoro::Task<QUrl> downloadToTemporary(QString path, std::optional<QString> version, Download download,
                                          std::shared_ptr<Transfer> transfer);
    QCoro::Task<QUrl> join(std::shared_ptr<Transfer> transfer, std::shared_ptr<RemoteCancellation> cancellation);

    QHash<QString, std::shared_ptr<Transfer>> m_inFlight;
    QSet<QUrl> m_kept;
};
