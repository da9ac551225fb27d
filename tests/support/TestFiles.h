#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

// Small files with known content, written and read back by tests.
namespace TestFiles {

// Creates or replaces the file at path; false when it could not be written.
inline bool write(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The file's content, or nothing when it cannot be read.
inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// size bytes that compress to nothing, the same for the same seed.
inline QByteArray randomBytes(qsizetype size, quint32 seed = 29)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Rewrites the file at path in place with content (of its size, for a
// write that hides) and puts its times back, as a program that hides its
// write would: only its change time tells. The write waits until the
// clock that stamps change times has moved past the one the file shows, so
// that it does tell. Safe on any thread.
inline bool rewriteHidingIt(const QString &path, const QByteArray &content)
{
    struct stat before {};
    if (::lstat(QFile::encodeName(path).constData(), &before) != 0)
        return false;
    const QString probe = path + QStringLiteral(".probe");
    for (;;) {
        struct stat now {};
        if (!write(probe) || ::lstat(QFile::encodeName(probe).constData(), &now) != 0)
            return false;
        if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            break;
    }
    QFile::remove(probe);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return write(path, content) && ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The permission bits of path itself (a link is not followed); 0 when it is missing.
inline mode_t mode(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

}
