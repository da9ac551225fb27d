#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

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

// The permission bits of path itself (a link is not followed); 0 when it is missing.
inline mode_t mode(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

}
