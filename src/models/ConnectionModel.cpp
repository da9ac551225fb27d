/*
 * Gives a new connection its identity and creation time, and passes each setter's value to assign
 * together with the member and its change signal. The last-used time and the sort index are left
 * empty at construction.
 */
#include "models/ConnectionModel.h"

ConnectionModel::ConnectionModel(const QString &name)
    : m_uuid(newUuidText())
    , m_name(name)
    , m_createdAt(QDateTime::currentDateTimeUtc())
{
}

void ConnectionModel::setUuid(const QString &uuid)
{
    assign(m_uuid, uuid, &ConnectionModel::uuidChanged);
}
void ConnectionModel::setName(const QString &name)
{
    assign(m_name, name, &ConnectionModel::nameChanged);
}
void ConnectionModel::setCreatedAt(const QDateTime &createdAt)
{
    assign(m_createdAt, createdAt, &ConnectionModel::createdAtChanged);
}
void ConnectionModel::setLastUsedAt(const std::optional<QDateTime> &lastUsedAt)
{
    assign(m_lastUsedAt, lastUsedAt, &ConnectionModel::lastUsedAtChanged);
}
void ConnectionModel::setSortIndex(std::optional<qint64> sortIndex)
{
    assign(m_sortIndex, sortIndex, &ConnectionModel::sortIndexChanged);
}
