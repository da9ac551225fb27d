#include "models/Item.h"

Item::Item(const QDateTime &timestamp)
    : m_timestamp(timestamp)
{
}

const EntityDescription &Item::entityDescription()
{
    static const EntityDescription description{
        QStringLiteral("Item"),
        {attribute("timestamp", &Item::m_timestamp)},
        [] { return std::make_unique<Item>(); },
    };
    return description;
}

void Item::setTimestamp(const QDateTime &timestamp)
{
    assign(m_timestamp, timestamp, &Item::timestampChanged);
}
