#pragma once

#include "services/s3/S3Configuration.h"
#include "services/s3/S3ObjectListing.h"
#include "services/remote/RemoteError.h"
#include "services/s3/S3Signer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class RemoteCancellation;

// A shared flag that long operations check between steps (pages, objects).
using S3CancelFlag = std::shared_ptr<std::atomic_bool>;

// Talks to one bucket of an S3-compatible service over HTTP(S), signing
// every request with Signature V4. No third-party S3 code: URLs are built by
// hand so that what is signed is byte for byte what is sent, redirects are
// never followed (a redirect cannot carry the old signature), and bodies of
// downloads stream to disk. Lives on the GUI thread; its operations may run
// at the same time. A request a busy server answers "try again" to goes
// again a few times, after a pause (S3Retry).
class S3RESTClient : public QObject
{
    Q_OBJECT
public:
    using ProgressCallback = std::function<void(qint64 done, qint64 expected)>;
    using QueryItems = QList<QPair<QString, std::optional<QString>>>;

    static constexpr qint64 maximumUploadSize = 5368709120LL;

    explicit S3RESTClient(S3Configuration configuration, QObject *parent = nullptr);
    ~S3RESTClient() override;

    const S3Configuration &configuration() const { return m_configuration; }

    // The request target, in wire form.
    struct Target
    {
        QByteArray url;  // scheme://host[:port]/path?query
        QByteArray host; // the Host header: host and, when the endpoint names one, ":" port
        QByteArray path;
        QByteArray query;
    };
    // Throws S3Error::invalidConfiguration.
    Target makeURL(const std::optional<QString> &key, const QueryItems &query) const;
    // The signed request; `headers` are signed and sent as well.
    QNetworkRequest signedRequest(const QByteArray &method, const std::optional<QString> &key,
                                  const QueryItems &query, const S3Signer::HeaderList &headers,
                                  const QByteArray &payloadHash) const;

    QCoro::Task<S3ObjectListing> listObjects(QString prefix, std::optional<QString> continuationToken);
    // Every object below the prefix, all pages. Stops with a cancellation when
    // `cancel` is set between pages, and with a malformed-response error when
    // the service repeats a continuation token (it would never end).
    QCoro::Task<QList<S3ObjectListing::Object>> listAllObjects(QString prefix, S3CancelFlag cancel = {});
    // The same, and the keys below prefix this client wrote lately
    // (writtenLatelyBelow) that the listing leaves out, each read by its
    // name: what a listing that lags behind writes doesn't show yet is
    // there for every operation of this connection all the same.
    QCoro::Task<QList<S3ObjectListing::Object>> listAllObjectsAndWrites(QString prefix, S3CancelFlag cancel = {});
    // The token of the page after this one, nothing after the last. A page
    // that says more follow without a token fails the listing, as does a
    // token handed out twice (the listing would never end).
    static std::optional<QString> nextPage(const S3ObjectListing &page, QSet<QString> &seenTokens);
    // Once cancellation is cancelled the request ends at once, however much
    // of it went out or however long the server holds it, and a cancelled
    // error is thrown: one that says the server may have stored the object
    // where its body had gone out whole (S3UploadDelegate::stopInFlight).
    QCoro::Task<> uploadFile(QString localPath, QString key, ProgressCallback progress,
                             std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<> putEmptyObject(QString key);
    // Streams the object to a temporary file beside the destination and
    // renames it over the destination only when every byte arrived. Once
    // cancellation is cancelled the request ends, the temporary file goes
    // and a cancelled error is thrown. The bytes put in place.
    QCoro::Task<qint64> downloadObject(QString key, QString destination, ProgressCallback progress,
                                 std::shared_ptr<RemoteCancellation> cancellation = {});
    // Copies an object to another key on the server (CopyObject); the bytes never travel here.
    QCoro::Task<> copyObject(QString sourceKey, QString key);
    // The same, made only while the key reads as expected: with the ETag
    // given, only over that object; with an empty one, only where nothing
    // is. The ETag the copy answered, which is the placed object's own (a
    // copy of an object encrypted with keys the server manages gets another
    // than its source); nothing where the server refused it for the key's
    // state (412). A copy the server answers 409 (another conditional
    // request on the key was under way) is tried again, a few times, and
    // that failure thrown where it keeps answering so.
    // The condition is sent only where the server is known to hold to it
    // (learnConditions): elsewhere, and where a server won't take
    // conditional copies, the copy is made without, and the caller's read
    // just before it is all that guards the key. Without an ETag expected,
    // the copy is made whatever the key holds.
    QCoro::Task<std::optional<QString>> copyObjectOver(QString sourceKey, QString key,
                                                       std::optional<QString> expectedETag);
    // What a copy made only on its condition came to.
    struct HeldCopy
    {
        // Made: the ETag the copy answered, as copyObjectOver's. Nothing
        // where it wasn't made.
        std::optional<QString> answered;
        // Not made because the server isn't, or no longer, known to hold the
        // condition (or refuses conditional copies): only a read of the key
        // can guard a copy now. Otherwise a copy not made was refused for
        // the key's state (412).
        bool unguarded = false;
    };
    // The copy of copyObjectOver with an ETag expected (empty: only where
    // nothing is), never made without its condition: where the condition
    // guards nothing here, no copy is sent at all. Sent again where the
    // server was busy or answered 409; where a try may have landed though
    // it failed (its answer lost), the key is read before the next: one
    // that reads as the source (size and ETag) is that try's copy.
    QCoro::Task<HeldCopy> copyObjectHeldTo(QString sourceKey, QString key, QString expectedETag);
    // What an object read holds against what a copy of a source would.
    enum class CopyHeld
    {
        // Another size, checksum or bytes: not the copy.
        other,
        // The source's size and ETag, or where its ETag is another (a server
        // may give a copy one of its own), its checksum of the whole bytes,
        // or where the server gives none, its very bytes.
        same,
        // The source's size, but neither ETag nor checksum says more, and it
        // is too large to be read whole: it may be the copy or not.
        cantTell,
    };
    // Whether the object read holds what a copy of sourceKey would. A
    // refused conditional copy may have met this very copy, landed while
    // its answer was lost; such a key is no other client's write.
    QCoro::Task<CopyHeld> holdsCopyOf(S3ObjectListing::Object placed, QString sourceKey);
    // The checksums a head gives of an object when asked for them
    // (x-amz-checksum-mode), by their kind ("crc32", "sha256" …), and
    // whether they are of the whole bytes or of parts (x-amz-checksum-type).
    struct Checksums
    {
        QHash<QByteArray, QByteArray> values;
        QByteArray type;
    };
    // Whether a copy into key sent since forgetCopyTries(key) may have
    // landed though no answer said it was made: a try whose answer was lost
    // (a closed connection, a stop, a 500), however the copy ended.
    bool copyMayHaveLanded(const QString &key) const { return m_copiesMayHaveLanded.contains(key); }
    void forgetCopyTries(const QString &key) { m_copiesMayHaveLanded.remove(key); }
    // Learns, once for this client, whether the server holds a conditional
    // copy to its condition: two copies of sourceKey onto probeKey, both of
    // which it writes first, that must both be refused (412), one over an
    // ETag the key hasn't, one only where nothing is. Both must be keys of
    // the caller's own that no item of the user's can be, and nobody else
    // writes; the caller deletes them. Whether it wrote them (nothing where
    // the conditions were known, or learnt meanwhile by another caller).
    // A server that takes such a copy and makes it, or answers otherwise,
    // holds no condition: that is logged once, and no copy is made on a
    // condition here from then on.
    QCoro::Task<bool> learnConditions(QString probeKey, QString sourceKey);
    // Whether a copy on a condition would first learn the server's ways (learnConditions).
    bool learnsConditionsFirst() const { return m_conditions == Conditions::unknown && m_conditionalCopies; }
    // Whether copies are made on their conditions here (learnConditions).
    bool holdsConditions() const { return m_conditions == Conditions::held && m_conditionalCopies; }
    // The server refused a copy for its condition although the key reads
    // as the condition named: its conditions guard nothing, and copies go
    // without them from then on (logged once).
    void dropConditions();
    // The object of the key, read by a request whose path names it (a
    // listing may lag behind writes and deletes, a head does not); nothing
    // where the server has no such key.
    QCoro::Task<std::optional<S3ObjectListing::Object>> headObject(QString key);
    QCoro::Task<> deleteObject(QString key);
    // In DeleteObjects requests of up to a thousand keys (one at a time, a
    // few at once, where the server has none); the first failure stops
    // further keys and is thrown. beforeEach may stop the delete before a
    // request starts (a session's end). The keys a batch's answer named as
    // deleted, exactly as sent: a key deleted alone is named by nothing.
    QCoro::Task<QSet<QString>> deleteObjects(QList<QString> keys, std::function<void()> beforeEach = {});
    // The keys below prefix this process wrote lately into the bucket
    // (uploaded, copied, made), through this client or another on the same
    // endpoint and bucket, whether or not the write was answered, that no
    // delete was answered for since: a listing that lags behind writes may
    // leave them out for a while.
    QList<QString> writtenLatelyBelow(const QString &prefix);
    // Which of the keys the bucket holds, each read by its name: a listing
    // may still name a key deleted a moment ago, or not yet one just
    // written. A lone DELETE's answer is no proof: a server may delete
    // another key it takes the name for ("x " trimmed to "x") and answer
    // 204 all the same.
    QCoro::Task<QList<QString>> keysHeld(QList<QString> keys);
    // Each key once more alone, by a request whose path names it (one
    // already gone is no failure), then read back: the keys still held.
    QCoro::Task<QList<QString>> deleteAgainAlone(QList<QString> keys, std::function<void()> beforeEach = {});

    static QString contentType(const QString &localPath);
    // Whether a request can name the key exactly. The network layer resolves
    // "." and ".." segments of every request path, so a key holding one
    // would reach another object: such keys are refused before anything is sent.
    static bool canAddress(const QString &key);
    static RemoteError unaddressable(const QString &key);
    // Lets running requests finish and refuses new ones; none is sent again.
    void invalidate();
    // The stop of the requests that have none of their own, taken as each
    // starts: once it is cancelled, such a request is sent no more, and its
    // pause before a repeat ends.
    void setStop(std::function<std::shared_ptr<RemoteCancellation>()> current) { m_stopOf = std::move(current); }

    // The clock the signatures use; tests pin it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    // What a request's answer held, and whether its head gave its length.
    struct Answer
    {
        QByteArray body;
        bool lengthGiven = false;
    };
    QCoro::Task<Answer> sendData(QByteArray method, std::optional<QString> key, QueryItems query, QByteArray payload);
    // A page below prefix; one that names a key or folder outside it is malformed.
    QCoro::Task<S3ObjectListing> fetchListing(QString prefix, QueryItems query);
    // The keys the answer names as deleted.
    QCoro::Task<QList<QString>> deleteBatch(QList<QString> keys);
    // A copy, made only while the key reads as expected where one is: the
    // ETag it answered, nothing where the server refused it for the key's
    // state (412); a 409 is thrown. Sent once.
    QCoro::Task<std::optional<QString>> sendCopy(QString sourceKey, QString key, std::optional<QString> expectedETag);
    // The same, sent again where the server was busy, and where the copy
    // goes on a condition, where it met another conditional request (409).
    QCoro::Task<std::optional<QString>> sendCopyAgainWhileBusy(QString sourceKey, QString key,
                                                               std::optional<QString> expectedETag);
    // One try of a conditional copy sent again: where a try before may have
    // made the copy (its answer lost), the key is read first, and one that
    // reads as its source is that copy, made.
    QCoro::Task<std::optional<QString>> sendHeldCopy(QString sourceKey, QString key, QString expectedETag,
                                                     std::shared_ptr<bool> mayHaveLanded);
    // Each sent once: their callers send them again while the server is busy.
    QCoro::Task<Answer> sendDataOnce(QByteArray method, std::optional<QString> key, QueryItems query, QByteArray payload);
    QCoro::Task<> uploadOnce(QString localPath, QString key, ProgressCallback progress,
                             std::shared_ptr<RemoteCancellation> cancellation);
    QCoro::Task<qint64> downloadOnce(QString key, QString destination, ProgressCallback progress,
                               std::shared_ptr<RemoteCancellation> cancellation);
    QCoro::Task<std::optional<S3ObjectListing::Object>> headOnce(QNetworkAccessManager *network, QString key);
    // Nothing where the server has no such key.
    QCoro::Task<std::optional<Checksums>> checksumsOf(QString key);
    QCoro::Task<std::optional<Checksums>> checksumsOnce(QString key);
    QCoro::Task<QList<QString>> deleteBatchOnce(QList<QString> keys);
    // Two copies the server must refuse where it holds conditions: whether
    // it refused both; nothing where it refuses conditions altogether.
    QCoro::Task<std::optional<bool>> probeConditions(QString source, QString probeKey);
    void noteConditionsRefused();
    QCoro::Task<> noteIfHeld(QString key, std::shared_ptr<QSet<QString>> held, bool alongBodies);
    QCoro::Task<> noteObject(QString key, std::shared_ptr<QHash<QString, S3ObjectListing::Object>> found);
    void noteWriting(const QString &key);
    void noteDeleted(const QString &key);
    QCoro::Task<std::optional<S3ObjectListing::Object>> headObjectThrough(QNetworkAccessManager *network, QString key);
    QCoro::Task<> deleteIfThere(QString key);
    void checkUsable() const;
    // A request's stop: its own, else the client's (setStop, invalidate).
    std::shared_ptr<RemoteCancellation> stopOf(const std::shared_ptr<RemoteCancellation> &own = {}) const;

    S3Configuration m_configuration;
    S3Signer m_signer;
    QNetworkAccessManager *m_network;
    // Object bodies, and the copies the server makes of them, travel on
    // connections of their own: a folder transfer or a replace's copies
    // fill every connection the network layer opens to a host, and a
    // listing or a delete must not wait behind them.
    QNetworkAccessManager *m_bodies;
    std::function<QDateTime()> m_clock;
    bool m_invalidated = false;
    std::function<std::shared_ptr<RemoteCancellation>()> m_stopOf;
    // Cancelled once the client is invalidated.
    std::shared_ptr<RemoteCancellation> m_halted;
    // Until the server shows it has no DeleteObjects.
    bool m_deletesInBatches = true;
    // Until the server refuses a copy made only over what the key held.
    bool m_conditionalCopies = true;
    // Whether the server was seen to hold a copy to its condition.
    enum class Conditions { unknown, held, notHeld };
    Conditions m_conditions = Conditions::unknown;
    bool m_learningConditions = false;
    // writtenLatelyBelow's keys, each with when it was last written, shared
    // by every client of this process on the same endpoint and bucket.
    std::shared_ptr<QHash<QString, qint64>> m_writtenLately;
    // The keys of copyMayHaveLanded.
    QSet<QString> m_copiesMayHaveLanded;

Q_SIGNALS:
    // The learning of learnConditions ended, however it ended.
    void conditionsLearnt();
};
