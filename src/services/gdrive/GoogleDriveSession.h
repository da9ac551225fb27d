#pragma once

#include "services/gdrive/GoogleDriveEntry.h"
#include "services/gdrive/GoogleDriveRESTClient.h"
#include "services/remote/RemoteBackend.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <memory>

class GoogleDriveConnection;
class GoogleDriveTokenProvider;

// The backend of a Google Drive connection through the web API. Panes speak
// in display paths ("/Projects/Budget.xlsx"); Drive knows ids only, allows
// equal titles in one folder and "/" in titles. A lazily filled cache maps
// each display path to its Drive entry. GUI thread only; no locks: the cache
// changes of one operation happen between two awaits.
class GoogleDriveSession : public RemoteBackend
{
    Q_OBJECT
public:
    // No network traffic: fails with notConfigured without a client ID and
    // with signInExpired when the keychain holds no refresh token.
    static QCoro::Task<std::shared_ptr<GoogleDriveSession>> create(GoogleDriveConnection *connection);
    ~GoogleDriveSession() override;

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::googleDrive; }
    QString connectionId() const override { return m_connectionUUID; }
    QString displayName() const override;
    QString serverIdentity() const override;
    int capabilities() const override;

    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override;
    QCoro::Task<RemoteFolderSize> folderSize(QString path) override;
    QString uploadName(const QString &localName) const override;
    QCoro::Task<> upload(QUrl localUrl, QString remotePath, ProgressCallback progress) override;
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress) override;
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress,
                           std::shared_ptr<RemoteCancellation> cancellation) override;
    QCoro::Task<std::optional<Written>> downloadCounted(QString remotePath, QUrl localUrl,
                                                        ProgressCallback progress) override;
    QCoro::Task<> createFolder(QString path) override;
    QCoro::Task<> deleteItem(QString path, bool isDirectory) override;
    QCoro::Task<> deleteOutright(QString path, bool isDirectory) override;
    QCoro::Task<bool> deleteEmptyFolder(QString path) override;
    QCoro::Task<> deleteJudgedFilesOutright(QList<JudgedFile> files) override;
    QCoro::Task<> rename(QString from, QString to, bool isDirectory) override;
    QCoro::Task<QUrl> webURL(QString path, bool isDirectory) override;
    QCoro::Task<> disconnect() override;

    static QString normalizePath(const QString &path);
    GoogleDriveRESTClient &client() { return m_client; }

protected:
    void navigated(const QString &path, const QList<RemoteFileItem> &items) override;

private:
    struct Child
    {
        QString path;
        GoogleDriveFile file;
    };
    struct WalkItem
    {
        QString relativePath;
        GoogleDriveEntry entry;
    };

    GoogleDriveSession(GoogleDriveConnection *connection, QString initialPath);

    QCoro::Task<QList<Child>> listFolder(QString path, std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<QList<Child>> listFolderRetrying(QString path);
    // The entry at a path, listing the folders on the way that are not
    // known yet; a lookup stops, also in a backoff wait, once cancellation
    // is cancelled. Every lookup lists through listFolder, which sends
    // nothing once its cancellation is cancelled.
    QCoro::Task<GoogleDriveEntry> entry(QString path, std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<GoogleDriveEntry> resolveEntryRetrying(QString path,
                                                       std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<std::optional<GoogleDriveEntry>> existingEntry(QString path,
                                                               std::shared_ptr<RemoteCancellation> cancellation = {});
    void forget(const QString &path);
    // Moves the item to Drive's trash, or deletes it for good (forGood).
    QCoro::Task<> removeEntry(QString path, bool forGood);
    // Fails with the cancelled error once cancellation is cancelled, also in the middle of a backoff wait.
    QCoro::Task<QList<WalkItem>> walkTree(QString path, std::shared_ptr<RemoteCancellation> cancellation);
    QCoro::Task<QList<WalkItem>> walkTreeRetrying(QString path, std::shared_ptr<RemoteCancellation> cancellation);
    QCoro::Task<> createFolderEntry(QString path, std::shared_ptr<RemoteCancellation> cancellation = {});
    // What the upload of a local item (path in NativePath's form) and of
    // each item below it does; all of it ends once stop is cancelled.
    QCoro::Task<> uploadItem(QString local, QString path, ProgressCallback progress,
                             std::shared_ptr<RemoteCancellation> stop);
    QCoro::Task<> uploadDirectory(QString localPath, QString path, std::shared_ptr<RemoteCancellation> stop);
    QCoro::Task<> uploadFile(QString localPath, QString path, ProgressCallback progress,
                             std::shared_ptr<RemoteCancellation> stop);
    QCoro::Task<Written> downloadCounting(QString remotePath, QUrl localUrl, ProgressCallback progress,
                                          std::shared_ptr<RemoteCancellation> cancellation);
    QCoro::Task<Written> downloadFolder(QString path, QString destination, ProgressCallback progress,
                                        std::shared_ptr<RemoteCancellation> cancellation);
    // The bytes put in place.
    QCoro::Task<qint64> downloadEntry(GoogleDriveEntry entry, QString destination, ProgressCallback progress,
                                      std::shared_ptr<RemoteCancellation> cancellation);
    QCoro::Task<Written> downloadWalked(QList<WalkItem> items, QString destination, ProgressCallback progress,
                                        std::shared_ptr<RemoteCancellation> cancellation);
    void resetCache();
    void throwIfCancelled() const;

    QPointer<GoogleDriveConnection> m_connection;
    QString m_connectionUUID;
    QString m_name;         // the connection's name when it was opened, for after the model is gone
    QString m_accountEmail; // likewise
    std::unique_ptr<GoogleDriveTokenProvider> m_tokens;
    GoogleDriveRESTClient m_client;
    QHash<QString, GoogleDriveEntry> m_entries;
    QSet<QString> m_listedFolders;
};
