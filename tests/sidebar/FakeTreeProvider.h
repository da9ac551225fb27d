/*
 * Answers a folder tree service from tables in memory, so a test decides what a listing holds,
 * when it arrives and whether it fails. Each listing is noted in asked, waits while its path is in
 * held, then throws for a path in failing or builds its rows from folders. Calling release lifts
 * the hold and wakes the waiting listings.
 */
#pragma once

#include "models/FolderTreeProvider.h"
#include "platform/AppError.h"

#include <QCoroSignal>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

// A folder tree told in text: "/a" → {"b", "c"} and so on. Answers can be
// held back per path until released, and chosen paths fail to list.
class TreeGate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void released();
};

class FakeTreeProvider : public FolderTreeProvider
{
public:
    QStringList rootPaths{QStringLiteral("/")};
    QHash<QString, QStringList> folders;
    QSet<QString> failing;
    QSet<QString> held;
    QStringList asked;
    TreeGate gate;

    void release(const QString &path)
    {
        held.remove(path);
        Q_EMIT gate.released();
    }

    FolderInfo info(const QString &path) const
    {
        const QString name = path == QLatin1String("/") ? path : path.section(QLatin1Char('/'), -1);
        // A path mapped to an empty list and a path with no entry both count as having no
        // subfolders.
        return FolderInfo{path, name, path, !folders.value(path).isEmpty(), false};
    }

    QCoro::Task<QList<FolderInfo>> roots() override
    {
        QList<FolderInfo> result;
        for (const QString &path : rootPaths) {
            FolderInfo root = info(path);
            root.hasSubfolders = std::nullopt;
            result.append(root);
        }
        co_return result;
    }

    QCoro::Task<QList<FolderInfo>> children(QString path) override
    {
        asked.append(path);
        // A loop, because release wakes every waiter: one whose own path is still held must wait
        // again.
        while (held.contains(path))
            co_await qCoro(&gate, &TreeGate::released);
        if (failing.contains(path))
            throw AppError(QStringLiteral("“%1” can’t be listed.").arg(path), ErrorKind::permission);
        QList<FolderInfo> result;
        for (const QString &name : folders.value(path))
            result.append(info(childPath(name, path)));
        co_return result;
    }
};
