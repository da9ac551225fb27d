#include "platform/Trash.h"

#include "platform/AppPaths.h"
#include "platform/NativePath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(QString *errorString, const QString &text)
{
    if (errorString)
        *errorString = text;
    return false;
}

bool cannotCreateTrash(QString *errorString, const QString &dataHome)
{
    return fail(errorString, QStringLiteral("The Trash folder in “%1” cannot be created.").arg(dataHome));
}

// Qt refuses a link whose target is gone (it asks whether the target
// exists), and reaches an item only by a text path, which loses bytes that
// are not UTF-8: such items go into the home Trash here, by their exact
// bytes, in the layout every freedesktop Trash reader expects.
bool moveExactlyToTrash(const QByteArray &nativePath, const QString &dataHome, QString *errorString)
{
    const QString trash = dataHome + QStringLiteral("/Trash");
    const QString files = trash + QStringLiteral("/files");
    const QString info = trash + QStringLiteral("/info");
    // A new Trash is private to its owner, as the other Trash writers make it.
    if ((!QFileInfo::exists(trash) && mkdir(QFile::encodeName(trash).constData(), S_IRWXU) != 0 && errno != EEXIST)
        || !QDir().mkpath(files) || !QDir().mkpath(info))
        return cannotCreateTrash(errorString, dataHome);

    const QByteArray absolute = nativePath.startsWith('/')
        ? nativePath
        : QFile::encodeName(QDir::currentPath()) + '/' + nativePath;
    const QByteArray name = absolute.mid(absolute.lastIndexOf('/') + 1);
    const QByteArray record = "[Trash Info]\nPath=" + absolute.toPercentEncoding("/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + '\n';
    const QByteArray infoFolder = QFile::encodeName(info) + '/';
    const QByteArray filesFolder = QFile::encodeName(files) + '/';
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QByteArray candidate = attempt == 1 ? name : name + '.' + QByteArray::number(attempt);
        const QByteArray infoPath = infoFolder + candidate + ".trashinfo";
        const int fd = open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(errorString, QString::fromLocal8Bit(strerror(errno)));
        }
        const bool written = write(fd, record.constData(), size_t(record.size())) == record.size();
        const bool closed = close(fd) == 0;
        const QByteArray target = filesFolder + candidate;
        if (written && closed
            && renameat2(AT_FDCWD, absolute.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return true;
        const int code = written && closed ? errno : EIO;
        unlink(infoPath.constData());
        if (code == EEXIST)
            continue;
        return fail(errorString, QString::fromLocal8Bit(strerror(code)));
    }
    return fail(errorString, QString::fromLocal8Bit(strerror(EEXIST)));
}

bool isDanglingLink(const QByteArray &native)
{
    struct stat info;
    return lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode) && stat(native.constData(), &info) != 0;
}

}

bool Trash::moveToTrash(const QString &path, QString *errorString)
{
    return moveToTrash(NativePath::encode(path), errorString);
}

bool Trash::moveToTrash(const QByteArray &nativePath, QString *errorString)
{
    // Without the data home, Qt puts "files/" and "info/" under the current
    // working directory and still reports success.
    const QString dataHome = AppPaths::dataHome();
    if (!QDir().mkpath(dataHome))
        return cannotCreateTrash(errorString, dataHome);
    const QString path = NativePath::decode(nativePath);
    if (isDanglingLink(nativePath) || NativePath::hasRawBytes(path))
        return moveExactlyToTrash(nativePath, dataHome, errorString);
    QFile file(path);
    if (file.moveToTrash())
        return true;
    return fail(errorString, file.errorString());
}
