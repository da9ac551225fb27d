#include "models/FileKind.h"

#include <QMimeDatabase>

#include <algorithm>

namespace {

// No type at all when only the catch-all "application/octet-stream" matches.
QMimeType typeForName(const QString &name)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    return type;
}

bool isImageTypeName(const QString &typeName)
{
    return typeName.startsWith(QLatin1String("image/"));
}

}

bool FileKind::isImageName(const QString &name)
{
    const QMimeType type = typeForName(name);
    if (!type.isValid())
        return false;
    if (isImageTypeName(type.name()))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.cbegin(), ancestors.cend(), isImageTypeName);
}

QString FileKind::descriptionForName(const QString &name)
{
    const QMimeType type = typeForName(name);
    if (!type.isValid() || type.comment().isEmpty())
        return QStringLiteral("Document");
    return type.comment();
}
