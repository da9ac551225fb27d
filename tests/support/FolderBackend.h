#pragma once

#include "HeldCalls.h"

#include "services/local/FileCopier.h"
#include "services/remote/RemoteBackend.h"
#include "platform/PathText.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteItemOrder.h"

#include <QCoroAsyncGenerator>

#include <QCoroFuture>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QtConcurrent>

#include <chrono>
#include <optional>

#include <sys/stat.h>

// A backend whose remote side is a real local folder: "/" is root. Lets the
// remote roads run against real files; failPaths makes chosen paths fail the
// way a server would refuse them.
class FolderBackend : public RemoteBackend
{
public:
    static constexpr auto defaultConnectionId = "11111111-2222-3333-4444-555555555555";

    FolderBackend(QString root, int capabilities = RemoteCapability::s3Session,
                  QString connectionId = QString::fromLatin1(defaultConnectionId))
        : m_root(std::move(root))
        , m_capabilities(capabilities)
        , m_connectionId(std::move(connectionId))
    {
    }

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::s3; }
    QString connectionId() const override { return m_connectionId; }
    QString displayName() const override { return name; }
    int capabilities() const override { return m_capabilities; }
    bool isConnected() const override { return m_connected; }
    void setConnected(bool connected) { m_connected = connected; }

    // What displayName() answers; a real backend reads its connection's name, which an edit may change.
    QString name = QStringLiteral("Test Folder");
    QSet<QString> failPaths;
    QStringList calls;
    // How long every listing, and every other operation, takes, as a server round trip would.
    std::chrono::milliseconds listingDelay{0};
    std::chrono::milliseconds operationDelay{0};
    // A listing of heldPath waits on a worker thread until held->release(),
    // as one from a server that takes its time does.
    QString heldPath;
    std::shared_ptr<HeldCalls> held = std::make_shared<HeldCalls>();
    // Whether the next reconnect fails, and how long it takes.
    bool failReconnect = false;
    // Whether the next upload fails halfway.
    bool failNextUpload = false;
    std::chrono::milliseconds reconnectDelay{5};

    // One change event for every stream open on the current folder; a burst queues one event per call.
    void emitChange()
    {
        ++m_pendingChanges;
        m_changeKick.start(0);
    }
    // Ends every open change stream.
    void endChanges()
    {
        m_changesEnded = true;
        m_changeKick.start(0);
    }
    int listingCount() const { return int(calls.filter(QStringLiteral("list ")).size()); }
    // Listings, reconnects, copies and delayed operations that have not
    // ended: a test that abandoned one lets it end before the process does.
    int callsUnderway() const { return m_callsUnderway; }
    // The same over every backend made so far, for a test program's end,
    // when the backends its tests abandoned are out of reach.
    static int callsUnderwayInAll() { return s_callsUnderwayInAll; }
    // Live change streams that have not ended.
    int openChangeStreams() const { return m_openChangeStreams; }

    QString local(const QString &path) const { return m_root + PathText::withoutTrailingSlashes(path); }

    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override
    {
        calls << QStringLiteral("list ") + path;
        const Underway underway(m_callsUnderway);
        if (listingDelay.count() > 0)
            co_await QCoro::sleepFor(listingDelay);
        if (!heldPath.isNull() && path == heldPath) {
            const std::shared_ptr<HeldCalls> gate = held;
            QFuture<void> waiting = QtConcurrent::run([gate] { gate->enter(); });
            co_await waiting;
        }
        failIfAsked(path);
        QDir dir(local(path));
        if (!dir.exists())
            throw RemoteError(QStringLiteral("No such folder: ") + path, ErrorKind::notFound);
        QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
        if (showHidden)
            filters |= QDir::Hidden;
        QList<RemoteFileItem> items;
        for (const QFileInfo &info : dir.entryInfoList(filters, QDir::Name)) {
            RemoteFileItem item;
            item.path = PathText::child(path, info.fileName());
            item.id = item.path;
            item.name = info.fileName();
            item.isDirectory = info.isDir();
            item.isHidden = item.name.startsWith(QLatin1Char('.'));
            item.size = info.isDir() ? 0 : info.size();
            // As a server that renames tells one item from another of the name;
            // an object store's version is its content's, which a copy keeps.
            struct stat status {};
            if (!RemoteCapability::has(m_capabilities, RemoteCapability::rename) && info.isFile())
                item.version = QStringLiteral("etag ") + contentHash(info.filePath());
            else if (::lstat(QFile::encodeName(info.filePath()).constData(), &status) == 0)
                // The change time too, which a writer can't put back.
                item.version = QStringLiteral("inode %1 modified %2.%3 changed %4.%5")
                                   .arg(status.st_ino)
                                   .arg(status.st_mtim.tv_sec)
                                   .arg(status.st_mtim.tv_nsec)
                                   .arg(status.st_ctim.tv_sec)
                                   .arg(status.st_ctim.tv_nsec);
            items.append(item);
        }
        // The order every backend returns.
        sortRemoteItemsFoldersFirst(items);
        co_return items;
    }
    static QString contentHash(const QString &path)
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        return QString::fromLatin1(hash.result().toHex());
    }
    // Every file below the folder; backends with synced copies hold all of it locally.
    QCoro::Task<RemoteFolderSize> folderSize(QString path) override
    {
        calls << QStringLiteral("size ") + path;
        failIfAsked(path);
        RemoteFolderSize measured;
        QDirIterator files(local(path), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            files.next();
            measured.size += files.fileInfo().size();
        }
        if (RemoteCapability::has(m_capabilities, RemoteCapability::cloudSync))
            measured.onDisk = measured.size;
        co_return measured;
    }
    QCoro::Task<> rename(QString from, QString to, bool) override
    {
        calls << QStringLiteral("rename ") + from + QStringLiteral(" ") + to;
        co_await roundTrip();
        failIfAsked(from);
        if (QFileInfo::exists(local(to)) || !QDir().rename(local(from), local(to)))
            throw RemoteError(QStringLiteral("Cannot rename ") + from);
        co_return;
    }
    QCoro::Task<qint64> onDiskSize(QString path) override
    {
        calls << QStringLiteral("onDisk ") + path;
        co_await roundTrip();
        failIfAsked(path);
        co_return QFileInfo(local(path)).size();
    }
    QCoro::Task<> downloadNow(QString path) override
    {
        calls << QStringLiteral("downloadNow ") + path;
        co_await roundTrip();
        failIfAsked(path);
        co_return;
    }
    // Off: like a Drive for desktop folder on Linux, nothing drops content.
    bool dropsDownloads = true;
    bool removesDownloads() const override { return dropsDownloads; }
    QCoro::Task<> removeDownload(QString path) override
    {
        calls << QStringLiteral("removeDownload ") + path;
        if (!dropsDownloads)
            throw RemoteError::unsupported();
        co_await roundTrip();
        failIfAsked(path);
        co_return;
    }
    // Like a server's copy: a file replaces a file of the same name; a folder
    // copied onto an existing folder lands inside it, as "scp -r" does, or,
    // on a backend that cannot rename (an object store), merges into it.
    QCoro::Task<> upload(QUrl localUrl, QString remotePath, ProgressCallback progress) override
    {
        calls << QStringLiteral("upload ") + remotePath + (progress ? QStringLiteral(" with progress") : QString());
        co_await roundTrip();
        failIfAsked(remotePath);
        if (std::exchange(failNextUpload, false)) {
            // Part of the item arrives before the connection drops.
            QDir().mkpath(local(remotePath));
            throw RemoteError(QStringLiteral("The connection dropped during the upload."), ErrorKind::disconnected);
        }
        QString target = local(remotePath);
        const QString source = localUrl.toLocalFile();
        if (QFileInfo(source).isDir() && QFileInfo(target).isDir()
            && RemoteCapability::has(m_capabilities, RemoteCapability::rename))
            target += QLatin1Char('/') + QFileInfo(source).fileName();
        co_await copyTree(source, target, progress);
    }
    // Writes the remote item to the local URL in chunks of chunkSize bytes,
    // chunkDelay apart, reporting the bytes written so far; a folder arrives
    // file by file. With interruptAfterBytes set, the connection drops once
    // that many bytes of this download have been written, leaving what arrived.
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress) override
    {
        calls << QStringLiteral("download ") + remotePath + (progress ? QStringLiteral(" with progress") : QString());
        co_await roundTrip();
        failIfAsked(remotePath);
        if (!QFileInfo::exists(local(remotePath)))
            throw RemoteError(QStringLiteral("No such file: ") + remotePath, ErrorKind::notFound);
        co_await copyTree(local(remotePath), localUrl.toLocalFile(), progress);
    }

    qint64 chunkSize = 4096;
    std::chrono::milliseconds chunkDelay{0};
    std::optional<qint64> interruptAfterBytes;

    // Off: a server that can neither rename nor copy on its side.
    bool copiesFiles = true;
    bool copiesOnServer() const override { return copiesFiles; }
    // Like an object store's server-side copy: each file lands whole under
    // its new path, over whatever file had it, folders made as needed.
    QCoro::Task<> copyOnServer(QList<std::pair<QString, QString>> files) override
    {
        if (!copiesFiles)
            throw RemoteError::unsupported();
        for (const auto &[from, to] : files) {
            calls << QStringLiteral("copy ") + from + QStringLiteral(" ") + to;
            co_await roundTrip();
            failIfAsked(from);
            if (!QFileInfo(local(from)).isFile())
                throw RemoteError(QStringLiteral("No such file: ") + from, ErrorKind::notFound);
            QDir().mkpath(QFileInfo(local(to)).path());
            QFile::remove(local(to));
            if (!QFile::copy(local(from), local(to)))
                throw RemoteError(QStringLiteral("Cannot copy ") + from);
        }
    }
    QCoro::Task<> createFolder(QString path) override
    {
        calls << QStringLiteral("mkdir ") + path;
        co_await roundTrip();
        failIfAsked(path);
        if (!QDir().mkdir(local(path)))
            throw RemoteError(QStringLiteral("Cannot create ") + path);
        co_return;
    }
    QCoro::Task<> deleteItem(QString path, bool isDirectory) override
    {
        calls << QStringLiteral("delete ") + path;
        failIfAsked(path);
        if (!QFileInfo::exists(local(path)) && !QFileInfo(local(path)).isSymLink())
            throw RemoteError(QStringLiteral("No such item: ") + path, ErrorKind::notFound);
        const bool removed = isDirectory ? QDir(local(path)).removeRecursively() : QFile::remove(local(path));
        if (!removed)
            throw RemoteError(QStringLiteral("Cannot delete ") + path);
        co_return;
    }
    QCoro::Task<bool> deleteEmptyFolder(QString path) override
    {
        calls << QStringLiteral("rmdir ") + path;
        failIfAsked(path);
        const QFileInfo info(local(path));
        if (!info.isDir() || info.isSymLink())
            throw RemoteError(QStringLiteral("No such folder: ") + path, ErrorKind::notFound);
        if (!QDir(local(path)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            co_return false;
        if (!QDir().rmdir(local(path)))
            throw RemoteError(QStringLiteral("Cannot delete ") + path);
        co_return true;
    }
    QCoro::Task<> disconnect() override { co_return; }

    // Events only for a backend whose capabilities promise them; otherwise the contract's default stream.
    QCoro::AsyncGenerator<RemoteChange> changes(QString path) override
    {
        return RemoteCapability::has(m_capabilities, RemoteCapability::liveChanges) ? liveChanges()
                                                                                    : RemoteBackend::changes(path);
    }

    QCoro::AsyncGenerator<RemoteChange> liveChanges()
    {
        const Underway open(m_openChangeStreams);
        m_changeKick.setSingleShot(true);
        for (;;) {
            // Awaits the timer itself, not its private timeout signal: QCoro delivers a
            // signal queued, and Qt queues a private signal's tag as a null reference.
            // Waiting needs an active timer; a change restarts it at zero.
            while (m_pendingChanges == 0 && !m_changesEnded) {
                if (!m_changeKick.isActive())
                    m_changeKick.start(std::chrono::hours(1));
                co_await qCoro(m_changeKick).waitForTimeout();
            }
            if (m_changesEnded)
                co_return;
            --m_pendingChanges;
            co_yield RemoteChange{};
        }
    }

    QCoro::Task<> reconnect() override
    {
        calls << QStringLiteral("reconnect");
        const Underway underway(m_callsUnderway);
        co_await QCoro::sleepFor(reconnectDelay);
        if (failReconnect)
            throw RemoteError(QStringLiteral("The server refused the connection."), ErrorKind::disconnected);
        co_await RemoteBackend::reconnect();
        m_connected = true;
    }

private:
    struct Underway
    {
        explicit Underway(int &count)
            : count(count)
        {
            ++count;
            ++s_callsUnderwayInAll;
        }
        ~Underway()
        {
            --count;
            --s_callsUnderwayInAll;
        }
        int &count;
    };

    QCoro::Task<> copyTree(QString source, QString target, ProgressCallback progress)
    {
        const Underway underway(m_callsUnderway);
        qint64 written = 0;
        qint64 total = 0;
        QStringList files;
        if (QFileInfo(source).isDir()) {
            QDirIterator below(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDirIterator::Subdirectories);
            QDir().mkpath(target);
            while (below.hasNext()) {
                const QString path = below.next();
                if (below.fileInfo().isDir())
                    QDir().mkpath(target + path.mid(source.size()));
                else
                    files << path;
            }
        } else {
            files << source;
        }
        for (const QString &file : std::as_const(files))
            total += QFileInfo(file).size();
        for (const QString &file : std::as_const(files)) {
            QFile in(file);
            QFile out(file == source ? target : target + file.mid(source.size()));
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw RemoteError(QStringLiteral("Cannot copy ") + file);
            while (!in.atEnd()) {
                const qint64 room = interruptAfterBytes ? std::min(chunkSize, *interruptAfterBytes - written) : chunkSize;
                if (room <= 0) {
                    out.flush();
                    throw RemoteError(QStringLiteral("Connection lost"), ErrorKind::disconnected);
                }
                const QByteArray chunk = in.read(room);
                out.write(chunk);
                out.flush();
                written += chunk.size();
                if (progress)
                    progress(written, total);
                if (chunkDelay.count() > 0)
                    co_await QCoro::sleepFor(chunkDelay);
            }
            out.close();
            FileCopier::checkpoint("arrived", QFile::encodeName(out.fileName()));
        }
    }

    QCoro::Task<> roundTrip() const
    {
        if (operationDelay.count() > 0) {
            const Underway underway(m_callsUnderway);
            co_await QCoro::sleepFor(operationDelay);
        }
    }

    void failIfAsked(const QString &path) const
    {
        if (failPaths.contains(path))
            throw RemoteError(QStringLiteral("Permission denied: ") + path);
    }

    QString m_root;
    int m_capabilities;
    QString m_connectionId;
    bool m_connected = true;
    QTimer m_changeKick;
    int m_pendingChanges = 0;
    mutable int m_callsUnderway = 0;
    static inline int s_callsUnderwayInAll = 0;
    int m_openChangeStreams = 0;
    bool m_changesEnded = false;
};
