#include "services/gdrive/GoogleHttp.h"

#include "services/remote/RemoteError.h"
#include "services/s3/S3ProgressThrottle.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace GoogleHttp {

namespace {

constexpr int requestTimeoutMs = 60 * 1000;

// Turns a finished reply into an answer, throwing for transport failures.
Answer finish(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const ErrorKind kind =
            reply->error() == QNetworkReply::OperationCanceledError ? ErrorKind::cancelled : ErrorKind::disconnected;
        throw RemoteError(QStringLiteral("Google Drive couldn't be reached: ") + reply->errorString(), kind);
    }
    Answer answer;
    answer.status = status.toInt();
    answer.location = reply->rawHeader("Location");
    return answer;
}

bool isLink(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A name beside path that nothing holds yet, not even a dangling link.
QString freeNameBeside(const QString &path)
{
    const QString folder = QFileInfo(path).path();
    while (true) {
        const QString candidate = folder + QStringLiteral("/.corvanthel-download-")
            + QString::number(QRandomGenerator::system()->generate64(), 36);
        struct stat info {};
        if (::lstat(QFile::encodeName(candidate).constData(), &info) != 0 && errno == ENOENT)
            return candidate;
    }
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

QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, QByteArray body)
{
    std::unique_ptr<QNetworkReply> reply(network().sendCustomRequest(request, verb, body));
    co_await reply.get();
    Answer answer = finish(reply.get());
    answer.body = reply->readAll();
    co_return answer;
}

QCoro::Task<Answer> sendDevice(QNetworkRequest request, QByteArray verb, QIODevice *body,
                               std::function<void(qint64, qint64)> uploadProgress)
{
    std::unique_ptr<QNetworkReply> reply(network().sendCustomRequest(request, verb, body));
    if (uploadProgress)
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                         S3ProgressThrottle::throttled(uploadProgress));
    co_await reply.get();
    Answer answer = finish(reply.get());
    answer.body = reply->readAll();
    co_return answer;
}

QCoro::Task<Answer> download(QNetworkRequest request, QString destination, std::function<void(qint64, qint64)> progress)
{
    // Counted bytes must be the bytes on disk, so no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    // QSaveFile writes through a link at its path, into whatever the link
    // names, even outside the folder the user chose. A link there is replaced
    // instead: the download goes to a free name beside it and is renamed over
    // the link once complete, so a failure still leaves the link as it was.
    const QString writePath = isLink(destination) ? freeNameBeside(destination) : destination;
    auto file = std::make_unique<QSaveFile>(writePath);
    file->setDirectWriteFallback(false);
    if (!file->open(QIODevice::WriteOnly))
        throw RemoteError(QStringLiteral("Couldn't write ") + destination + QStringLiteral(": ") + file->errorString(),
                          ErrorKind::permission);
    std::unique_ptr<QNetworkReply> reply(network().get(request));
    QByteArray errorBody;
    bool writeFailed = false;
    QSaveFile *target = file.get();
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&, raw = reply.get()] {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = raw->readAll();
        if (status < 200 || status > 299) {
            errorBody += chunk;
            return;
        }
        if (target->write(chunk) != chunk.size() && !writeFailed) {
            writeFailed = true;
            raw->abort();
        }
    });
    if (progress)
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), S3ProgressThrottle::throttled(progress));
    co_await reply.get();
    if (writeFailed) {
        file->cancelWriting();
        throw RemoteError(QStringLiteral("Couldn't write ") + destination + QStringLiteral(": ") + file->errorString(),
                          ErrorKind::other);
    }
    Answer answer;
    try {
        answer = finish(reply.get());
    } catch (...) {
        file->cancelWriting();
        throw;
    }
    const QByteArray rest = reply->readAll();
    if (answer.status < 200 || answer.status > 299 || reply->error() != QNetworkReply::NoError) {
        file->cancelWriting();
        answer.body = errorBody + rest;
        if (answer.status >= 200 && answer.status <= 299)
            throw RemoteError(QStringLiteral("The download was cut short: ") + reply->errorString(),
                              ErrorKind::disconnected);
        co_return answer;
    }
    file->write(rest);
    if (!file->commit())
        throw RemoteError(QStringLiteral("Couldn't write ") + destination + QStringLiteral(": ") + file->errorString(),
                          ErrorKind::other);
    if (writePath != destination
        && ::rename(QFile::encodeName(writePath).constData(), QFile::encodeName(destination).constData()) != 0) {
        const QString reason = qt_error_string(errno);
        QFile::remove(writePath);
        throw RemoteError(QStringLiteral("Couldn't write ") + destination + QStringLiteral(": ") + reason,
                          ErrorKind::other);
    }
    co_return answer;
}

}
