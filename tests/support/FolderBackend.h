#pragma once

#include "services/remote/RemoteBackend.h"
#include "platform/PathText.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteFileService.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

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
    QString displayName() const override { return QStringLiteral("Test Folder"); }
    int capabilities() const override { return m_capabilities; }
    bool isConnected() const override { return m_connected; }
    void setConnected(bool connected) { m_connected = connected; }

    QSet<QString> failPaths;
    QStringList calls;

    QString local(const QString &path) const { return m_root + path; }

    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override
    {
        calls << QStringLiteral("list ") + path;
        failIfAsked(path);
        QDir dir(local(path));
        if (!dir.exists())
            throw RemoteError(QStringLiteral("No such folder: ") + path);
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
            items.append(item);
        }
        co_return items;
    }
    QCoro::Task<RemoteFolderSize> folderSize(QString) override { co_return RemoteFolderSize{}; }
    QCoro::Task<> upload(QUrl localUrl, QString remotePath, ProgressCallback progress) override
    {
        calls << QStringLiteral("upload ") + remotePath + (progress ? QStringLiteral(" with progress") : QString());
        failIfAsked(remotePath);
        if (!QFile::copy(localUrl.toLocalFile(), local(remotePath)))
            throw RemoteError(QStringLiteral("Upload refused: ") + remotePath);
        co_return;
    }
    QCoro::Task<> download(QString, QUrl, ProgressCallback) override { co_return; }
    QCoro::Task<> createFolder(QString path) override
    {
        calls << QStringLiteral("mkdir ") + path;
        failIfAsked(path);
        if (!QDir().mkdir(local(path)))
            throw RemoteError(QStringLiteral("Cannot create ") + path);
        co_return;
    }
    QCoro::Task<> deleteItem(QString path, bool isDirectory) override
    {
        calls << QStringLiteral("delete ") + path;
        failIfAsked(path);
        const bool removed = isDirectory ? QDir(local(path)).removeRecursively() : QFile::remove(local(path));
        if (!removed)
            throw RemoteError(QStringLiteral("Cannot delete ") + path);
        co_return;
    }
    QCoro::Task<> disconnect() override { co_return; }

private:
    void failIfAsked(const QString &path) const
    {
        if (failPaths.contains(path))
            throw RemoteError(QStringLiteral("Permission denied: ") + path);
    }

    QString m_root;
    int m_capabilities;
    QString m_connectionId;
    bool m_connected = true;
};
