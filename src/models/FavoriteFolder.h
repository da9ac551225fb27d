#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A folder the user keeps in the sidebar's favourites. Identity is the path.
struct FavoriteFolder
{
    QString path;

    // The folder's own name: the last non-empty component, or the path itself
    // when there is none ("/" stays "/").
    QString name() const;

    // {"path": text}; reading fails when "path" is missing or not text, other keys are ignored.
    QJsonObject toJson() const;
    static std::optional<FavoriteFolder> fromJson(const QJsonObject &record);

    bool operator==(const FavoriteFolder &other) const = default;
};

size_t qHash(const FavoriteFolder &folder, size_t seed = 0) noexcept;
