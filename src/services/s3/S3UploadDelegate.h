#pragma once

#include <QCoroTask>
#include <QFile>
#include <QString>

#include <memory>

class QNetworkReply;
class RemoteCancellation;

// The local side of an upload, for the S3 and the Drive clients: the file is
// opened and measured on a worker thread, since it may sit on a slow or dead
// mount, and handed to the calling thread open.
namespace S3UploadDelegate {

struct OpenedFile
{
    std::unique_ptr<QFile> file;
    qint64 size = 0;
};

// Opens the regular file at localPath (a path in NativePath's text form) for
// reading. Throws RemoteError with the system's reason, of the errno's
// kind, when it cannot be opened or is not a regular file.
QCoro::Task<OpenedFile> open(QString localPath);

// Ends the upload reply (its body read from body, size bytes, on this
// thread) once cancellation is cancelled, at once when it already is, but
// only while part of the body is still unread: a request whose body went out
// whole may still be stored by the server, so it is left to finish and its
// answer says what happened. Whoever undoes a stopped upload then sees every
// object that can land land first. Nothing when cancellation is empty.
void stopWhileUnsent(QNetworkReply *reply, const QIODevice *body, qint64 size,
                     const std::shared_ptr<RemoteCancellation> &cancellation);

// Ends the upload reply once cancellation is cancelled, at once when it
// already is, however much of its body went out: a server that holds a
// request never holds the user's Stop with it. The flag tells, once the
// reply was ended so, whether its body had gone out whole by then: the
// server may store such an object all the same, and the user is told so.
std::shared_ptr<const bool> stopInFlight(QNetworkReply *reply, const QIODevice *body, qint64 size,
                                         const std::shared_ptr<RemoteCancellation> &cancellation);

}
