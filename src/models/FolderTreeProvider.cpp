#include "models/FolderTreeProvider.h"

QString FolderTreeProvider::childPath(const QString &name, const QString &parentPath) const
{
    if (parentPath.endsWith(QLatin1Char('/')))
        return parentPath + name;
    return parentPath + QLatin1Char('/') + name;
}

bool FolderTreeProvider::isAncestor(const QString &ancestor, const QString &path) const
{
    if (ancestor == QLatin1String("/") || ancestor == path)
        return true;
    return path.size() > ancestor.size() && path.startsWith(ancestor)
        && path.at(ancestor.size()) == QLatin1Char('/');
}
