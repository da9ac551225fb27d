#pragma once

#include "services/gdrive/GoogleDriveFile.h"
#include "services/gdrive/GoogleHttp.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class GoogleDriveTokenProvider;

// Speaks the Drive v3 REST API for one connection: a bearer token on every
// request, one token refresh on a first 401, backoff retries of rate limits
// and server failures, paging, resumable uploads and downloads to files.
// Knows Drive ids only. Lives on the GUI thread.
class GoogleDriveRESTClient
{
public:
    using Progress = std::function<void(qint64, qint64)>;
    // Waits the given milliseconds; tests replace it so that backoff costs no time.
    using Sleeper = std::function<QCoro::Task<>(int milliseconds)>;

    explicit GoogleDriveRESTClient(GoogleDriveTokenProvider *tokens);

    static QString fileFields();
    static QUrl filesEndpoint();
    // The files endpoint with the id as one more, encoded, path segment;
    // throws GoogleDriveError for an id that cannot be one (see encodeIdSegment).
    static QUrl fileURL(const QString &fileId, const QString &suffix = QString());

    // A cancelled cancellation ends the request in flight, a token refresh
    // waited for or a backoff wait at once with the cancelled error, and so
    // does closing the client; no request starts after either.
    QCoro::Task<GoogleHttp::Answer> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                         std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<QList<GoogleDriveFile>> listChildren(QString folderId,
                                                     std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<GoogleDriveFile> createFolder(QString name, QString parentId,
                                              std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<> rename(QString fileId, QString newName);
    QCoro::Task<> trash(QString fileId);
    // Deletes the file (a folder with everything in it) for good, never into the Trash.
    QCoro::Task<> deleteForGood(QString fileId);
    // A cancelled cancellation ends the request while part of the file is
    // unsent; after that the server's answer decides (GoogleHttp::sendDevice).
    QCoro::Task<GoogleDriveFile> upload(QString localPath, QString name, QString parentId,
                                        std::optional<QString> replaceId, Progress progress,
                                        std::shared_ptr<RemoteCancellation> cancellation = {});
    // A cancelled cancellation ends the request and removes what arrived
    // (GoogleHttp::download). The bytes put in place.
    QCoro::Task<qint64> downloadMedia(QString fileId, QString destination, Progress progress,
                                      std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<qint64> downloadAuthorized(QUrl url, QString destination, Progress progress,
                                     std::shared_ptr<RemoteCancellation> cancellation = {});

    static GoogleDriveFileList decodeFileList(const QByteArray &body);
    static GoogleDriveFile decodeFile(const QByteArray &body);

    void setSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }
    // Refuses new requests and ends those under way (their token refresh,
    // backoff wait, request in flight or copy) with the cancelled error: what
    // a closed connection was asked for is nobody's any more.
    void close();
    bool isClosed() const { return *m_closed; }

private:
    void throwIfClosed() const;
    // The caller's cancellation joined with closing the client.
    std::shared_ptr<RemoteCancellation> followingClose(const std::shared_ptr<RemoteCancellation> &caller) const;
    // Waits out a backoff delay unless the caller or closing stops it first.
    QCoro::Task<> backoff(int milliseconds, std::shared_ptr<RemoteCancellation> cancellation);

    QPointer<GoogleDriveTokenProvider> m_tokens;
    Sleeper m_sleeper;
    std::shared_ptr<bool> m_closed = std::make_shared<bool>(false);
    std::shared_ptr<RemoteCancellation> m_closing;
};

// A Drive id inside a "q" string literal: quotes and backslashes escaped.
QString escapeDriveQueryLiteral(const QString &text);
