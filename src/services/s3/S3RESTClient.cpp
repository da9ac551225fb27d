#include "services/s3/S3RESTClient.h"

#include "platform/AppLogger.h"
#include "platform/HttpDate.h"
#include "services/remote/RemoteCancellation.h"
#include "services/s3/S3DeleteBatch.h"
#include "services/s3/S3DownloadDelegate.h"
#include "services/s3/S3ETag.h"
#include "services/s3/S3Error.h"
#include "services/s3/S3ListParser.h"
#include "services/s3/S3ObjectBatch.h"
#include "services/s3/S3ProgressThrottle.h"
#include "services/s3/S3Retry.h"
#include "services/s3/S3UploadDelegate.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>

namespace {

const QByteArray &emptyPayloadHash()
{
    static const QByteArray hash = S3Signer::sha256Hex(QByteArray());
    return hash;
}

using S3DownloadDelegate::ReplyHolder;

std::optional<int> httpStatus(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

RemoteError lostConnection()
{
    return RemoteError(QStringLiteral("The connection to the storage service was lost."), ErrorKind::disconnected);
}

// A failure below HTTP. Qt's own words for a connection cut in the middle
// of a request ("Unknown error", "Connection closed") do not say what
// happened, and it ends a request whose transfer time-out passed as if it
// had been cancelled: each is said in the user's terms here. Where the
// connection never came about, Qt's reason (refused, host not found) is kept.
[[noreturn]] void throwTransportError(QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        throw RemoteError(QStringLiteral("Couldn’t connect to the storage service: ") + reply->errorString(),
                          ErrorKind::disconnected);
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        throw RemoteError(QStringLiteral("The storage service stopped answering, so the request was given up."),
                          ErrorKind::disconnected);
    case QNetworkReply::RemoteHostClosedError:
        // Closed before any of the answer came: a busy server's way too, to be tried again.
        if (!httpStatus(reply))
            throw S3Error::connectionReset();
        throw lostConnection();
    default:
        throw lostConnection();
    }
}

// Qt takes the close of an answer without a length (one ended by the close,
// or chunked) for its end, and reports it whole: a document there that
// doesn't read whole was cut short by the close, as one with its length
// would have been.
bool cutShort(const S3ListParser &parsed, bool lengthGiven)
{
    return !parsed.ok && !lengthGiven;
}

bool lengthGiven(const QNetworkReply *reply)
{
    return reply->hasRawHeader("Content-Length");
}

S3Error outsidePrefix(const QString &key, const QString &prefix)
{
    return S3Error::malformedResponse(QStringLiteral("the listing of “") + prefix + QStringLiteral("” named “") + key
                                      + QStringLiteral("”, which lies outside it"));
}

// How long a refusal asks to be left alone (Retry-After): seconds, or an HTTP date.
std::optional<std::chrono::milliseconds> retryAfter(const QNetworkReply *reply)
{
    const QByteArray value = reply->rawHeader("Retry-After").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = value.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(std::min<qint64>(seconds, 86'400) * 1000));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::optional<qint64> at = HttpDate::parse(value, now);
    if (!at)
        return std::nullopt;
    return std::chrono::milliseconds(std::clamp<qint64>(*at - now, 0, 86'400'000));
}

S3Error failureFromBody(int status, const QByteArray &body, const QNetworkReply *reply)
{
    const S3ListParser parsed = S3ListParser::parse(body);
    S3Error error = S3Error::requestFailed(status, parsed.errorCode, parsed.errorMessage);
    error.setRetryAfter(retryAfter(reply));
    return error;
}

// Passes 2xx; anything else becomes S3Error::requestFailed after one debug line.
void validateResponse(QNetworkReply *reply, const QByteArray &body)
{
    const std::optional<int> status = httpStatus(reply);
    if (!status) {
        if (reply->error() != QNetworkReply::NoError)
            throwTransportError(reply);
        throw S3Error::malformedResponse(QStringLiteral("no HTTP status"));
    }
    // The head alone proves nothing: a body that broke off is no answer, even after a 2xx.
    if (isSuccess(*status) && reply->error() == QNetworkReply::NoError)
        return;
    if (isSuccess(*status))
        throwTransportError(reply);
    const S3ListParser parsed = S3ListParser::parse(body);
    const QByteArray method = reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    const QString operation = method.isEmpty() ? QStringLiteral("?") : QString::fromLatin1(method);
    // The URL carries no credentials: requests are signed in headers.
    LOG_DEBUG(QStringLiteral("S3 ") + operation + QLatin1Char(' ') + reply->url().toString(QUrl::FullyEncoded)
              + QStringLiteral(" \u2192 ") + QString::number(*status) + QLatin1Char(' ')
              + parsed.errorCode.value_or(QStringLiteral("-")) + QLatin1Char(' ')
              + parsed.errorMessage.value_or(QString()));
    S3Error error = S3Error::requestFailed(*status, parsed.errorCode, parsed.errorMessage);
    error.setRetryAfter(retryAfter(reply));
    throw error;
}

// What the server answered. A reply aborted before its answer came (as
// a quit can leave a request of a replace's clean-up) is closed and holds
// nothing to read: it fails as the broken-off request it is.
QByteArray answerBody(QNetworkReply *reply)
{
    if (!reply->isOpen())
        throwTransportError(reply);
    return reply->readAll();
}


// Lists are built outside the coroutines: GCC 12 destroys the temporaries of
// a braced initializer list inside a coroutine twice.
S3RESTClient::QueryItems listingQuery(const QString &prefix, const std::optional<QString> &token, bool delimited)
{
    S3RESTClient::QueryItems query;
    query.append({QStringLiteral("list-type"), QStringLiteral("2")});
    if (delimited)
        query.append({QStringLiteral("delimiter"), QStringLiteral("/")});
    // Keys come back percent-encoded: an XML reader would change some as
    // written (a carriage return into a line feed) or refuse them (U+0001).
    query.append({QStringLiteral("encoding-type"), QStringLiteral("url")});
    query.append({QStringLiteral("max-keys"), QStringLiteral("1000")});
    if (!prefix.isEmpty())
        query.append({QStringLiteral("prefix"), prefix});
    if (token)
        query.append({QStringLiteral("continuation-token"), *token});
    return query;
}

S3RESTClient::QueryItems deleteBatchQuery()
{
    S3RESTClient::QueryItems query;
    query.append({QStringLiteral("delete"), std::optional<QString>()});
    return query;
}

S3Signer::HeaderList deleteBatchHeaders(const QByteArray &body)
{
    S3Signer::HeaderList headers;
    // S3 takes a batch only with a checksum of its body.
    headers.append({QByteArray("content-md5"), QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64()});
    headers.append({QByteArray("content-type"), QByteArray("application/xml")});
    return headers;
}

// A copy's headers; with an ETag expected, the condition the key must meet
// (S3's conditional writes): that ETag, or with an empty one, nothing there.
S3Signer::HeaderList copyHeaders(const QString &bucket, const QString &sourceKey, const std::optional<QString> &expectedETag)
{
    S3Signer::HeaderList headers;
    if (expectedETag && expectedETag->isEmpty())
        headers.append({QByteArray("if-none-match"), QByteArray("*")});
    else if (expectedETag)
        headers.append({QByteArray("if-match"), expectedETag->toUtf8()});
    headers.append({QByteArray("x-amz-copy-source"),
                    '/' + S3Signer::percentEncode(bucket, false) + '/' + S3Signer::percentEncode(sourceKey, true)});
    return headers;
}

// The ETag a copy's result names, as a version compares it; empty where it names none.
QString copiedETag(const QByteArray &body)
{
    QXmlStreamReader reader(body.trimmed());
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"ETag")
            return S3ETag::unquoted(reader.readElementText());
    }
    return QString();
}

// Whether a server refused a copy for its condition, which it doesn't take,
// rather than the copy itself.
// A conditional copy still answered 409 once its few sends went: not
// another request on the key under way, which ends within moments, but a
// server that takes no such copy. A copy refused so is never made, and no
// retry changes that.
void throwIfConflictsLast(const S3Error &error)
{
    if (error.errorCase() == S3Error::Case::requestFailed && error.status() == 409) {
        LOG_WARN(QStringLiteral("S3 copies made only over what a key holds are refused here as conflicts however "
                                "often they are sent"));
        throw S3Error::conditionalCopiesRefused(error.status(), error.code());
    }
}

bool refusesConditions(const S3Error &error)
{
    if (error.errorCase() != S3Error::Case::requestFailed)
        return false;
    const QString code = error.code().value_or(QString());
    return error.status() == 501
        || (error.status() == 400
            && (code == u"NotImplemented" || code == u"InvalidArgument" || code == u"InvalidRequest"));
}

S3Signer::HeaderList contentTypeHeader(const QString &localPath)
{
    S3Signer::HeaderList headers;
    headers.append({"content-type", S3RESTClient::contentType(localPath).toUtf8()});
    return headers;
}

}

namespace {

// The keys written lately into one bucket of one endpoint by any
// connection of this process, for as long as it runs: a second connection
// to it, or one made again after a disconnect, meets the same lagging
// listing as the one that wrote. Used on the GUI thread, as the clients are.
std::shared_ptr<QHash<QString, qint64>> writtenLatelyTo(const S3Configuration &configuration)
{
    static QHash<QString, std::shared_ptr<QHash<QString, qint64>>> records;
    const QUrl &endpoint = configuration.endpoint;
    const QString name = endpoint.scheme().toLower() + QStringLiteral("://") + endpoint.host().toLower() + u':'
        + QString::number(endpoint.port(endpoint.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80))
        + u'/' + configuration.bucket;
    std::shared_ptr<QHash<QString, qint64>> &record = records[name];
    if (!record)
        record = std::make_shared<QHash<QString, qint64>>();
    return record;
}

}

S3RESTClient::S3RESTClient(S3Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_signer(m_configuration.accessKeyId, m_configuration.secretAccessKey, m_configuration.region)
    , m_network(new QNetworkAccessManager(this))
    , m_bodies(new QNetworkAccessManager(this))
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
    , m_halted(std::make_shared<RemoteCancellation>())
    , m_writtenLately(writtenLatelyTo(m_configuration))
{
    for (QNetworkAccessManager *network : {m_network, m_bodies}) {
        network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        network->setCache(nullptr);
    }
}

S3RESTClient::~S3RESTClient() = default;

void S3RESTClient::invalidate()
{
    m_invalidated = true;
    m_halted->cancel();
}

std::shared_ptr<RemoteCancellation> S3RESTClient::stopOf(const std::shared_ptr<RemoteCancellation> &own) const
{
    if (own)
        return own;
    return m_stopOf ? RemoteCancellation::either(m_stopOf(), m_halted) : m_halted;
}

void S3RESTClient::checkUsable() const
{
    if (m_invalidated)
        throw RemoteError(QStringLiteral("This bucket connection was closed."), ErrorKind::disconnected);
}

S3RESTClient::Target S3RESTClient::makeURL(const std::optional<QString> &key, const QueryItems &query) const
{
    const QUrl &endpoint = m_configuration.endpoint;
    const QString host = endpoint.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        throw S3Error::invalidConfiguration(QStringLiteral("the endpoint has no host"));
    const QString scheme = endpoint.scheme().isEmpty() ? QStringLiteral("https") : endpoint.scheme().toLower();
    // Anything else (file:, ftp:) would make the network layer read or write something other than the bucket.
    if (scheme != u"https" && scheme != u"http")
        throw S3Error::invalidConfiguration(QStringLiteral("the endpoint must start with https:// or http://"));

    QByteArray authority = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : host.toLatin1();
    if (endpoint.port() >= 0)
        authority += ':' + QByteArray::number(endpoint.port());

    if (key && !canAddress(*key))
        throw unaddressable(*key);
    const QByteArray bucket = S3Signer::percentEncode(m_configuration.bucket, false);
    const QByteArray encodedKey = key ? S3Signer::percentEncode(*key, true) : QByteArray();
    Target target;
    if (m_configuration.usePathStyle) {
        target.host = authority;
        target.path = '/' + bucket + (key ? '/' + encodedKey : QByteArray());
    } else {
        target.host = bucket + '.' + authority;
        target.path = '/' + encodedKey;
    }

    QList<QPair<QByteArray, QByteArray>> pairs;
    for (const auto &[name, value] : query)
        pairs.append({S3Signer::percentEncode(name, false), S3Signer::percentEncode(value.value_or(QString()), false)});
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QByteArray> written;
    for (const auto &[name, value] : pairs)
        written.append(name + '=' + value);
    target.query = written.join('&');

    target.url = scheme.toLatin1() + "://" + target.host + target.path
        + (target.query.isEmpty() ? QByteArray() : '?' + target.query);
    if (!QUrl::fromEncoded(target.url, QUrl::StrictMode).isValid())
        throw S3Error::invalidConfiguration(QStringLiteral("couldn't build a URL for this request"));
    return target;
}

QNetworkRequest S3RESTClient::signedRequest(const QByteArray &method, const std::optional<QString> &key,
                                            const QueryItems &query, const S3Signer::HeaderList &headers,
                                            const QByteArray &payloadHash) const
{
    const Target target = makeURL(key, query);
    S3Signer::Request signing{method, target.host, target.path, target.query, headers, payloadHash};
    const S3Signer::HeaderList signedHeaders = m_signer.sign(signing, m_clock());

    QNetworkRequest request(QUrl::fromEncoded(target.url, QUrl::StrictMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CustomVerbAttribute, method);
    request.setTransferTimeout(60'000);
    for (const auto &[name, value] : signedHeaders) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            continue;
        // The Host header is set to exactly what was signed: the network layer
        // would otherwise write its own (lower-cased, ports dropped or kept by its rules).
        request.setRawHeader(name.compare("host", Qt::CaseInsensitive) == 0 ? QByteArray("Host") : name, value);
    }
    return request;
}

QCoro::Task<S3RESTClient::Answer> S3RESTClient::sendData(QByteArray method, std::optional<QString> key,
                                                        QueryItems query, QByteArray payload)
{
    if (method == "PUT" && key)
        noteWriting(*key);
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const std::function<QCoro::Task<Answer>()> send = [this, method, key, query, payload] {
        return sendDataOnce(method, key, query, payload);
    };
    co_return co_await S3Retry::run<Answer>(this, send, &S3Retry::isBusy, stopOf());
}

QCoro::Task<S3RESTClient::Answer> S3RESTClient::sendDataOnce(QByteArray method, std::optional<QString> key,
                                                            QueryItems query, QByteArray payload)
{
    checkUsable();
    const QByteArray payloadHash = payload.isEmpty() ? emptyPayloadHash() : S3Signer::sha256Hex(payload);
    QNetworkRequest request = signedRequest(method, key, query, {}, payloadHash);
    if (method == "PUT")
        request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
    ReplyHolder reply(m_network->sendCustomRequest(request, method, payload));
    co_await qCoro(reply.get()).waitForFinished();
    Answer answer{answerBody(reply.get()), lengthGiven(reply.get())};
    validateResponse(reply.get(), answer.body);
    co_return answer;
}

QCoro::Task<S3ObjectListing> S3RESTClient::fetchListing(QString prefix, QueryItems query)
{
    Answer answer;
    try {
        answer = co_await sendData("GET", std::nullopt, query, QByteArray());
    } catch (const S3Error &error) {
        if (error.errorCase() == S3Error::Case::requestFailed)
            throw S3Error::listingFailed(error.status(), error.code(), error.message());
        throw;
    }
    S3ListParser parsed = S3ListParser::parse(answer.body);
    if (cutShort(parsed, answer.lengthGiven))
        throw lostConnection();
    if (!parsed.ok)
        throw S3Error::malformedResponse(QStringLiteral("could not read the object listing"));
    // A server that matches prefixes loosely, or not at all, names keys of
    // other folders: whatever acts on the listing would act on them.
    const auto outside = [&prefix](const QString &entry) { return !entry.startsWith(prefix); };
    for (const S3ObjectListing::Object &object : std::as_const(parsed.listing.objects)) {
        if (outside(object.key))
            throw outsidePrefix(object.key, prefix);
    }
    for (const QString &common : std::as_const(parsed.listing.commonPrefixes)) {
        if (outside(common))
            throw outsidePrefix(common, prefix);
    }
    co_return std::move(parsed.listing);
}

QCoro::Task<S3ObjectListing> S3RESTClient::listObjects(QString prefix, std::optional<QString> continuationToken)
{
    co_return co_await fetchListing(prefix, listingQuery(prefix, continuationToken, true));
}

std::optional<QString> S3RESTClient::nextPage(const S3ObjectListing &page, QSet<QString> &seenTokens)
{
    if (!page.nextContinuationToken) {
        // Read as the last page, it would pass for the whole listing with keys missing.
        if (page.isTruncated)
            throw S3Error::malformedResponse(
                QStringLiteral("the listing said more keys followed but gave no way to read them"));
        return std::nullopt;
    }
    // A service that hands out the same token again would page forever.
    if (seenTokens.contains(*page.nextContinuationToken))
        throw S3Error::malformedResponse(QStringLiteral("the listing repeated a page and would never end"));
    seenTokens.insert(*page.nextContinuationToken);
    return page.nextContinuationToken;
}

QCoro::Task<QList<S3ObjectListing::Object>> S3RESTClient::listAllObjects(QString prefix, S3CancelFlag cancel)
{
    QList<S3ObjectListing::Object> result;
    std::optional<QString> token;
    QSet<QString> seenTokens;
    while (true) {
        if (cancel && cancel->load())
            throw RemoteError::cancelled();
        S3ObjectListing page = co_await fetchListing(prefix, listingQuery(prefix, token, false));
        result.append(page.objects);
        token = nextPage(page, seenTokens);
        if (!token)
            co_return result;
    }
}

QCoro::Task<QList<S3ObjectListing::Object>> S3RESTClient::listAllObjectsAndWrites(QString prefix, S3CancelFlag cancel)
{
    QPointer<S3RESTClient> self(this);
    QList<S3ObjectListing::Object> objects = co_await listAllObjects(prefix, cancel);
    if (!self)
        throw RemoteError::cancelled();
    QSet<QString> listed;
    for (const S3ObjectListing::Object &object : std::as_const(objects))
        listed.insert(object.key);
    QList<QString> unlisted;
    for (const QString &key : writtenLatelyBelow(prefix)) {
        if (!listed.contains(key) && canAddress(key))
            unlisted.append(key);
    }
    if (unlisted.isEmpty())
        co_return objects;
    const auto found = std::make_shared<QHash<QString, S3ObjectListing::Object>>();
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job look = [this, unlisted, found](qsizetype index) { return noteObject(unlisted.at(index), found); };
    const S3ObjectBatch::Check wanted = [cancel] {
        if (cancel && cancel->load())
            throw RemoteError::cancelled();
    };
    co_await S3ObjectBatch::run(unlisted.size(), look, wanted, 2 * S3ObjectBatch::requestsAtOnce);
    std::sort(unlisted.begin(), unlisted.end());
    for (const QString &key : std::as_const(unlisted)) {
        if (const auto object = found->constFind(key); object != found->cend())
            objects.append(*object);
    }
    co_return objects;
}

QCoro::Task<> S3RESTClient::noteObject(QString key, std::shared_ptr<QHash<QString, S3ObjectListing::Object>> found)
{
    if (const std::optional<S3ObjectListing::Object> object = co_await headObject(key))
        found->insert(key, *object);
}

QString S3RESTClient::contentType(const QString &localPath)
{
    static const QString fallback = QStringLiteral("application/octet-stream");
    const QFileInfo info(localPath);
    if (info.suffix().isEmpty())
        return fallback;
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(info.fileName());
    if (types.isEmpty() || types.first().isDefault())
        return fallback;
    return types.first().name();
}

QCoro::Task<> S3RESTClient::uploadFile(QString localPath, QString key, ProgressCallback progress,
                                       std::shared_ptr<RemoteCancellation> cancellation)
{
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const std::function<QCoro::Task<>()> send = [this, localPath, key, progress, cancellation] {
        return uploadOnce(localPath, key, progress, cancellation);
    };
    co_await S3Retry::run<void>(this, send, &S3Retry::isBusy, stopOf(cancellation));
}

QCoro::Task<> S3RESTClient::uploadOnce(QString localPath, QString key, ProgressCallback progress,
                                       std::shared_ptr<RemoteCancellation> cancellation)
{
    // Opened for each try: the body is read again from its start.
    S3UploadDelegate::OpenedFile opened = co_await S3UploadDelegate::open(localPath);
    if (opened.size > maximumUploadSize)
        throw S3Error::fileTooLarge(opened.size);
    std::unique_ptr<QFile> file = std::move(opened.file);
    checkUsable();
    noteWriting(key);

    QNetworkRequest request = signedRequest("PUT", key, {}, contentTypeHeader(localPath), S3Signer::unsignedPayload);
    request.setHeader(QNetworkRequest::ContentLengthHeader, opened.size);
    ReplyHolder reply(m_bodies->sendCustomRequest(request, "PUT", file.get()));
    // The reply starts reading the file from a queued call that runs even
    // when the reply was aborted before it (a stop that came first): the
    // file lives as long as the reply does, which is deleted later still.
    QFile *body = file.release();
    body->setParent(reply.get());
    if (progress)
        connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), S3ProgressThrottle::throttled(progress));
    const std::shared_ptr<const bool> sentWhole =
        S3UploadDelegate::stopInFlight(reply.get(), body, opened.size, cancellation);
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    if (cancellation && cancellation->isCancelled() && reply->error() == QNetworkReply::OperationCanceledError) {
        if (!*sentWhole)
            throw RemoteError::cancelled();
        throw RemoteError(QStringLiteral("The upload was stopped after all of “") + key.section(u'/', -1)
                              + QStringLiteral("” had gone out: the server may have stored it all the same."),
                          ErrorKind::cancelled);
    }
    validateResponse(reply.get(), answerBody(reply.get()));
}

QCoro::Task<> S3RESTClient::putEmptyObject(QString key)
{
    co_await sendData("PUT", key, {}, QByteArray());
}

QCoro::Task<> S3RESTClient::deleteObject(QString key)
{
    QPointer<S3RESTClient> self(this);
    co_await sendData("DELETE", key, {}, QByteArray());
    if (self)
        noteDeleted(key);
}

QCoro::Task<> S3RESTClient::copyObject(QString sourceKey, QString key)
{
    co_await sendCopyAgainWhileBusy(sourceKey, key, std::nullopt);
}

QCoro::Task<std::optional<QString>> S3RESTClient::copyObjectOver(QString sourceKey, QString key,
                                                                 std::optional<QString> expectedETag)
{
    if (expectedETag) {
        const HeldCopy held = co_await copyObjectHeldTo(sourceKey, key, *expectedETag);
        if (!held.unguarded)
            co_return held.answered;
    }
    co_return co_await sendCopyAgainWhileBusy(sourceKey, key, std::nullopt);
}

QCoro::Task<S3RESTClient::HeldCopy> S3RESTClient::copyObjectHeldTo(QString sourceKey, QString key, QString expectedETag)
{
    if (!holdsConditions())
        co_return HeldCopy{std::nullopt, true};
    // A 409 says another conditional request on the key was under way, not
    // that the key holds something else: asked again a moment later, the
    // server answers the condition.
    const auto mayHaveLanded = std::make_shared<bool>(false);
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const std::function<QCoro::Task<std::optional<QString>>()> send = [this, sourceKey, key, expectedETag, mayHaveLanded] {
        return sendHeldCopy(sourceKey, key, expectedETag, mayHaveLanded);
    };
    bool refused = false;
    try {
        // Bound before the return: GCC 12 destroys twice an aggregate temporary around a co_await.
        std::optional<QString> answered = co_await S3Retry::run<std::optional<QString>>(this, send, &S3Retry::isBusyOrConflict, stopOf());
        co_return HeldCopy{std::move(answered), false};
    } catch (const S3Error &error) {
        throwIfConflictsLast(error);
        if (!refusesConditions(error))
            throw;
        refused = true;
    }
    if (refused)
        noteConditionsRefused();
    co_return HeldCopy{std::nullopt, true};
}

QCoro::Task<std::optional<QString>> S3RESTClient::sendHeldCopy(QString sourceKey, QString key, QString expectedETag,
                                                               std::shared_ptr<bool> mayHaveLanded)
{
    if (*mayHaveLanded) {
        // Sent again, a copy that did land would meet its own condition refused.
        const std::optional<S3ObjectListing::Object> placed = co_await headObject(key);
        CopyHeld landed = CopyHeld::other;
        if (placed)
            landed = co_await holdsCopyOf(*placed, sourceKey);
        if (landed == CopyHeld::same)
            co_return S3ETag::unquoted(placed->etag);
    }
    std::exception_ptr failure;
    try {
        co_return co_await sendCopy(sourceKey, key, expectedETag);
    } catch (...) {
        failure = std::current_exception();
    }
    *mayHaveLanded = *mayHaveLanded || S3Retry::mayHaveActed(failure);
    std::rethrow_exception(failure);
}

namespace {

// Above this, a key whose ETag isn't its source's is not read whole to tell it by its bytes.
constexpr qint64 comparedAtMost = 16 * 1024 * 1024;

// Whether two objects' checksums of their whole bytes, as a head asked for
// them gives them, tell them the same or apart: nothing where no checksum
// of one kind is given for both, or the kind is made of parts (a checksum
// of part checksums differs for the same bytes cut otherwise).
std::optional<bool> sameByChecksums(const S3RESTClient::Checksums &one, const S3RESTClient::Checksums &other)
{
    const auto wholeOnes = [](const S3RESTClient::Checksums &sums) {
        return sums.type.compare("COMPOSITE", Qt::CaseInsensitive) != 0;
    };
    if (!wholeOnes(one) || !wholeOnes(other))
        return std::nullopt;
    std::optional<bool> same;
    for (auto it = one.values.cbegin(); it != one.values.cend(); ++it) {
        const auto theirs = other.values.constFind(it.key());
        if (theirs == other.values.cend() || it.value().contains('-') || theirs->contains('-'))
            continue;
        if (*theirs != it.value())
            return false;
        same = true;
    }
    return same;
}

}

QCoro::Task<S3RESTClient::CopyHeld> S3RESTClient::holdsCopyOf(S3ObjectListing::Object placed, QString sourceKey)
{
    const std::optional<S3ObjectListing::Object> source = co_await headObject(sourceKey);
    if (!source || source->size != placed.size)
        co_return CopyHeld::other;
    if (!placed.etag.isEmpty() && S3ETag::unquoted(placed.etag) == S3ETag::unquoted(source->etag))
        co_return CopyHeld::same;
    // A server that gives a copy an ETag of its own keeps its checksum: a
    // checksum of the whole bytes tells them at any size.
    const std::optional<Checksums> copiedSums = co_await checksumsOf(placed.key);
    const std::optional<Checksums> originalSums = co_await checksumsOf(sourceKey);
    if (copiedSums && originalSums) {
        if (const std::optional<bool> same = sameByChecksums(*copiedSums, *originalSums))
            co_return *same ? CopyHeld::same : CopyHeld::other;
    }
    if (placed.size > comparedAtMost)
        co_return CopyHeld::cantTell;
    const Answer copied = co_await sendData("GET", placed.key, {}, QByteArray());
    const Answer original = co_await sendData("GET", sourceKey, {}, QByteArray());
    co_return copied.body == original.body ? CopyHeld::same : CopyHeld::other;
}

QCoro::Task<std::optional<S3RESTClient::Checksums>> S3RESTClient::checksumsOf(QString key)
{
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const std::function<QCoro::Task<std::optional<Checksums>>()> send = [this, key] { return checksumsOnce(key); };
    co_return co_await S3Retry::run<std::optional<Checksums>>(this, send, &S3Retry::isBusy, stopOf());
}

QCoro::Task<std::optional<S3RESTClient::Checksums>> S3RESTClient::checksumsOnce(QString key)
{
    checkUsable();
    if (!canAddress(key))
        throw unaddressable(key);
    S3Signer::HeaderList headers;
    headers.append({QByteArray("x-amz-checksum-mode"), QByteArray("ENABLED")});
    QNetworkRequest request = signedRequest("HEAD", key, {}, headers, emptyPayloadHash());
    ReplyHolder reply(m_network->head(request));
    co_await qCoro(reply.get()).waitForFinished();
    if (httpStatus(reply.get()) == 404)
        co_return std::nullopt;
    validateResponse(reply.get(), QByteArray());
    static const QByteArray prefix("x-amz-checksum-");
    Checksums sums;
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        const QByteArray lower = name.toLower();
        if (lower == "x-amz-checksum-type")
            sums.type = value.trimmed();
        else if (lower.startsWith(prefix) && lower != "x-amz-checksum-mode")
            sums.values.insert(lower.mid(prefix.size()), value.trimmed());
    }
    co_return sums;
}

QCoro::Task<std::optional<QString>> S3RESTClient::sendCopyAgainWhileBusy(QString sourceKey, QString key,
                                                                         std::optional<QString> expectedETag)
{
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const std::function<QCoro::Task<std::optional<QString>>()> send = [this, sourceKey, key, expectedETag] {
        return sendCopy(sourceKey, key, expectedETag);
    };
    co_return co_await S3Retry::run<std::optional<QString>>(
        this, send, expectedETag ? &S3Retry::isBusyOrConflict : &S3Retry::isBusy, stopOf());
}

void S3RESTClient::noteConditionsRefused()
{
    // Copies running side by side may each meet the refusal: it is told once.
    if (!m_conditionalCopies)
        return;
    LOG_INFO(QStringLiteral("S3 copies made only over what a key holds aren’t served here; copying without"));
    m_conditionalCopies = false;
}

void S3RESTClient::dropConditions()
{
    if (!holdsConditions())
        return;
    LOG_WARN(QStringLiteral("S3 copies made only over what a key holds are refused here even where the key holds it; "
                            "copying without, so only the read just before each copy guards what it overwrites"));
    m_conditions = Conditions::notHeld;
}

QCoro::Task<bool> S3RESTClient::learnConditions(QString probeKey, QString sourceKey)
{
    QPointer<S3RESTClient> self(this);
    while (m_learningConditions) {
        co_await qCoro(this, &S3RESTClient::conditionsLearnt);
        if (!self)
            throw RemoteError::cancelled();
    }
    if (m_conditions != Conditions::unknown || !m_conditionalCopies)
        co_return false;
    m_learningConditions = true;
    std::exception_ptr failure;
    std::optional<bool> held;
    try {
        held = co_await probeConditions(sourceKey, probeKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw RemoteError::cancelled();
    m_learningConditions = false;
    if (held && m_conditionalCopies) {
        m_conditions = *held ? Conditions::held : Conditions::notHeld;
        if (*held)
            LOG_INFO(QStringLiteral("S3 copies made only over what a key holds are held to it here"));
        else
            LOG_WARN(QStringLiteral("S3 copies made only over what a key holds are taken here but not held to it; "
                                    "copying without, so only the read just before each copy guards what it "
                                    "overwrites"));
    }
    Q_EMIT conditionsLearnt();
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

QCoro::Task<std::optional<bool>> S3RESTClient::probeConditions(QString source, QString probeKey)
{
    co_await putEmptyObject(source);
    co_await putEmptyObject(probeKey);
    // An ETag no object has (one of several parts ends in their count, never 0),
    // then "only where nothing is" over a key that is there.
    const QList<QString> conditions{QStringLiteral("\"ffffffffffffffffffffffffffffffff-0\""), QString()};
    bool held = true;
    for (const QString &condition : conditions) {
        std::optional<QString> made;
        bool refused = false;
        try {
            made = co_await sendCopyAgainWhileBusy(source, probeKey, condition);
        } catch (const S3Error &error) {
            throwIfConflictsLast(error);
            if (!refusesConditions(error))
                throw;
            refused = true;
        }
        if (refused) {
            noteConditionsRefused();
            co_return std::nullopt;
        }
        if (made)
            held = false;
    }
    co_return held;
}

QCoro::Task<std::optional<QString>> S3RESTClient::sendCopy(QString sourceKey, QString key,
                                                           std::optional<QString> expectedETag)
{
    checkUsable();
    if (!canAddress(sourceKey))
        throw unaddressable(sourceKey);
    // Noted before it goes: a copy whose answer is lost may have landed.
    noteWriting(key);
    const S3Signer::HeaderList headers = copyHeaders(m_configuration.bucket, sourceKey, expectedETag);
    QNetworkRequest request = signedRequest("PUT", key, {}, headers, emptyPayloadHash());
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    // A copy lasts as long as its object is large, like a transfer of it.
    ReplyHolder reply(m_bodies->sendCustomRequest(request, "PUT", QByteArray()));
    // Sent, it may land whatever becomes of its answer; only the server's
    // refusal of this very try says it didn't, where no try before may have.
    const bool triedBefore = m_copiesMayHaveLanded.contains(key);
    m_copiesMayHaveLanded.insert(key);
    co_await qCoro(reply.get()).waitForFinished();
    const QByteArray body = answerBody(reply.get());
    const std::optional<int> status = httpStatus(reply.get());
    if (!triedBefore && status && ((*status >= 400 && *status <= 499) || *status == 503))
        m_copiesMayHaveLanded.remove(key);
    // The key held something else when the copy came. A 409 (another
    // conditional request on it was under way) is thrown, to be tried again.
    if (expectedETag && status && *status == 412)
        co_return std::nullopt;
    if (status && (*status == 501 || *status == 403)) {
        const S3ListParser refusal = S3ListParser::parse(body);
        LOG_WARN(QStringLiteral("S3 CopyObject refused: HTTP ") + QString::number(*status) + u' '
                 + refusal.errorCode.value_or(QStringLiteral("-")));
        // Not implemented may mean the condition, not the copy: the caller tries without.
        if (expectedETag && *status == 501)
            throw S3Error::requestFailed(*status, refusal.errorCode, refusal.errorMessage);
        throw S3Error::copyRefused(*status, refusal.errorCode);
    }
    validateResponse(reply.get(), body);
    // A long copy is answered 200 at once, then blanks while it runs, then
    // its result or its error: only a whole result says it was made.
    const S3ListParser parsed = S3ListParser::parse(body.trimmed());
    if (parsed.errorCode)
        throw S3Error::requestFailed(500, parsed.errorCode, parsed.errorMessage);
    if (cutShort(parsed, lengthGiven(reply.get())))
        throw RemoteError(QStringLiteral("The connection to the storage service was lost before the copy’s answer said "
                                         "the copy was made."),
                          ErrorKind::disconnected);
    if (!parsed.ok || parsed.root != u"CopyObjectResult")
        throw S3Error::malformedResponse(QStringLiteral("the copy’s answer broke off before it said the copy was made"));
    co_return copiedETag(body);
}

QCoro::Task<std::optional<S3ObjectListing::Object>> S3RESTClient::headObject(QString key)
{
    co_return co_await headObjectThrough(m_network, key);
}

QCoro::Task<std::optional<S3ObjectListing::Object>> S3RESTClient::headObjectThrough(QNetworkAccessManager *network, QString key)
{
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const std::function<QCoro::Task<std::optional<S3ObjectListing::Object>>()> send = [this, network, key] {
        return headOnce(network, key);
    };
    co_return co_await S3Retry::run<std::optional<S3ObjectListing::Object>>(this, send, &S3Retry::isBusy, stopOf());
}

QCoro::Task<std::optional<S3ObjectListing::Object>> S3RESTClient::headOnce(QNetworkAccessManager *network, QString key)
{
    checkUsable();
    if (!canAddress(key))
        throw unaddressable(key);
    QNetworkRequest request = signedRequest("HEAD", key, {}, {}, emptyPayloadHash());
    ReplyHolder reply(network->head(request));
    co_await qCoro(reply.get()).waitForFinished();
    if (httpStatus(reply.get()) == 404)
        co_return std::nullopt;
    validateResponse(reply.get(), QByteArray());
    S3ObjectListing::Object object;
    object.key = key;
    object.size = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    object.etag = QString::fromUtf8(reply->rawHeader("ETag"));
    if (const std::optional<qint64> modified = HttpDate::parse(reply->rawHeader("Last-Modified").trimmed()))
        object.lastModified = *modified;
    co_return object;
}

QCoro::Task<qint64> S3RESTClient::downloadObject(QString key, QString destination, ProgressCallback progress,
                                                 std::shared_ptr<RemoteCancellation> cancellation)
{
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const std::function<QCoro::Task<qint64>()> send = [this, key, destination, progress, cancellation] {
        return downloadOnce(key, destination, progress, cancellation);
    };
    co_return co_await S3Retry::run<qint64>(this, send, &S3Retry::isBusy, stopOf(cancellation));
}

QCoro::Task<qint64> S3RESTClient::downloadOnce(QString key, QString destination, ProgressCallback progress,
                                               std::shared_ptr<RemoteCancellation> cancellation)
{
    checkUsable();
    QNetworkRequest request = signedRequest("GET", key, {}, {}, emptyPayloadHash());
    // Counted bytes must be the object's bytes, not a compressed transfer of them.
    request.setRawHeader("Accept-Encoding", "identity");
    ReplyHolder reply(m_bodies->get(request));
    const S3DownloadDelegate::Outcome outcome =
        co_await S3DownloadDelegate::run(reply.get(), destination, progress, cancellation);
    if (outcome.placed)
        co_return outcome.written;
    if (outcome.transportFailed)
        throwTransportError(reply.get());
    if (outcome.status && !isSuccess(*outcome.status))
        throw failureFromBody(*outcome.status, outcome.errorBody, reply.get());
    if (reply->error() != QNetworkReply::NoError)
        throwTransportError(reply.get());
    if (!outcome.status)
        throw failureFromBody(0, outcome.errorBody, reply.get());
    throw S3Error::malformedResponse(QStringLiteral("the download ended before the whole file arrived"));
}

bool S3RESTClient::canAddress(const QString &key)
{
    for (const QStringView segment : QStringView(key).split(QLatin1Char('/'))) {
        if (segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

RemoteError S3RESTClient::unaddressable(const QString &key)
{
    return RemoteError(QStringLiteral("The object “") + key
                           + QStringLiteral("” can’t be reached from here: a “.” or “..” in its key would send the "
                                            "request to another object."),
                       ErrorKind::unsupported);
}

QCoro::Task<QSet<QString>> S3RESTClient::deleteObjects(QList<QString> keys, std::function<void()> beforeEach)
{
    QSet<QString> named;
    if (keys.isEmpty())
        co_return named;
    checkUsable();
    // All or nothing: a key found unreachable half-way would leave part of a folder deleted.
    for (const QString &key : std::as_const(keys)) {
        if (!canAddress(key))
            throw unaddressable(key);
    }
    // A folder's markers go after what is in it, the deepest first: a delete
    // cut part-way leaves every folder that still holds something listed.
    std::stable_sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        const bool aMarker = a.endsWith(QLatin1Char('/'));
        const bool bMarker = b.endsWith(QLatin1Char('/'));
        if (aMarker != bMarker)
            return bMarker;
        return aMarker && a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    qsizetype next = 0;
    while (next < keys.size() && m_deletesInBatches) {
        if (beforeEach)
            beforeEach();
        if (!S3DeleteBatch::canName(keys.at(next))) {
            co_await deleteObject(keys.at(next));
            ++next;
            continue;
        }
        QList<QString> batch;
        while (next + batch.size() < keys.size() && batch.size() < S3DeleteBatch::maximumKeys
               && S3DeleteBatch::canName(keys.at(next + batch.size())))
            batch.append(keys.at(next + batch.size()));
        next += batch.size();
        try {
            const QList<QString> deleted = co_await deleteBatch(batch);
            for (const QString &key : deleted)
                noteDeleted(key);
            named.unite(QSet<QString>(deleted.cbegin(), deleted.cend()));
        } catch (const S3Error &error) {
            // A server without DeleteObjects is asked for each key alone, from then on.
            if (!S3DeleteBatch::isUnsupported(error))
                throw;
            LOG_INFO(QStringLiteral("S3 DeleteObjects isn’t served here (") + error.userMessage()
                     + QStringLiteral("); deleting one object at a time"));
            m_deletesInBatches = false;
            next -= batch.size();
        }
    }
    const QList<QString> rest = keys.sliced(next);
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job deleteOne = [this, rest](qsizetype index) { return deleteObject(rest.at(index)); };
    co_await S3ObjectBatch::run(rest.size(), deleteOne, beforeEach);
    co_return named;
}

QCoro::Task<QList<QString>> S3RESTClient::keysHeld(QList<QString> keys)
{
    QList<QString> held;
    if (keys.isEmpty())
        co_return held;
    const auto found = std::make_shared<QSet<QString>>();
    // Every other read goes on the connections that carry transfers, so
    // that twice as many run at once: a proof by name costs a round trip a
    // key, and a delete of many keys waits for all of them.
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job look = [this, keys, found](qsizetype index) {
        return noteIfHeld(keys.at(index), found, index % 2 == 1);
    };
    co_await S3ObjectBatch::run(keys.size(), look, {}, 2 * S3ObjectBatch::requestsAtOnce);
    for (const QString &key : std::as_const(keys)) {
        if (found->contains(key))
            held.append(key);
    }
    co_return held;
}

QCoro::Task<> S3RESTClient::noteIfHeld(QString key, std::shared_ptr<QSet<QString>> held, bool alongBodies)
{
    if (canAddress(key)) {
        if (co_await headObjectThrough(alongBodies ? m_bodies : m_network, key))
            held->insert(key);
        co_return;
    }
    // No request path can name it: no key that begins with this one sorts
    // before it, so the first page of a listing from it says whether it is there.
    const S3ObjectListing page = co_await fetchListing(key, listingQuery(key, std::nullopt, true));
    for (const S3ObjectListing::Object &object : page.objects) {
        if (object.key == key)
            held->insert(key);
    }
}

QCoro::Task<QList<QString>> S3RESTClient::deleteAgainAlone(QList<QString> keys, std::function<void()> beforeEach)
{
    const S3ObjectBatch::Job deleteOne = [this, keys](qsizetype index) { return deleteIfThere(keys.at(index)); };
    co_await S3ObjectBatch::run(keys.size(), deleteOne, beforeEach);
    co_return co_await keysHeld(keys);
}

QCoro::Task<> S3RESTClient::deleteIfThere(QString key)
{
    try {
        co_await deleteObject(key);
    } catch (const AppError &error) {
        if (error.kind() != ErrorKind::notFound)
            throw;
    }
}

QCoro::Task<QList<QString>> S3RESTClient::deleteBatch(QList<QString> keys)
{
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const std::function<QCoro::Task<QList<QString>>()> send = [this, keys] { return deleteBatchOnce(keys); };
    co_return co_await S3Retry::run<QList<QString>>(this, send, &S3Retry::isBusy, stopOf());
}

QCoro::Task<QList<QString>> S3RESTClient::deleteBatchOnce(QList<QString> keys)
{
    checkUsable();
    const QByteArray body = S3DeleteBatch::body(keys);
    QNetworkRequest request =
        signedRequest("POST", std::nullopt, deleteBatchQuery(), deleteBatchHeaders(body), S3Signer::sha256Hex(body));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    ReplyHolder reply(m_network->sendCustomRequest(request, "POST", body));
    co_await qCoro(reply.get()).waitForFinished();
    const QByteArray answer = answerBody(reply.get());
    validateResponse(reply.get(), answer);
    // A key the answer names as refused stops the folder's delete, as does
    // an error after the answer began. An entry of the answer's list of
    // errors is a key not deleted, whether it gives a code or not; what an
    // answer that broke off names says nothing: it was cut, or can't be read.
    const S3ListParser parsed = S3ListParser::parse(answer.trimmed());
    if (cutShort(parsed, lengthGiven(reply.get())))
        throw lostConnection();
    if (parsed.errorEntries > 0 && parsed.ok) {
        LOG_WARN(QStringLiteral("S3 DeleteObjects refused \"") + parsed.errorKey.value_or(QString()) + QStringLiteral("\": ")
                 + parsed.errorCode.value_or(QStringLiteral("-")));
        throw S3Error::deleteRefused(parsed.errorKey, parsed.errorCode, parsed.errorMessage);
    }
    if (parsed.errorCode && parsed.ok)
        throw S3Error::requestFailed(parsed.errorCode == u"AccessDenied" ? 403 : 500, parsed.errorCode,
                                     parsed.errorMessage);
    if (!parsed.ok || parsed.root != u"DeleteResult")
        throw S3Error::malformedResponse(QStringLiteral("the answer to a delete of several objects couldn’t be read"));
    co_return parsed.deletedKeys;
}

namespace {

// How long, and how many, keys written are remembered for a listing that
// lags behind writes: such a listing catches up within seconds.
constexpr std::chrono::minutes writtenLatelyFor{10};
constexpr qsizetype writtenLatelyAtMost = 50'000;

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isLate(qint64 written, qint64 now)
{
    return now - written > std::chrono::duration_cast<std::chrono::milliseconds>(writtenLatelyFor).count();
}

}

void S3RESTClient::noteWriting(const QString &key)
{
    const qint64 now = steadyNow();
    QHash<QString, qint64> &written = *m_writtenLately;
    if (written.size() >= writtenLatelyAtMost) {
        written.removeIf([now](QHash<QString, qint64>::iterator entry) { return isLate(entry.value(), now); });
        // Still full: the older half goes, once for as many writes.
        if (written.size() >= writtenLatelyAtMost) {
            QList<qint64> times = written.values();
            const auto middle = times.begin() + times.size() / 2;
            std::nth_element(times.begin(), middle, times.end());
            const qint64 oldestKept = *middle;
            written.removeIf([oldestKept](QHash<QString, qint64>::iterator entry) { return entry.value() < oldestKept; });
        }
    }
    written.insert(key, now);
}

void S3RESTClient::noteDeleted(const QString &key)
{
    m_writtenLately->remove(key);
}

QList<QString> S3RESTClient::writtenLatelyBelow(const QString &prefix)
{
    const qint64 now = steadyNow();
    QList<QString> keys;
    for (auto it = m_writtenLately->cbegin(); it != m_writtenLately->cend(); ++it) {
        if (it.key().startsWith(prefix) && !isLate(it.value(), now))
            keys.append(it.key());
    }
    return keys;
}
