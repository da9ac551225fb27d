#pragma once

#include "TestFiles.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"

#include "platform/CloudItemProvider.h"
#include "platform/NativePath.h"
#include "services/gdrive/CloudContentWaits.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include <sys/xattr.h>

// Cloud-synced folders built in the test: the sync state is written as the
// sync application would write it, and CloudSimulator carries out the
// requests the session leaves, as the sync application would.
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

// Carries out the requests left below a folder, one round per call.
struct CloudSimulator
{
    QString root;
    bool evictionsWork = true;

    void step() const
    {
        QList<QString> items{root};
        QDirIterator below(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (below.hasNext())
            items << below.next();
        for (const QString &item : std::as_const(items)) {
            const QByteArray request = attribute(item, "request");
            if (request.isEmpty())
                continue;
            removeAttribute(item, "request");
            if (request == "download") {
                markDownloaded(item);
            } else if (request == "evict" && evictionsWork) {
                evict(item);
            }
        }
    }

    static void evict(const QString &item)
    {
        QList<QString> files;
        if (QFileInfo(item).isDir()) {
            QDirIterator below(item, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (below.hasNext())
                files << below.next();
        } else {
            files << item;
        }
        for (const QString &file : std::as_const(files))
            markCloudOnly(file);
    }
};

// A clock that moves only when the code under test sleeps: every sleep is
// recorded, time jumps by its length, and then onSleep runs (where a test
// lets the simulated sync application act, or cancels).
struct VirtualClock
{
    std::chrono::steady_clock::time_point now{};
    QList<std::chrono::milliseconds> sleeps;
    std::function<void()> onSleep;

    CloudContentWaits::PollClock pollClock()
    {
        return {[this] { return now; },
                [this](std::chrono::milliseconds interval) -> QCoro::Task<> {
                    sleeps << interval;
                    now += interval;
                    if (onSleep)
                        onSleep();
                    co_return;
                }};
    }
};

}
