#pragma once

#include "platform/CloudItemProvider.h"
#include "services/gdrive/CloudOnlyFolderCache.h"
#include "services/remote/RemoteBackend.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

class GoogleDriveConnection;

// Seams for tests; the defaults are the real clock, the application's state and RunningApps.
struct GoogleDriveDesktopOptions
{
    CloudOnlyFolderCache::Clock cacheClock;
    std::function<bool()> isApplicationActive;
    std::function<bool()> isDesktopAppRunning;
    std::chrono::milliseconds fastTick{1000};
    std::chrono::milliseconds slowTick{5000};
    // Called on the worker thread as the walk of a listing or of sizes
    // begins, with the local folder; tests hold a walk there.
    std::function<void(const QString &localFolder)> walkStarting;
};

// The backend of a Google Drive connection through a Drive for desktop
// account folder: remote paths name items below that local folder ("/" is
// the folder itself), and the sync application does all syncing; the
// session reads the sync state it leaves (CloudItemProvider). Nothing on
// Linux fetches or drops content on request, so Download Now and Remove
// Download are unsupported, and a copy out of the folder that would need
// content only in the cloud fails at once. Lives on the GUI thread; every
// look at the disk runs on the thread pool, since the folder may be a slow
// mount. A navigation's walk stops when its caller stops it (the pane asked
// for another folder, or closed); the sizes of the items a pane shows stop
// once no pane shows their folder any more (panes sharing the connection
// each show their own); other listings and every copy stop only with the
// session, which stops every walk.
class GoogleDriveDesktopSession : public RemoteBackend
{
    Q_OBJECT
public:
    // The identifier the sync application is known by (RunningApps maps it to process names).
    static constexpr char driveApplicationId[] = "com.google.drivefs";
    // The item id's attribute, read as "user." + this name.
    static constexpr char itemIdAttribute[] = "com.google.drivefs.item-id#S";

    using Options = GoogleDriveDesktopOptions;

    GoogleDriveDesktopSession(GoogleDriveConnection *connection, const QString &localRootPath, Options options = {});
    ~GoogleDriveDesktopSession() override;

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::googleDrive; }
    QString connectionId() const override { return m_connectionUUID; }
    QString displayName() const override;
    QString serverIdentity() const override { return m_root; }
    int capabilities() const override;

    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override;
    QCoro::Task<RemoteFolderSize> folderSize(QString path) override;
    QCoro::Task<> upload(QUrl localUrl, QString remotePath, ProgressCallback progress) override;
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress) override;
    QCoro::Task<> createFolder(QString path) override;
    QCoro::Task<> deleteItem(QString path, bool isDirectory) override;
    QCoro::Task<> deleteOutright(QString path, bool isDirectory) override;
    QCoro::Task<bool> deleteEmptyFolder(QString path) override;
    QCoro::Task<> deleteFilesOutright(QStringList paths) override;
    QCoro::Task<> rename(QString from, QString to, bool isDirectory) override;
    // removeDownload and downloadNow keep the interface's answer,
    // unsupported: asking would start a wait that nothing ever ends.
    QCoro::Task<qint64> onDiskSize(QString path) override;
    QCoro::Task<QUrl> webURL(QString path, bool isDirectory) override;
    std::optional<RemoteNotice> notice() const override;
    QCoro::AsyncGenerator<RemoteChange> changes(QString path) override;
    QCoro::Task<> disconnect() override;
    void setShownFolder(const void *pane, const QString &folder) override;

    // The account folder, cleaned of "." and ".." (links are not resolved).
    QString root() const { return m_root; }
    bool hasTransfersInView() const { return m_hasTransfersInView; }
    bool isDesktopAppRunning() const { return m_isDesktopAppRunning; }
    // Asks again whether the sync application runs (off the GUI thread
    // unless a test answers); the notice follows.
    void refreshRunningState();
    CloudOnlyFolderCache &cloudOnlyFolders() { return *m_cloudOnlyFolders; }

    // "" → "/", "/a/" → "/a"; only one trailing "/" goes.
    static QString normalizePath(const QString &path);
    // The local path of a remote path, by text alone: leading "/"s dropped,
    // "." and ".." resolved; throws notFound for a path that climbs out.
    QString localPath(const QString &path) const { return localPathBelow(m_root, path); }
    // The same below another account folder; callable from any thread.
    static QString localPathBelow(const QString &root, const QString &path);
    static std::optional<RemoteSyncStatus> syncStatus(const CloudItemProvider::Values &values, bool isDirectory);
    // The item's page on the Drive website; throws noWebLink for an id that
    // is not one URL path segment.
    static QUrl webURLForItem(const QString &itemId, const QString &name, bool isDirectory, const QString &accountEmail);

Q_SIGNALS:
    void isDesktopAppRunningChanged();

protected:
    QCoro::Task<QList<RemoteFileItem>> listForNavigation(QString path, bool showHidden,
                                                         std::shared_ptr<RemoteCancellation> stop) override;
    void navigated(const QString &path, const QList<RemoteFileItem> &items) override;

private:
    struct Resolved
    {
        QString path;          // local path
        QString canonicalRoot; // the account folder with links resolved
    };

    // Resolves on the thread pool: fails with desktopFolderMissing when the
    // account folder is gone, notFound when the path leads outside it.
    QCoro::Task<Resolved> resolve(QString path, bool forMutation);
    using StopFlag = std::shared_ptr<std::atomic_bool>;
    QCoro::Task<QList<RemoteFileItem>> list(QString normalized, bool showHidden, StopFlag stopped);
    // What stops the walks of work on folder: no pane showing it any more
    // when one shows it now, else only closing the session.
    StopFlag stopFlagFor(const QString &folder);
    // What stops a walk done for one caller: that caller's cancellation,
    // else only closing the session.
    StopFlag stopFlagForCaller(const std::shared_ptr<RemoteCancellation> &caller);
    void stopEveryWalk();
    bool isShown(const QString &folder) const;
    void setDesktopAppRunning(bool running);

    QPointer<GoogleDriveConnection> m_connection;
    QString m_connectionUUID;
    QString m_name;
    QString m_accountEmail;
    QString m_root;
    Options m_options;
    bool m_hasTransfersInView = false;
    bool m_isDesktopAppRunning = true;
    bool m_isCheckingRunning = false;
    std::shared_ptr<CloudOnlyFolderCache> m_cloudOnlyFolders;
    StopFlag m_closed;
    // The folder each pane shows; the session's own navigate() counts as
    // one more pane, for callers that navigate without saying who they are.
    QHash<const void *, QString> m_shownFolders;
    // One flag per shown folder, set when the last pane leaves it.
    QHash<QString, StopFlag> m_leftFolders;
    // The flags of walks stopped by their callers, while they run.
    QList<std::weak_ptr<std::atomic_bool>> m_callerWalks;
    QTimer m_runningWatch;
};
