#include "models/FolderTreeProvider.h"
#include "platform/PathText.h"

QString FolderTreeProvider::childPath(const QString &name, const QString &parentPath) const
{
    return PathText::child(parentPath, name);
}

bool FolderTreeProvider::isAncestor(const QString &ancestor, const QString &path) const
{
    if (ancestor == QLatin1String("/") || ancestor == path)
        return true;
    return path.size() > ancestor.size() && path.startsWith(ancestor)
        && path.at(ancestor.size()) == QLatin1Char('/');
}
