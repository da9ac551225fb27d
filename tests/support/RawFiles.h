#pragma once

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

// Files reached by the bytes of their path, for names that are not UTF-8, as
// another program may have made them (Qt's own file classes cannot name them).
namespace RawFiles {

inline bool write(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
    return ::close(fd) == 0 && written;
}

// The first 4 KiB of the file; empty when it cannot be opened.
inline QByteArray read(const QByteArray &path)
{
    QByteArray content(4096, '\0');
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, content.data(), size_t(content.size()));
    ::close(fd);
    return content.left(n < 0 ? 0 : n);
}

inline bool exists(const QByteArray &path)
{
    return ::access(path.constData(), F_OK) == 0;
}

// A name that is not UTF-8 and its look-alike, whose U+FFFD characters are
// real: QFile::decodeName reads both as the same text.
inline const QByteArray notUtf8Name = "\xff\xfereport.txt";
inline const QByteArray lookAlikeName = "\xef\xbf\xbd\xef\xbf\xbdreport.txt";

// Both in the folder (given with its trailing "/"), holding "raw" and "look-alike".
inline bool writeLookAlikePair(const QByteArray &folder)
{
    return write(folder + notUtf8Name, "raw") && write(folder + lookAlikeName, "look-alike");
}

}
