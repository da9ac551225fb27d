/*
 * Sets up and inspects real files on disk for tests. The functions that write or link end the
 * process through qFatal when they fail, while the readers answer an empty value for what can't be
 * opened, so an empty result doesn't tell a missing file from an empty one. The functions ending
 * in Native pass names as raw bytes and never through QString.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Builds small real trees for the file-operation tests.
namespace FileTree {

inline QString write(const QString &path, const QByteArray &content)
{
    // Missing parent folders are made first, so a test can write "a/b/c.txt" into an empty folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    return path;
}

inline QString folder(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

inline QString link(const QString &target, const QString &path)
{
    if (symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
        qFatal("cannot link %s", qPrintable(path));
    return path;
}

inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline struct stat lstatOf(const QString &path)
{
    // Zeroed because the result of lstat isn't checked: a missing path reads as mode 0 and inode
    // 0.
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

inline bool exists(const QString &path)
{
    struct stat info;
    // lstat looks at the link itself, so a dangling link exists here.
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Sets a modification time in whole seconds since the epoch.
inline void setModified(const QString &path, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Names as the file system holds them, for names that are not valid UTF-8.
inline QByteArray writeNative(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size())
        qFatal("cannot write %s", path.constData());
    ::close(fd);
    return path;
}

inline QByteArray readNative(const QByteArray &path)
{
    // AutoCloseHandle gives the descriptor to this object, which closes it on return.
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QByteArray();
    return file.readAll();
}

inline QByteArrayList namesNative(const QByteArray &folder)
{
    QByteArrayList names;
    if (DIR *dir = opendir(folder.constData())) {
        while (const dirent *entry = readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting lets two listings be compared.
    std::sort(names.begin(), names.end());
    return names;
}

inline QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

}
