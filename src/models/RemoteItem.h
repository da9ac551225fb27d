#pragma once

#include <QJsonObject>
#include <QString>

#include <concepts>
#include <optional>

// What code that handles remote entries generically (the clipboard) may rely
// on: identity, the entry's place and kind, a few listing facts, equality,
// hashing and the JSON record both ways. RemoteFileItem is the one model.
template <typename T>
concept RemoteItem = std::equality_comparable<T> && requires(const T &item, const QJsonObject &record) {
    { item.id } -> std::convertible_to<QString>;
    { item.name } -> std::convertible_to<QString>;
    { item.path } -> std::convertible_to<QString>;
    { item.isDirectory } -> std::convertible_to<bool>;
    { item.isSymlink } -> std::convertible_to<bool>;
    { item.isHidden } -> std::convertible_to<bool>;
    { item.size } -> std::convertible_to<qint64>;
    { item.modifiedDate } -> std::convertible_to<std::optional<qint64>>;
    { qHash(item, size_t(0)) } -> std::convertible_to<size_t>;
    { item.toJson() } -> std::convertible_to<QJsonObject>;
    { T::fromJson(record) } -> std::convertible_to<std::optional<T>>;
};
