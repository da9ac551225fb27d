#include "services/local/FileRename.h"

#include "platform/AppLogger.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"
#include "services/local/FileOperationError.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/NativePath.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// 0 or the errno of a rename that refuses to replace its destination.
int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = NativePath::encode(from);
    const QByteArray target = NativePath::encode(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: link then unlink never replaces either;
    // folders cannot be linked, so they fall back to a checked rename.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0)
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

bool sameItem(const QString &a, const QString &b)
{
    struct stat sa {};
    struct stat sb {};
    return ::lstat(NativePath::encode(a).constData(), &sa) == 0 && ::lstat(NativePath::encode(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FileRename::Outcome failure(int error, const QString &to)
{
    const QString description = QString::fromLocal8Bit(std::strerror(error));
    if (error == EEXIST || error == ENOTEMPTY)
        return {false, FileRename::nameTakenMessage(QFileInfo(to).fileName()), description};
    return {false, description, description};
}

} // namespace

QString FileRename::nameTakenMessage(const QString &name)
{
    return QStringLiteral("The name “%1” is already taken. Please choose a different name.").arg(name);
}

FileRename::Outcome FileRename::moveItemHandlingCaseChange(const QString &from, const QString &to)
{
    const QFileInfo source(from);
    const QFileInfo target(to);
    const bool caseOnly = source.fileName().toLower() == target.fileName().toLower();
    // Only where the destination is the item itself (a file system that
    // ignores case) does the change need a detour; a real other item with
    // that name is taken, as everywhere else.
    if (caseOnly && sameItem(from, to)) {
        const QString temporary = target.absolutePath() + QLatin1Char('/') + temporaryPrefix
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (const int error = renameNoReplace(from, temporary))
            return failure(error, to);
        if (const int error = renameNoReplace(temporary, to)) {
            renameNoReplace(temporary, from);
            return failure(error, to);
        }
        return {true, {}, {}};
    }
    if (const int error = renameNoReplace(from, to))
        return failure(error, to);
    return {true, {}, {}};
}

QCoro::Task<QString> FileRename::renameItem(QString path, QString newName)
{
    const QString oldName = PathText::lastComponent(path);
    if (const QString problem = PathText::folderNameProblem(newName); !problem.isEmpty())
        throw FileOperationError(problem, EINVAL);
    const QString destination = PathText::child(PathText::parent(path), newName);
    // The move may touch a slow or remote file system: never on the GUI thread.
    QFuture<Outcome> moving = QtConcurrent::run(moveItemHandlingCaseChange, path, destination);
    const Outcome outcome = co_await moving;
    if (!outcome.ok) {
        LOG_ERROR(QStringLiteral("Rename failed for ") + oldName + QStringLiteral(": ") + outcome.errorDescription);
        throw FileOperationError(outcome.message, 0);
    }
    LOG_INFO(QStringLiteral("Renamed ") + path + QStringLiteral(" to ") + newName);
    Q_EMIT NotificationHub::instance().pathMoved(path, destination);
    co_return destination;
}
