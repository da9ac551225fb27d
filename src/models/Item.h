#pragma once

#include "models/PersistentModel.h"

// A time stamp. Part of the store's schema; nothing creates or reads one.
class Item : public PersistentModel
{
    Q_OBJECT
public:
    explicit Item(const QDateTime &timestamp = QDateTime::currentDateTimeUtc());

    static const EntityDescription &entityDescription();
    const EntityDescription &entity() const override { return entityDescription(); }

    QDateTime timestamp() const { return m_timestamp; }
    void setTimestamp(const QDateTime &timestamp);

Q_SIGNALS:
    void timestampChanged();

private:
    QDateTime m_timestamp;
};
