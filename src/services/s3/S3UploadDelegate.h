#pragma once

#include <QCoroTask>
#include <QFile>
#include <QString>

#include <memory>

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

}
