#pragma once

#include "TestFiles.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"

#include "platform/CloudItemProvider.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QTemporaryDir>

#include <sys/xattr.h>

// Cloud-synced folders built in the test: the sync state is written as the
// sync application would write it.
namespace CloudFixture {

inline bool setAttribute(const QString &path, const char *key, const QByteArray &value)
{
    const QByteArray name = CloudItemProvider::attributeName(key);
    return ::setxattr(NativePath::encode(path).constData(), name.constData(), value.constData(), size_t(value.size()), 0) == 0;
}

inline void removeAttribute(const QString &path, const char *key)
{
    ::removexattr(NativePath::encode(path).constData(), CloudItemProvider::attributeName(key).constData());
}

inline QByteArray attribute(const QString &path, const char *key)
{
    char buffer[256];
    const ssize_t length = ::getxattr(NativePath::encode(path).constData(),
                                      CloudItemProvider::attributeName(key).constData(), buffer, sizeof buffer);
    return length < 0 ? QByteArray() : QByteArray(buffer, length);
}

// Whether the folder's file system keeps "user." attributes; the reason when it does not.
inline QString userAttributesProblem(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/.xattr-probe");
    TestFiles::write(probe);
    const bool ok = ::setxattr(NativePath::encode(probe).constData(), "user.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return ok ? QString() : QStringLiteral("the file system of ") + folder + QStringLiteral(" keeps no user extended attributes");
}

// A file the sync application knows, with its content on disk.
inline void markDownloaded(const QString &path)
{
    setAttribute(path, "ubiquitous", "1");
    setAttribute(path, "downloading-status", "current");
    removeAttribute(path, "dataless");
}

// A file whose content is only in the cloud.
inline void markCloudOnly(const QString &path)
{
    setAttribute(path, "ubiquitous", "1");
    setAttribute(path, "downloading-status", "not-downloaded");
    setAttribute(path, "dataless", "1");
}

// A Drive for desktop account folder in the test's home, with its saved connection.
struct AccountFolder
{
    QTemporaryDir base{TestHome::path() + QStringLiteral("/drive-XXXXXX")};
    QString root = base.path() + QStringLiteral("/GoogleDrive-ada@example.com");
    GoogleDriveConnection connection{QStringLiteral("Drive"), QStringLiteral("ada@example.com"), QString(), root};

    AccountFolder() { QDir().mkpath(root); }
    QString local(const QString &relative) const { return root + relative; }
};

}
