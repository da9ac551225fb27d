#include "services/s3/S3DownloadDelegate.h"

#include "platform/NativePath.h"
#include "platform/WorkerThreads.h"
#include "services/local/FileCopier.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"
#include "services/s3/S3ProgressThrottle.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFuture>
#include <QNetworkReply>
#include <QPromise>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype maximumErrorBody = 1 << 20;
constexpr qint64 chunkSize = 1 << 20;
// Bytes handed to the writer and not yet on disk, beyond which the reply waits.
constexpr qint64 maximumQueued = 8 * chunkSize;

// Shared by the writers of every download; a writer stuck on a dead mount
// holds one thread, never the GUI thread.
QThreadPool &writerThreads()
{
    static QThreadPool &pool = newWorkerPool(4);
    return pool;
}

std::optional<int> httpStatus(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt;
}

bool isSuccess(const std::optional<int> &status)
{
    return status && *status >= 200 && *status <= 299;
}

// The file side of one download. Jobs are queued from the GUI thread and run
// one at a time, in order, on a writer thread.
class FileWriter : public std::enable_shared_from_this<FileWriter>
{
public:
    explicit FileWriter(QByteArray destination)
        : m_destination(std::move(destination))
    {
    }

    ~FileWriter()
    {
        // Only when the download was dropped before it finished.
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        if (!m_temporary.isEmpty() && !m_placed)
            ::unlink(m_temporary.constData());
    }

    void write(QByteArray chunk)
    {
        m_queued += chunk.size();
        enqueue([this, chunk = std::move(chunk)] {
            writeNow(chunk);
            m_queued -= chunk.size();
            const std::lock_guard lock(m_mutex);
            if (m_drained)
                m_drained();
        });
    }

    // Puts the file in place (keep) or removes it; the future ends when that is done.
    QFuture<void> finish(bool keep)
    {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> done = promise->future();
        enqueue([this, keep, promise] {
            finishNow(keep);
            promise->finish();
        });
        return done;
    }

    // Called on the writer thread after each chunk; set and cleared on the GUI thread.
    void setDrainedHandler(std::function<void()> handler)
    {
        const std::lock_guard lock(m_mutex);
        m_drained = std::move(handler);
    }

    qint64 queuedBytes() const { return m_queued.load(); }
    bool hasFailed() const { return m_failed.load(); }
    // Read only once the future of finish() has ended.
    RemoteError failure() const
    {
        return RemoteError(QStringLiteral("Couldn’t save the download: ") + m_errorText,
                           AppError::kindForErrno(m_errorNumber));
    }

private:
    void enqueue(std::function<void()> job)
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_running)
            return;
        m_running = true;
        writerThreads().start([self = shared_from_this()] { self->drain(); });
    }

    void drain()
    {
        for (;;) {
            std::function<void()> job;
            {
                const std::lock_guard lock(m_mutex);
                if (m_jobs.empty()) {
                    m_running = false;
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    void fail(int code)
    {
        if (m_failed.exchange(true))
            return;
        m_errorNumber = code;
        m_errorText = QString::fromLocal8Bit(std::strerror(code));
    }

    // A new file beside the destination, made here so that nothing already
    // there (a link, another download's file) is ever opened.
    bool ensureOpen()
    {
        if (m_descriptor >= 0)
            return true;
        if (m_failed)
            return false;
        const qsizetype slash = m_destination.lastIndexOf('/');
        const QByteArray folder = m_destination.left(slash + 1);
        // A download's own hidden name is its scratch already, in its
        // command's record: written in place, so that a kill leaves
        // nothing a settle doesn't know of.
        if (LocalDownloadTarget::isScratchName(NativePath::decode(m_destination.mid(slash + 1)))) {
            const int descriptor = ::open(m_destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor < 0) {
                fail(errno);
                return false;
            }
            m_descriptor = descriptor;
            m_temporary = m_destination;
            return true;
        }
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QByteArray candidate = folder + ".corvanthel-download-"
                + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
            const int descriptor = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0) {
                m_descriptor = descriptor;
                m_temporary = candidate;
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        fail(errno);
        return false;
    }

    void writeNow(const QByteArray &chunk)
    {
        if (!ensureOpen())
            return;
        const char *data = chunk.constData();
        qsizetype left = chunk.size();
        while (left > 0) {
            const ssize_t written = ::write(m_descriptor, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
                return;
            }
            data += written;
            left -= written;
        }
    }

    void finishNow(bool keep)
    {
        if (keep && ensureOpen()) {
            const int closed = ::close(std::exchange(m_descriptor, -1));
            if (closed != 0)
                fail(errno);
            // rename() replaces the entry itself: a link there is replaced, not followed.
            else if (m_temporary == m_destination || ::rename(m_temporary.constData(), m_destination.constData()) == 0) {
                m_placed = true;
                FileCopier::checkpoint("arrived", m_destination);
            }
            else
                fail(errno);
        }
        if (m_descriptor >= 0)
            ::close(std::exchange(m_descriptor, -1));
        if (!m_temporary.isEmpty() && !m_placed)
            ::unlink(m_temporary.constData());
    }

    const QByteArray m_destination;
    QByteArray m_temporary;
    int m_descriptor = -1;
    bool m_placed = false;
    int m_errorNumber = 0;
    QString m_errorText;
    std::atomic_bool m_failed = false;
    std::atomic<qint64> m_queued = 0;

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    std::function<void()> m_drained;
};

struct Received
{
    qint64 bytes = 0;
    QByteArray errorBody;
    qint64 errorBytes = 0; // all of a refusal's body, also past what is kept
};

}

bool S3DownloadDelegate::isTransportFailure(QNetworkReply::NetworkError error)
{
    // Network and proxy failures have codes below 200, content, protocol and
    // server errors above; of those only a malformed answer is the
    // connection's fault.
    return (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

void S3DownloadDelegate::ReplyDeleter::operator()(QNetworkReply *reply) const
{
    reply->deleteLater();
}

void S3DownloadDelegate::abortOnCancel(QNetworkReply *reply, const std::shared_ptr<RemoteCancellation> &cancellation)
{
    if (!cancellation)
        return;
    QObject::connect(cancellation.get(), &RemoteCancellation::cancelled, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    if (cancellation->isCancelled() && reply->isRunning())
        reply->abort();
}

QCoro::Task<S3DownloadDelegate::Outcome> S3DownloadDelegate::run(QNetworkReply *reply, QString destination,
                                                                 Progress progress,
                                                                 std::shared_ptr<RemoteCancellation> cancellation)
{
    auto writer = std::make_shared<FileWriter>(NativePath::encode(destination));
    auto received = std::make_shared<Received>();
    // The reply holds at most this much while the writer is behind.
    reply->setReadBufferSize(2 * chunkSize);

    // Moves what the reply holds to the writer, up to the writer's limit
    // unless everything is asked for. A failed answer's body is kept for the error.
    const auto pump = [reply, writer, received](bool everything) {
        // An aborted reply is closed: it has nothing more to give.
        if (!reply->isOpen())
            return;
        if (!isSuccess(httpStatus(reply))) {
            const QByteArray bytes = reply->readAll();
            received->errorBytes += bytes.size();
            received->errorBody += bytes.left(maximumErrorBody - received->errorBody.size());
            return;
        }
        if (writer->hasFailed()) {
            reply->readAll();
            if (reply->isRunning())
                reply->abort();
            return;
        }
        while (reply->bytesAvailable() > 0 && (everything || writer->queuedBytes() < maximumQueued)) {
            QByteArray chunk = reply->read(chunkSize);
            received->bytes += chunk.size();
            writer->write(std::move(chunk));
        }
    };
    auto context = std::make_unique<QObject>();
    QObject *receiver = context.get();
    QObject::connect(reply, &QNetworkReply::readyRead, receiver, [pump] { pump(false); });
    writer->setDrainedHandler([receiver, pump] {
        QMetaObject::invokeMethod(receiver, [pump] { pump(false); }, Qt::QueuedConnection);
    });
    if (progress) {
        // Only the object's own bytes count: a refusal's error document is no part of it.
        QObject::connect(reply, &QNetworkReply::downloadProgress, receiver,
                         [reply, report = S3ProgressThrottle::throttled(progress)](qint64 received, qint64 expected) {
                             if (isSuccess(httpStatus(reply)))
                                 report(received, expected);
                         });
    }

    abortOnCancel(reply, cancellation);

    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    pump(true);
    // No more hand-overs: notices still queued for the receiver die with it.
    writer->setDrainedHandler({});
    context.reset();

    Outcome outcome;
    outcome.status = httpStatus(reply);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool whole = isSuccess(outcome.status) && reply->error() == QNetworkReply::NoError
        && (!length.isValid() || length.toLongLong() == received->bytes);
    const bool stopped = cancellation && cancellation->isCancelled();
    QFuture<void> finished = writer->finish(whole && !stopped && !writer->hasFailed());
    co_await finished;
    if (stopped)
        throw RemoteError(QStringLiteral("The download was cancelled."), ErrorKind::cancelled);
    if (writer->hasFailed())
        throw writer->failure();
    outcome.placed = whole;
    if (whole)
        outcome.written = received->bytes;
    outcome.errorBody = std::move(received->errorBody);
    // Qt may report a refusal whose body broke off as the refusal alone,
    // depending on whether it saw the close or the end first: the count
    // against the announced length says it either way.
    const bool refusalCut = !isSuccess(outcome.status) && length.isValid() && received->errorBytes < length.toLongLong();
    outcome.transportFailed = isTransportFailure(reply->error()) || refusalCut;
    co_return outcome;
}
