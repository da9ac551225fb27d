#include "platform/Trash.h"

#include "platform/AppPaths.h"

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
// exists), so such a link goes into the home Trash here, in the layout
// every freedesktop Trash reader expects.
bool moveDanglingLinkToTrash(const QString &path, const QString &dataHome, QString *errorString)
{
    const QString trash = dataHome + QStringLiteral("/Trash");
    const QString files = trash + QStringLiteral("/files");
    const QString info = trash + QStringLiteral("/info");
    // A new Trash is private to its owner, as the other Trash writers make it.
    if ((!QFileInfo::exists(trash) && mkdir(QFile::encodeName(trash).constData(), S_IRWXU) != 0 && errno != EEXIST)
        || !QDir().mkpath(files) || !QDir().mkpath(info))
        return cannotCreateTrash(errorString, dataHome);

    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString name = absolute.section(QLatin1Char('/'), -1);
    const QByteArray record = "[Trash Info]\nPath="
        + QUrl::toPercentEncoding(absolute, "/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + '\n';
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QString candidate = attempt == 1 ? name : name + QLatin1Char('.') + QString::number(attempt);
        const QByteArray infoPath = QFile::encodeName(info + QLatin1Char('/') + candidate + QStringLiteral(".trashinfo"));
        const int fd = open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(errorString, QString::fromLocal8Bit(strerror(errno)));
        }
        const bool written = write(fd, record.constData(), size_t(record.size())) == record.size();
        const bool closed = close(fd) == 0;
        const QByteArray target = QFile::encodeName(files + QLatin1Char('/') + candidate);
        if (written && closed
            && renameat2(AT_FDCWD, QFile::encodeName(absolute).constData(), AT_FDCWD, target.constData(),
                         RENAME_NOREPLACE) == 0)
            return true;
        const int code = written && closed ? errno : EIO;
        unlink(infoPath.constData());
        if (code == EEXIST)
            continue;
        return fail(errorString, QString::fromLocal8Bit(strerror(code)));
    }
    return fail(errorString, QString::fromLocal8Bit(strerror(EEXIST)));
}

bool isDanglingLink(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    return lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode) && stat(native.constData(), &info) != 0;
}

}

bool Trash::moveToTrash(const QString &path, QString *errorString)
{
    // Without the data home, Qt puts "files/" and "info/" under the current
    // working directory and still reports success.
    const QString dataHome = AppPaths::dataHome();
    if (!QDir().mkpath(dataHome))
        return cannotCreateTrash(errorString, dataHome);
    if (isDanglingLink(path))
        return moveDanglingLinkToTrash(path, dataHome, errorString);
    QFile file(path);
    if (file.moveToTrash())
        return true;
    return fail(errorString, file.errorString());
}
