/*
 * Keeps one list of favourite folders per storage key and defaults object, shared by all holders
 * through a registry of weak pointers. An edit copies the list, changes the copy, hands it to
 * setFavorites(), which compares and notifies, and then saves it as JSON. Changes to the key made
 * elsewhere come back through load(), which takes the same path without saving.
 */
#include "services/pane/FavoritesStore.h"

#include "platform/AppLogger.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <utility>

namespace {

using StoreKey = std::pair<const UserDefaults *, QString>;

// Weak entries: a store lives as long as its holders, and the next holder
// after the last one reads the defaults afresh.
QHash<StoreKey, std::weak_ptr<FavoritesStore>> &registry()
{
    static QHash<StoreKey, std::weak_ptr<FavoritesStore>> stores;
    return stores;
}

}

QString FavoritesStore::remoteKey(const QString &connectionId)
{
    return QStringLiteral("favorites.remote.") + connectionId;
}

std::shared_ptr<FavoritesStore> FavoritesStore::shared(const QString &storageKey)
{
    return shared(storageKey, UserDefaults::standard());
}

std::shared_ptr<FavoritesStore> FavoritesStore::shared(const QString &storageKey, UserDefaults &defaults)
{
    // The address of the defaults is part of the key, so equal storage keys in different defaults
    // get separate stores. The store keeps a reference to the defaults, which must outlive it.
    const StoreKey key{&defaults, storageKey};
    // An unknown key gives an empty weak pointer and a dead store an expired one; lock() returns
    // null for both, and the insert below replaces any expired entry.
    if (std::shared_ptr<FavoritesStore> existing = registry().value(key).lock())
        return existing;
    std::shared_ptr<FavoritesStore> store(new FavoritesStore(storageKey, defaults));
    registry().insert(key, store);
    return store;
}

FavoritesStore::FavoritesStore(QString storageKey, UserDefaults &defaults)
    : m_storageKey(std::move(storageKey))
    , m_defaults(defaults)
{
    load();
    // Another writer of the key (a second window's settings import, another
    // process sharing the file) is followed, so this copy is never stale when it saves.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        // m_saving filters out the signal caused by this store's own write, which would otherwise
        // decode the list just encoded.
        if (key == m_storageKey && !m_saving)
            load();
    });
}

FavoritesStore::~FavoritesStore()
{
    const StoreKey key{&m_defaults, m_storageKey};
    // Only an expired entry is removed; a live one belongs to another store registered under the
    // same key.
    if (registry().value(key).expired())
        registry().remove(key);
}

QByteArray FavoritesStore::encode(const QList<FavoriteFolder> &favorites)
{
    QJsonArray array;
    for (const FavoriteFolder &favorite : favorites)
        array.append(favorite.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<FavoriteFolder>> FavoritesStore::decode(const QByteArray &data, QString *error)
{
    // Decoding is all or nothing: one bad element refuses the whole list, so a partly read list
    // cannot replace the current one. The error pointer may be null.
    const auto fail = [error](const QString &why) -> std::optional<QList<FavoriteFolder>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isArray())
        return fail(QStringLiteral("The data isn’t a list of favourites."));
    QList<FavoriteFolder> favorites;
    for (const QJsonValue &value : document.array()) {
        const std::optional<FavoriteFolder> favorite = value.isObject() ? FavoriteFolder::fromJson(value.toObject())
                                                                        : std::nullopt;
        if (!favorite)
            return fail(QStringLiteral("A favourite has no path."));
        favorites.append(*favorite);
    }
    return favorites;
}

void FavoritesStore::setFavorites(QList<FavoriteFolder> favorites)
{
    if (m_favorites == favorites)
        return;
    m_favorites = std::move(favorites);
    Q_EMIT favoritesChanged();
}

void FavoritesStore::load()
{
    const QVariant stored = m_defaults.value(m_storageKey);
    // A missing key leaves the current list as it is. An emptied list is stored as [], which does
    // load as empty.
    if (!stored.isValid())
        return;
    QString error;
    std::optional<QList<FavoriteFolder>> favorites = decode(stored.toByteArray(), &error);
    if (!favorites) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to decode saved favorites"), error);
        // The current list stays in use and the unreadable data stays stored until the next save
        // overwrites it.
        return;
    }
    setFavorites(std::move(*favorites));
}

bool FavoritesStore::contains(const QString &path) const
{
    return std::any_of(m_favorites.cbegin(), m_favorites.cend(),
                       [&path](const FavoriteFolder &favorite) { return favorite.path == path; });
}

void FavoritesStore::add(const QString &path)
{
    if (contains(path))
        return;
    // The edit is made on a copy so that setFavorites() can compare old and new. Its signal goes
    // out before save(), so slots run while the defaults still hold the old list.
    QList<FavoriteFolder> favorites = m_favorites;
    favorites.append(FavoriteFolder{path});
    setFavorites(std::move(favorites));
    save();
}

void FavoritesStore::remove(const QString &path)
{
    QList<FavoriteFolder> favorites = m_favorites;
    favorites.removeIf([&path](const FavoriteFolder &favorite) { return favorite.path == path; });
    setFavorites(std::move(favorites));
    save();
}

void FavoritesStore::move(int from, int to)
{
    // Both are indexes into the current list, and to is the final position: moving 0 to 2 turns A,
    // B, C into B, C, A.
    if (from < 0 || to < 0 || from >= m_favorites.size() || to >= m_favorites.size())
        return;
    QList<FavoriteFolder> favorites = m_favorites;
    favorites.move(from, to);
    setFavorites(std::move(favorites));
    save();
}

void FavoritesStore::save()
{
    // The flag only covers signals delivered while setValue() runs, so it must be set before the
    // write and cleared after it.
    m_saving = true;
    m_defaults.setValue(m_storageKey, encode(m_favorites));
    m_saving = false;
}
