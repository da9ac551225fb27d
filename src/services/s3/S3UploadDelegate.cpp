/*
 * Opens a local file for upload on a worker thread and ties a running upload to its cancellation.
 * The worker hands back a raw file pointer or an error number, which S3UploadDelegate::open turns
 * into an owned file or a RemoteError on the calling thread. The two stop functions differ in what
 * they do once the body is fully read: one lets the reply finish, the other ends it and records
 * the fact.
 */
#include "services/s3/S3UploadDelegate.h"

#include "platform/NativePath.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"

#include <QCoroFuture>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Opening
{
    QFile *file = nullptr;
    qint64 size = 0;
    int errorNumber = 0;
};

// On a worker. Never blocks on a FIFO, and measures the file it opened,
// not whatever the name leads to a moment later.
Opening openOnWorker(QString localPath, QThread *home)
{
    const QByteArray native = NativePath::encode(localPath);
    const int descriptor = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return Opening{nullptr, 0, errno};
    // Zeroed, so that S_ISDIR below is false after a failed fstat and the errno of that call is
    // reported.
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = S_ISDIR(info.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
        ::close(descriptor);
        return Opening{nullptr, 0, code};
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    auto *file = new QFile;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        delete file;
        return Opening{nullptr, 0, EIO};
    }
    // An object can only be pushed away by the thread it lives on, so the worker must do this
    // before it returns.
    file->moveToThread(home);
    return Opening{file, qint64(info.st_size), 0};
}

}

QCoro::Task<S3UploadDelegate::OpenedFile> S3UploadDelegate::open(QString localPath)
{
    // currentThread is evaluated here, on the caller's thread, and so names the thread the file is
    // moved to.
    const Opening opened = co_await QtConcurrent::run(&openOnWorker, localPath, QThread::currentThread());
    if (!opened.file)
        throw RemoteError(QStringLiteral("Couldn’t read “") + NativePath::displayText(localPath)
                              + QStringLiteral("”: ") + QString::fromLocal8Bit(std::strerror(opened.errorNumber)),
                          AppError::kindForErrno(opened.errorNumber));
    co_return OpenedFile{std::unique_ptr<QFile>(opened.file), opened.size};
}

void S3UploadDelegate::stopWhileUnsent(QNetworkReply *reply, const QIODevice *body, qint64 size,
                                       const std::shared_ptr<RemoteCancellation> &cancellation)
{
    if (!cancellation)
        return;
    // The network layer reads the body on this thread as it sends it, so a
    // position short of the end means the server cannot have it whole.
    const QPointer<const QIODevice> watched(body);
    // A body already destroyed counts as sent, so the reply is left alone.
    const auto stop = [reply, watched, size] {
        if (reply->isRunning() && watched && watched->pos() < size)
            reply->abort();
    };
    // With reply as the context, the connection ends with it and stop never sees a dead reply. The
    // check that follows covers a cancellation made before this call.
    QObject::connect(cancellation.get(), &RemoteCancellation::cancelled, reply, stop);
    if (cancellation->isCancelled())
        stop();
}

std::shared_ptr<const bool> S3UploadDelegate::stopInFlight(QNetworkReply *reply, const QIODevice *body, qint64 size,
                                                          const std::shared_ptr<RemoteCancellation> &cancellation)
{
    auto sentWhole = std::make_shared<bool>(false);
    if (!cancellation)
        return sentWhole;
    const QPointer<const QIODevice> watched(body);
    const auto stop = [reply, watched, size, sentWhole] {
        if (!reply->isRunning())
            return;
        // The network layer reads the body on this thread as it sends it.
        *sentWhole = !watched || watched->pos() >= size;
        reply->abort();
    };
    QObject::connect(cancellation.get(), &RemoteCancellation::cancelled, reply, stop);
    if (cancellation->isCancelled())
        stop();
    return sentWhole;
}
