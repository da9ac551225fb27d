#pragma once

#include "models/FavoriteFolder.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class UserDefaults;

// One list of favourite folders, kept in the user defaults as a JSON array
// of {"path": …} under its key: "favorites.local" for every local pane and
// the home page, "favorites.remote." + the connection's id for a remote
// connection. GUI thread only.
//
// Everyone who holds a key holds the same store (see shared()), and a store
// reads its list again whenever its key changes in the defaults, so a
// favourite added in one place is never overwritten by another holder's
// older copy.
class FavoritesStore : public QObject
{
    Q_OBJECT
public:
    static constexpr auto localKey = "favorites.local";
    static QString remoteKey(const QString &connectionId);

    // The one store of that key in these defaults (the standard ones by
    // default), made on first use and kept while anyone holds it.
    static std::shared_ptr<FavoritesStore> shared(const QString &storageKey);
    static std::shared_ptr<FavoritesStore> shared(const QString &storageKey, UserDefaults &defaults);

    ~FavoritesStore() override;

    const QList<FavoriteFolder> &favorites() const { return m_favorites; }
    QString storageKey() const { return m_storageKey; }

    // Reads the stored list; a value that cannot be read is logged and the list stays as it was.
    void load();
    // Exact, case-sensitive path equality: "/a/" is not "/a".
    bool contains(const QString &path) const;
    // Appends the folder and saves, unless it is a favourite already.
    void add(const QString &path);
    // Takes every favourite of that path out and saves.
    void remove(const QString &path);
    // Moves the favourite at one position to another (both in the current
    // list) and saves; positions out of range change nothing.
    void move(int from, int to);
    void save();

    // The stored form of a list, and back; reading gives nothing for anything
    // but an array of objects with a text "path".
    static QByteArray encode(const QList<FavoriteFolder> &favorites);
    static std::optional<QList<FavoriteFolder>> decode(const QByteArray &data, QString *error = nullptr);

Q_SIGNALS:
    void favoritesChanged();

private:
    FavoritesStore(QString storageKey, UserDefaults &defaults);
    void setFavorites(QList<FavoriteFolder> favorites);

    const QString m_storageKey;
    UserDefaults &m_defaults;
    QList<FavoriteFolder> m_favorites;
    bool m_saving = false;
};
