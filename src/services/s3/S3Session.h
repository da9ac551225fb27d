#pragma once

#include "services/remote/RemoteBackend.h"
#include "services/remote/NamedFiles.h"
#include "services/remote/UnlistedEntries.h"
#include "services/s3/S3RESTClient.h"

#include <QPointer>
#include <QSet>

class S3Connection;

// The backend of one saved S3 connection: one bucket shown as a folder tree.
// A pane path /photos/2024 is the key prefix "photos/2024/"; folders are the
// common prefixes of a delimited listing, and a folder made here exists
// through an empty marker object whose key is its prefix. Every row's path
// leads back to exactly its own key or prefix; keys that cannot be shown so
// are left out of listings, with a log line. Holds no connection state;
// failures go to the caller.
class S3Session : public RemoteBackend, public UnlistedEntries, public NamedFiles
{
    Q_OBJECT
public:
    // Throws S3Error::invalidConfiguration for an endpoint that is no URL with
    // a host, or an empty secret.
    S3Session(S3Connection *connection, const QString &secretAccessKey);
    ~S3Session() override;

    static S3Configuration makeConfiguration(S3Connection *connection, const QString &secretAccessKey);

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::s3; }
    QString connectionId() const override { return m_connectionUUID; }
    QString displayName() const override;
    QString serverIdentity() const override { return m_serverIdentity; }
    int capabilities() const override;

    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override;
    bool listsTrees() const override { return true; }
    QCoro::Task<QList<TreeEntry>> listTree(QString path) override;
    QCoro::Task<QStringList> unlistedBelow(QString path) override;
    QCoro::Task<RemoteFolderSize> folderSize(QString path) override;
    QString uploadName(const QString &localName) const override;
    QCoro::Task<> upload(QUrl localUrl, QString remotePath, ProgressCallback progress) override;
    // A path ending in "/" names the folder alone; another names the object
    // of that key, else the folder of that name.
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress) override;
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress,
                           std::shared_ptr<RemoteCancellation> cancellation) override;
    QCoro::Task<std::optional<Written>> downloadCounted(QString remotePath, QUrl localUrl,
                                                        ProgressCallback progress) override;
    QString downloadPath(const QString &path, bool isDirectory) const override;
    bool fileAndFolderShareNames() const override { return true; }
    bool copiesOnServer() const override { return true; }
    bool gaveUpOnBusyServer(const std::exception_ptr &failure) const override;
    QCoro::Task<> copyOnServer(QList<std::pair<QString, QString>> files) override;
    QCoro::Task<> createFolder(QString path) override;
    QCoro::Task<> deleteItem(QString path, bool isDirectory) override;
    QCoro::Task<bool> deleteEmptyFolder(QString path) override;
    QCoro::Task<QList<bool>> deleteEmptyFolders(QStringList paths) override;
    QCoro::Task<> deleteFilesOutright(QStringList paths) override;
    // Each by a head of its key: read-after-write where listings lag.
    QCoro::Task<QHash<QString, QString>> versionsByName(QStringList paths) override;
    // A head of the destination just before each copy, and the copy made
    // only where that head read as expected. Where the server is known to
    // hold them (learnt once a connection, on two keys below probe), the
    // copy also goes on S3's condition: over the ETag read, or where nothing
    // is. A refusal counts as another client's write only where the key
    // reads otherwise then; else the server's conditions guard nothing.
    QCoro::Task<QList<Copied>> copyWhereUnchanged(QList<Copy> copies, QString probe, Made made = {}) override;
    bool probesBeforeCopies() const override;
    QCoro::Task<> clearProbe(QString probe) override;
    QCoro::Task<> disconnect() override;

    S3RESTClient &client() { return *m_client; }

    // The path of a key below `prefix`, relative to a local folder it is
    // downloaded into; nothing when it would leave that folder or cannot be
    // a file name (empty, ".", ".." segments, a leading "/", NUL).
    static std::optional<QString> safeRelativePath(const QString &key, const QString &prefix);

private:
    QCoro::Task<> noteFolderGone(QString path, std::shared_ptr<QList<bool>> gone, qsizetype index);
    // A tree listing's entries, and the keys it leaves out (their names can't be paths of their own).
    struct TreeRead
    {
        QList<TreeEntry> entries;
        QStringList unlisted;
    };
    static TreeRead readTree(const QString &root, const QList<S3ObjectListing::Object> &objects);

    // Deletes the keys (alone: the one key by a request of its own), and
    // proves it by name. Those the server keeps even when asked once more
    // alone, and files of other names it deleted for them (it trims the key
    // of a delete: "x " takes "x"), are thrown as FilesLeftOnServer, by the
    // paths given (one for each key).
    QCoro::Task<> deleteNamed(QList<QString> keys, QStringList paths, bool alone);
    // After their delete was answered: the keys not among named read back
    // by name, those still there deleted once more alone, and the paths of
    // those kept even then. A key named is the caller's to prove gone.
    QCoro::Task<QStringList> keptAfterDelete(QList<QString> keys, QStringList paths, QSet<QString> named);
    // Learns the server's conditions on keys below probe (S3RESTClient::learnConditions),
    // and deletes those keys again, proven gone by name, however it ended.
    QCoro::Task<> learnConditionsBelow(QString probe);
    // Whether a key below the folder's prefix other than its marker reads
    // there by its name: a listing may still name keys deleted a moment ago.
    QCoro::Task<bool> holdsByName(QString prefix);
    QCoro::Task<> uploadFolder(QString localFolder, QString remotePath, std::shared_ptr<RemoteCancellation> stop);
    QCoro::Task<Written> downloadCounting(QString remotePath, QUrl localUrl, ProgressCallback progress,
                                          std::shared_ptr<RemoteCancellation> cancellation);
    QCoro::Task<Written> downloadFolder(QString prefix, QString localFolder, ProgressCallback progress,
                                        std::shared_ptr<RemoteCancellation> cancellation);

    QPointer<S3Connection> m_connection;
    QString m_connectionUUID;
    // The bucket the client was made for, whatever the connection says later.
    QString m_serverIdentity;
    QString m_name;
    S3RESTClient *m_client;
    S3CancelFlag m_cancel;
    // The probes whose keys this session deleted and proved gone.
    QSet<QString> m_probesGone;
};
