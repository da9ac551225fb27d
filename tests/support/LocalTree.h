#pragma once

#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// What lies below a folder: relative path → content; a folder's path ends in
// "/" and has no content, and every folder on the way to an item is listed.
using RemoteTree = QMap<QString, QByteArray>;

namespace LocalTree {

// Every folder on the way to each path, as the tree lists them.
inline RemoteTree withFolders(RemoteTree tree)
{
    const QStringList paths = tree.keys();
    for (const QString &path : paths) {
        for (qsizetype slash = path.indexOf(u'/'); slash >= 0 && slash + 1 < path.size(); slash = path.indexOf(u'/', slash + 1))
            tree.insert(path.left(slash + 1), QByteArray());
    }
    return tree;
}

inline bool write(const QString &root, const RemoteTree &tree)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = root + u'/' + it.key();
        if (it.key().endsWith(u'/')) {
            if (!QDir().mkpath(path))
                return false;
        } else if (!QDir().mkpath(QFileInfo(path).path()) || !TestFiles::write(path, it.value())) {
            return false;
        }
    }
    return true;
}

// Links are not followed; a socket or other special file reads as "<special>".
inline RemoteTree read(const QString &root)
{
    RemoteTree tree;
    QDirIterator below(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext()) {
        const QString path = below.next();
        const QString relative = path.mid(root.size() + 1);
        const QFileInfo info = below.fileInfo();
        if (info.isDir() && !info.isSymLink())
            tree.insert(relative + u'/', QByteArray());
        else if (info.isFile() && !info.isSymLink())
            tree.insert(relative, TestFiles::read(path));
        else
            tree.insert(relative, QByteArrayLiteral("<special>"));
    }
    return tree;
}

// A listening Unix socket at path, which no copy can carry; it stays until the file is removed.
inline bool makeSocket(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(native.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

}
