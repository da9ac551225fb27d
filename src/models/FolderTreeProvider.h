#pragma once

#include "models/FolderInfo.h"

#include <QCoroTask>
#include <QList>
#include <QString>

// Where a sidebar folder tree gets its folders: the mounted volumes and their
// folders locally, the pane's backend remotely. The tree itself knows
// nothing of either.
class FolderTreeProvider
{
public:
    virtual ~FolderTreeProvider() = default;

    // The top-level folders, in display order.
    virtual QCoro::Task<QList<FolderInfo>> roots() = 0;
    // The subfolders of a folder, in display order; a failure is thrown to the caller.
    virtual QCoro::Task<QList<FolderInfo>> children(QString path) = 0;

    // The parent's path, one "/" and the name; no second "/" after a parent
    // that already ends in one, such as the root.
    virtual QString childPath(const QString &name, const QString &parentPath) const;
    // True when ancestor is "/", equals path, or is a folder above it; a
    // sibling whose name merely starts with the same letters is not.
    virtual bool isAncestor(const QString &ancestor, const QString &path) const;

protected:
    FolderTreeProvider() = default;
    FolderTreeProvider(const FolderTreeProvider &) = default;
    FolderTreeProvider &operator=(const FolderTreeProvider &) = default;
};
