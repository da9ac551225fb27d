#include "services/gdrive/GoogleHttp.h"

#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"
#include "services/s3/S3DownloadDelegate.h"
#include "services/s3/S3ProgressThrottle.h"
#include "services/s3/S3UploadDelegate.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace GoogleHttp {

namespace {

constexpr int requestTimeoutMs = 60 * 1000;

using S3DownloadDelegate::ReplyHolder;

RemoteError unreachable(QNetworkReply *reply)
{
    return RemoteError(QStringLiteral("Google Drive couldn't be reached: ") + reply->errorString(), ErrorKind::disconnected);
}

// A stop that came first sends nothing.
void throwIfStopped(const std::shared_ptr<RemoteCancellation> &cancellation, const QString &text)
{
    if (cancellation && cancellation->isCancelled())
        throw RemoteError(text, ErrorKind::cancelled);
}

// Whether the reply ended because the caller stopped it.
bool wasStopped(QNetworkReply *reply, const std::shared_ptr<RemoteCancellation> &cancellation)
{
    return cancellation && cancellation->isCancelled() && reply->error() == QNetworkReply::OperationCanceledError;
}

const QString operationCancelled = QStringLiteral("The operation was cancelled.");
const QString uploadCancelled = QStringLiteral("The upload was cancelled.");

// Turns a finished reply into an answer, throwing for transport failures.
// A stop is the caller's to tell: Qt ends a request whose time limit passed
// as if it had been cancelled, and that is a server that stopped answering.
Answer finish(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            throw RemoteError(QStringLiteral("Google Drive stopped answering, so the request was given up."),
                              ErrorKind::disconnected);
        throw unreachable(reply);
    }
    Answer answer;
    answer.status = status.toInt();
    answer.location = reply->rawHeader("Location");
    return answer;
}

}

QNetworkAccessManager &network()
{
    static QNetworkAccessManager *manager = [] {
        auto *created = new QNetworkAccessManager();
        created->setAutoDeleteReplies(false);
        return created;
    }();
    return *manager;
}

QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                         std::shared_ptr<RemoteCancellation> cancellation)
{
    throwIfStopped(cancellation, operationCancelled);
    ReplyHolder reply(network().sendCustomRequest(request, verb, body));
    S3DownloadDelegate::abortOnCancel(reply.get(), cancellation);
    if (!reply->isFinished())
        co_await reply.get();
    // An answer complete before the stop is still the server's word on what it did.
    if (wasStopped(reply.get(), cancellation))
        throw RemoteError(operationCancelled, ErrorKind::cancelled);
    Answer answer = finish(reply.get());
    answer.body = reply->readAll();
    co_return answer;
}

QCoro::Task<Answer> sendDevice(QNetworkRequest request, QByteArray verb, std::unique_ptr<QIODevice> body,
                               std::function<void(qint64, qint64)> uploadProgress,
                               std::shared_ptr<RemoteCancellation> cancellation)
{
    // Also for an empty body, which has nothing left unsent to stop for.
    throwIfStopped(cancellation, uploadCancelled);
    const qint64 size = body->size();
    ReplyHolder reply(network().sendCustomRequest(request, verb, body.get()));
    // The reply's queued start reads the body even after an abort that came
    // first: the body goes with the reply.
    QIODevice *sent = body.release();
    sent->setParent(reply.get());
    if (uploadProgress)
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                         S3ProgressThrottle::throttled(uploadProgress));
    S3UploadDelegate::stopWhileUnsent(reply.get(), sent, size, cancellation);
    if (!reply->isFinished())
        co_await reply.get();
    // A stop after the whole body went out was left to the server: its
    // answer, not the stop, says whether the file is there.
    if (wasStopped(reply.get(), cancellation))
        throw RemoteError(uploadCancelled, ErrorKind::cancelled);
    Answer answer = finish(reply.get());
    answer.body = reply->readAll();
    co_return answer;
}

QCoro::Task<Answer> download(QNetworkRequest request, QString destination, std::function<void(qint64, qint64)> progress,
                             std::shared_ptr<RemoteCancellation> cancellation)
{
    throwIfStopped(cancellation, QStringLiteral("The download was cancelled."));
    // Counted bytes must be the bytes on disk, so no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    ReplyHolder reply(network().get(request));
    const S3DownloadDelegate::Outcome outcome = co_await S3DownloadDelegate::run(reply.get(), destination, progress, cancellation);
    Answer answer = finish(reply.get());
    if (outcome.placed) {
        answer.written = outcome.written;
        co_return answer;
    }
    if (answer.status >= 200 && answer.status <= 299)
        throw RemoteError(QStringLiteral("The download was cut short: ") + reply->errorString(), ErrorKind::disconnected);
    // A refusal whose body broke off is a lost connection, not an answer to act on.
    if (outcome.transportFailed)
        throw unreachable(reply.get());
    answer.body = outcome.errorBody;
    co_return answer;
}

}
