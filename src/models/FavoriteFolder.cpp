#include "models/FavoriteFolder.h"

#include "models/JsonFields.h"

namespace {
const QLatin1String pathKey("path");
}

QString FavoriteFolder::name() const
{
    QString trimmed = path;
    // Only one trailing "/" goes; empty pieces are dropped by the split anyway.
    if (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QStringList pieces = trimmed.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? path : pieces.last();
}

QJsonObject FavoriteFolder::toJson() const
{
    return QJsonObject{{pathKey, path}};
}

std::optional<FavoriteFolder> FavoriteFolder::fromJson(const QJsonObject &record)
{
    const auto path = JsonFields::text(record.value(pathKey));
    if (!path)
        return std::nullopt;
    return FavoriteFolder{*path};
}

size_t qHash(const FavoriteFolder &folder, size_t seed) noexcept
{
    return qHash(folder.path, seed);
}
