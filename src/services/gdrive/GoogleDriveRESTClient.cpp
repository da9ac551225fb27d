/*
 * Talks to the Drive v3 REST API: lists, creates, renames, trashes, deletes, uploads and
 * downloads, as coroutines. JSON requests go through send, which adds the bearer token, refreshes
 * it once after a 401 and retries temporary refusals with growing waits. File bytes take another
 * path: the second step of an upload and the downloads attach the token themselves and are sent a
 * single time. close() sets a shared flag and cancels a shared cancellation that is merged into
 * the caller's, so running operations stop and later ones are refused.
 */
#include "services/gdrive/GoogleDriveRESTClient.h"

#include "platform/ContinuousClock.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleDriveTokenProvider.h"
#include "services/gdrive/GoogleEndpoints.h"
#include "services/remote/RemoteCancellation.h"
#include "services/s3/S3RESTClient.h"
#include "services/s3/S3UploadDelegate.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

namespace {

// Counts the requests that may meet a retryable answer: four sends with three waits between them.
// The repeat after a token refresh is not counted, so one call can send five requests.
constexpr int maxAttempts = 4;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// A 403 is ambiguous, since Drive uses it for missing permission as well as for rate limits, so
// the reason has to decide. 429 and 500 to 504 are retried whatever the body says.
bool isRetryable(int status, const std::optional<QString> &reason)
{
    if (status == 429 || (status >= 500 && status <= 504))
        return true;
    return status == 403 && reason
        && (*reason == QLatin1String("userRateLimitExceeded") || *reason == QLatin1String("rateLimitExceeded"));
}

QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QNetworkRequest jsonRequest(const QUrl &url)
{
    QNetworkRequest request = GoogleHttp::request(url);
    request.setRawHeader("Content-Type", "application/json; charset=UTF-8");
    return request;
}

// StrictMode takes the query as already encoded and doesn't try to repair it, so items have to go
// through encodeQuery first.
QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items)
{
    url.setQuery(encodeQuery(items), QUrl::StrictMode);
    return url;
}

// Uses the cancelled kind, so a close reaches callers as a stop and not as a failure of Drive.
RemoteError closedError()
{
    return RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
}


}

// Backslashes must be doubled before quotes are escaped. "it's" becomes "it\'s"; in the other
// order the new backslash would itself be doubled, and the quote would end the literal early.
QString escapeDriveQueryLiteral(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return escaped;
}

GoogleDriveRESTClient::GoogleDriveRESTClient(GoogleDriveTokenProvider *tokens)
    : m_tokens(tokens)
    // Backoff waits are measured on the clock that keeps counting while the computer sleeps.
    , m_sleeper(ContinuousClock::sleep)
    , m_closing(std::make_shared<RemoteCancellation>())
{
}

void GoogleDriveRESTClient::close()
{
    *m_closed = true;
    // Comes after the flag is set, because cancelling can wake waiting coroutines, which read the
    // flag to tell a close from the caller's own cancellation.
    m_closing->cancel();
}

// Has to match what GoogleDriveFile::fromJson reads: Drive returns just the fields asked for, so
// without id, name or mimeType each record would fail to decode, and a missing optional one would
// simply look absent.
QString GoogleDriveRESTClient::fileFields()
{
    return QStringLiteral("id,name,mimeType,size,modifiedTime,md5Checksum,headRevisionId,shortcutDetails(targetId,targetMimeType)");
}

QUrl GoogleDriveRESTClient::filesEndpoint()
{
    QUrl url = GoogleEndpoints::current().api;
    url.setPath(QStringLiteral("/drive/v3/files"));
    return url;
}

QUrl GoogleDriveRESTClient::fileURL(const QString &fileId, const QString &suffix)
{
    QUrl url = filesEndpoint();
    // The existing path is taken in encoded form and joined to an encoded id, then set in
    // StrictMode. The default mode would treat a percent sign as plain text and turn "%2F" into
    // "%252F".
    QString path = url.path(QUrl::FullyEncoded) + QLatin1Char('/') + encodeIdSegment(fileId);
    if (!suffix.isEmpty())
        path += QLatin1Char('/') + suffix;
    url.setPath(path, QUrl::StrictMode);
    return url;
}

// A missing token provider counts as closed, so code after this check can use m_tokens.
void GoogleDriveRESTClient::throwIfClosed() const
{
    if (*m_closed || !m_tokens)
        throw closedError();
}

// Merges the caller's cancellation with the client's own, so a request needs to watch just one
// object to stop for either.
std::shared_ptr<RemoteCancellation>
GoogleDriveRESTClient::followingClose(const std::shared_ptr<RemoteCancellation> &caller) const
{
    return RemoteCancellation::either(caller, m_closing);
}

// Waits for the given time but ends early with an exception on a close or a cancellation, so a
// plain return means that the full wait has passed and the caller may retry.
QCoro::Task<> GoogleDriveRESTClient::backoff(int milliseconds, std::shared_ptr<RemoteCancellation> cancellation)
{
    // A copy of the shared pointer keeps the flag readable after the wait, even if the client has
    // been destroyed meanwhile.
    const std::shared_ptr<bool> closed = m_closed;
    const std::shared_ptr<RemoteCancellation> stop = RemoteCancellation::either(cancellation, m_closing);
    // Woken by whichever comes first, the end of the wait or a stop; a wait
    // that ends later finds nobody waiting for it.
    const auto woken = std::make_shared<RemoteCancellation>();
    QObject::connect(stop.get(), &RemoteCancellation::cancelled, woken.get(), &RemoteCancellation::cancel);
    // A stop that happened before the connect above sends it no signal, so the state is checked as
    // well.
    if (stop->isCancelled())
        woken->cancel();
    else
        QCoro::connect(m_sleeper(milliseconds), woken.get(), [woken] { woken->cancel(); });
    // If woken is already cancelled, its signal has been and gone, and awaiting it would never
    // end.
    if (!woken->isCancelled())
        co_await qCoro(woken.get(), &RemoteCancellation::cancelled);
    // Checked before the caller's cancellation, because send passes in one that a close cancels
    // too; the other order would hide the closed message.
    if (*closed)
        throw closedError();
    if (cancellation && cancellation->isCancelled())
        throw RemoteError::cancelled();
}

// Returns only successful answers and throws for the rest, so callers can decode the body straight
// away. Parameters are taken by value because a coroutine outlives the expression that called it,
// and references to temporaries would dangle after the first suspension.
QCoro::Task<GoogleHttp::Answer> GoogleDriveRESTClient::send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                                            std::shared_ptr<RemoteCancellation> cancellation)
{
    int attempt = 0;
    bool refreshed = false;
    const std::shared_ptr<bool> closed = m_closed;
    cancellation = followingClose(cancellation);
    // No `continue` across awaits here: GCC 12 mis-destroys coroutine locals on that path.
    while (true) {
        // Repeated on each pass, since the client may have been closed while the previous one was
        // waiting.
        throwIfClosed();
        const QString token = co_await m_tokens->accessToken(cancellation);
        if (*closed)
            throw closedError();
        // The token goes on a copy, so the next pass starts from the plain request and can carry a
        // different token.
        QNetworkRequest authorized = request;
        authorized.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        GoogleHttp::Answer answer = co_await GoogleHttp::send(authorized, verb, body, cancellation);
        if (isSuccess(answer.status))
            co_return answer;
        if (*closed)
            throw closedError();
        // Copied into a local, because reason() returns a reference into an error object that is
        // gone at the end of this statement.
        const std::optional<QString> reason = GoogleDriveError::fromHTTPResponse(answer.status, answer.body).reason();
        // Only the first 401 leads to a refresh. A second is not retryable either, so it is thrown
        // and a token that Google keeps refusing can't loop forever.
        const bool refresh = answer.status == 401 && !refreshed;
        const bool wait = !refresh && isRetryable(answer.status, reason) && attempt + 1 < maxAttempts;
        if (!refresh && !wait)
            throw GoogleDriveError::fromHTTPResponse(answer.status, answer.body);
        if (refresh) {
            // Drops the refused token so that the next pass asks the provider again; there is no
            // wait, and attempt stays as it is.
            m_tokens->invalidate();
            refreshed = true;
        } else {
            // Doubles with each attempt: 1000, 2000, then 4000 ms, plus a random 0 to 249 ms so
            // that clients refused together don't all return together.
            const int delay = (1 << attempt) * 1000 + int(QRandomGenerator::global()->bounded(250));
            co_await backoff(delay, cancellation);
            ++attempt;
        }
    }
}

// Collects the pages into one list and returns it only when the last page has arrived; a failure
// on a later page throws away those already read.
QCoro::Task<QList<GoogleDriveFile>> GoogleDriveRESTClient::listChildren(QString folderId,
                                                                         std::shared_ptr<RemoteCancellation> cancellation)
{
    QList<GoogleDriveFile> files;
    std::optional<QString> pageToken;
    QSet<QString> seenTokens;
    while (true) {
        // Rebuilt for each page with the same values, because Drive expects a page token to come
        // with the query that produced it. Trashed items are filtered out by the server.
        QList<std::pair<QString, QString>> query{
            {QStringLiteral("q"),
             QLatin1Char('\'') + escapeDriveQueryLiteral(folderId) + QStringLiteral("' in parents and trashed = false")},
            {QStringLiteral("fields"), QStringLiteral("nextPageToken,files(") + fileFields() + QLatin1Char(')')},
            {QStringLiteral("pageSize"), QStringLiteral("1000")},
            {QStringLiteral("orderBy"), QStringLiteral("createdTime")},
            {QStringLiteral("spaces"), QStringLiteral("drive")},
        };
        if (pageToken)
            query.append({QStringLiteral("pageToken"), *pageToken});
        const GoogleHttp::Answer answer =
            co_await send(GoogleHttp::request(withQuery(filesEndpoint(), query)), "GET", QByteArray(), cancellation);
        const GoogleDriveFileList page = decodeFileList(answer.body);
        files.append(page.files);
        if (!page.nextPageToken)
            break;
        // A server that hands out a token twice would otherwise page forever.
        if (seenTokens.contains(*page.nextPageToken))
            throw GoogleDriveError::malformedResponse(QStringLiteral("the listing repeated a page"));
        // Remembers the tokens of all pages so far, so a longer cycle such as A, B, A is noticed
        // too, not just an immediate repeat.
        seenTokens.insert(*page.nextPageToken);
        pageToken = page.nextPageToken;
    }
    co_return files;
}

// Asks for the same fields as a listing, so the new folder comes back as a full record and needs
// no second request. Drive allows equal names in one folder, and nothing here looks for an
// existing one.
QCoro::Task<GoogleDriveFile> GoogleDriveRESTClient::createFolder(QString name, QString parentId,
                                                                std::shared_ptr<RemoteCancellation> cancellation)
{
    const QList<std::pair<QString, QString>> query{{QStringLiteral("fields"), fileFields()}};
    const QJsonObject body{{QStringLiteral("name"), name},
                           {QStringLiteral("mimeType"), QLatin1String(googleFolderMimeType)},
                           {QStringLiteral("parents"), QJsonArray{parentId}}};
    const GoogleHttp::Answer answer =
        co_await send(jsonRequest(withQuery(filesEndpoint(), query)), "POST", jsonBody(body), cancellation);
    co_return decodeFile(answer.body);
}

// The answer's body is ignored; a refusal arrives as an exception from send. No cancellation is
// passed, but closing the client still stops the request.
QCoro::Task<> GoogleDriveRESTClient::rename(QString fileId, QString newName)
{
    const QJsonObject body{{QStringLiteral("name"), newName}};
    co_await send(jsonRequest(fileURL(fileId)), "PATCH", jsonBody(body));
}

// Sets a flag on the item, which keeps its id and can be restored in Drive; listChildren no longer
// returns it.
QCoro::Task<> GoogleDriveRESTClient::trash(QString fileId)
{
    const QJsonObject body{{QStringLiteral("trashed"), true}};
    co_await send(jsonRequest(fileURL(fileId)), "PATCH", jsonBody(body));
}

// Skips the trash, so the item can't be restored afterwards. The answer isn't decoded, as a
// successful delete has no content.
QCoro::Task<> GoogleDriveRESTClient::deleteForGood(QString fileId)
{
    co_await send(jsonRequest(fileURL(fileId)), "DELETE", QByteArray());
}

// Works in two steps: a JSON request opens a resumable session, then one PUT sends the whole file
// to the address from the Location header. With replaceId the existing file gets new content under
// its old id; without it a new file is created in parentId.
QCoro::Task<GoogleDriveFile> GoogleDriveRESTClient::upload(QString localPath, QString name, QString parentId,
                                                           std::optional<QString> replaceId, Progress progress,
                                                           std::shared_ptr<RemoteCancellation> cancellation)
{
    // Opened before anything is sent: an unreadable file fails without leaving an empty upload session.
    S3UploadDelegate::OpenedFile local = co_await S3UploadDelegate::open(localPath);
    std::unique_ptr<QFile> file = std::move(local.file);
    const qint64 size = local.size;
    // By the name alone: asking the type database about the file itself would stat it here.
    const QString contentType = S3RESTClient::contentType(localPath);

    QUrl uploadEndpoint = GoogleEndpoints::current().upload;
    uploadEndpoint.setPath(QStringLiteral("/upload/drive/v3/files"));
    QJsonObject metadata;
    QByteArray verb = "POST";
    // When replacing, the metadata stays empty and goes out as {}, so the file keeps its name and
    // folder; name and parentId are not used.
    if (replaceId) {
        verb = "PATCH";
        uploadEndpoint.setPath(uploadEndpoint.path() + QLatin1Char('/') + encodeIdSegment(*replaceId), QUrl::StrictMode);
    } else {
        metadata = QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("parents"), QJsonArray{parentId}}};
    }
    const QList<std::pair<QString, QString>> query{{QStringLiteral("uploadType"), QStringLiteral("resumable")},
                                                   {QStringLiteral("fields"), fileFields()}};
    QNetworkRequest open = jsonRequest(withQuery(uploadEndpoint, query));
    open.setRawHeader("X-Upload-Content-Type", contentType.toUtf8());
    open.setRawHeader("X-Upload-Content-Length", QByteArray::number(size));
    // Only this opening request gets the refresh and retries of send; the PUT below doesn't.
    const GoogleHttp::Answer opened = co_await send(open, verb, jsonBody(metadata), cancellation);

    const QUrl session = QUrl::fromEncoded(opened.location, QUrl::StrictMode);
    // The answer can be a success and still lack a usable address. A relative one is refused as
    // well, since it names no host to send to.
    if (opened.location.isEmpty() || !session.isValid() || session.isRelative())
        throw GoogleDriveError::malformedResponse(QStringLiteral("no upload session was opened"));
    // The bearer token goes nowhere but Google's upload host.
    if (!GoogleEndpoints::current().mayCarryToken(session))
        throw GoogleDriveError::malformedResponse(QStringLiteral("the upload session is on an unexpected host"));

    // The client may have been closed while the session was being opened, and m_tokens is used
    // next.
    throwIfClosed();
    cancellation = followingClose(cancellation);
    const QString token = co_await m_tokens->accessToken(cancellation);
    QNetworkRequest put = GoogleHttp::request(session);
    put.setRawHeader("Content-Type", contentType.toUtf8());
    put.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    put.setHeader(QNetworkRequest::ContentLengthHeader, size);
    // Converted first: GCC 12 mis-destroys conversion temporaries of a co_await expression.
    std::unique_ptr<QIODevice> body = std::move(file);
    // The device is moved into the call, so the body can't be sent again from here. A 401 or 503
    // at this point is thrown at once, and a new try has to begin with upload itself.
    const GoogleHttp::Answer stored = co_await GoogleHttp::sendDevice(put, "PUT", std::move(body), progress, cancellation);
    if (!isSuccess(stored.status))
        throw GoogleDriveError::fromHTTPResponse(stored.status, stored.body);
    co_return decodeFile(stored.body);
}

// alt=media asks for the file's bytes; without it the same address returns the JSON record.
QCoro::Task<qint64> GoogleDriveRESTClient::downloadMedia(QString fileId, QString destination, Progress progress,
                                                         std::shared_ptr<RemoteCancellation> cancellation)
{
    const QList<std::pair<QString, QString>> query{{QStringLiteral("alt"), QStringLiteral("media")}};
    co_return co_await downloadAuthorized(withQuery(fileURL(fileId), query), destination, progress, cancellation);
}

QCoro::Task<qint64> GoogleDriveRESTClient::downloadAuthorized(QUrl url, QString destination, Progress progress,
                                                              std::shared_ptr<RemoteCancellation> cancellation)
{
    // Checked before a token is even requested, because the address comes from the caller and the
    // Authorization header must not reach a foreign host.
    if (!GoogleEndpoints::current().mayCarryToken(url))
        throw GoogleDriveError::malformedResponse(QStringLiteral("the download is on an unexpected host"));
    throwIfClosed();
    cancellation = followingClose(cancellation);
    const QString token = co_await m_tokens->accessToken(cancellation);
    QNetworkRequest request = GoogleHttp::request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const GoogleHttp::Answer answer = co_await GoogleHttp::download(request, destination, progress, cancellation);
    // Failures are thrown without a retry, with the reason and message read from the answer's
    // body.
    if (!isSuccess(answer.status))
        throw GoogleDriveError::fromHTTPResponse(answer.status, answer.body);
    co_return answer.written;
}

// Turns an unreadable body into an exception, so listChildren can't mistake it for an empty
// folder.
GoogleDriveFileList GoogleDriveRESTClient::decodeFileList(const QByteArray &body)
{
    auto list = GoogleDriveFileList::fromJson(body);
    if (!list)
        throw GoogleDriveError::malformedResponse(QStringLiteral("GoogleDriveFileList couldn't be read"));
    return *list;
}

// Valid JSON that isn't an object, such as an array, ends in the same error as a record without an
// id. createFolder and upload rely on this to return a complete record or throw.
GoogleDriveFile GoogleDriveRESTClient::decodeFile(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    auto file = document.isObject() ? GoogleDriveFile::fromJson(document.object()) : std::nullopt;
    if (!file)
        throw GoogleDriveError::malformedResponse(QStringLiteral("GoogleDriveFile couldn't be read"));
    return *file;
}
