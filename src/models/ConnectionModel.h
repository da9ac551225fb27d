#pragma once

#include "models/PersistentModel.h"

// What every saved connection has: its identity outside the store (keychain
// accounts, open sessions and workspaces refer to uuid), the user's label,
// and the times and position the saved-connections list orders it by.
class ConnectionModel : public PersistentModel
{
    Q_OBJECT
public:
    QString uuid() const { return m_uuid; }
    QString name() const { return m_name; }
    QDateTime createdAt() const { return m_createdAt; }
    std::optional<QDateTime> lastUsedAt() const { return m_lastUsedAt; }
    // The place in the saved-connections list once the user has reordered it.
    std::optional<qint64> sortIndex() const { return m_sortIndex; }

    void setUuid(const QString &uuid);
    void setName(const QString &name);
    void setCreatedAt(const QDateTime &createdAt);
    void setLastUsedAt(const std::optional<QDateTime> &lastUsedAt);
    void setSortIndex(std::optional<qint64> sortIndex);

Q_SIGNALS:
    void uuidChanged();
    void nameChanged();
    void createdAtChanged();
    void lastUsedAtChanged();
    void sortIndexChanged();

protected:
    // A fresh uuid, created now, never used or placed.
    explicit ConnectionModel(const QString &name = {});

    QString m_uuid;
    QString m_name;
    QDateTime m_createdAt;
    std::optional<QDateTime> m_lastUsedAt;
    std::optional<qint64> m_sortIndex;
};
