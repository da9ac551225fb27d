/*
 * Carries remote entries through the clipboard or a drag and back. On the way out, fromItems
 * narrows listing entries to the drag fields, toJson writes the record and toMimeData wraps its
 * bytes. On the way in, fromMimeData checks the format first and hands the bytes to fromJson.
 * Reading is all or nothing: one bad item rejects the whole record, so a caller does not get part
 * of a selection.
 */
#include "models/RemoteDragData.h"

#include "models/JsonFields.h"
#include "platform/PathText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>

namespace {
// Writing and reading share these keys, so the two directions cannot drift apart.
const QLatin1String connectionTypeKey("connectionType"), connectionIdKey("connectionId"), itemsKey("items"),
    nameKey("name"), pathKey("path"), isDirectoryKey("isDirectory");

std::optional<RemoteDragItem> itemFromJson(const QJsonValue &value)
{
    // toObject() gives an empty object for any other kind of value, so the lookups can run before
    // the isObject() test below.
    const QJsonObject record = value.toObject();
    const auto name = JsonFields::text(record.value(nameKey));
    const auto path = JsonFields::text(record.value(pathKey));
    const auto isDirectory = JsonFields::boolean(record.value(isDirectoryKey));
    // Any program can put this format on the clipboard, and the name becomes
    // a file in the folder the entries are pasted into: it must not be able
    // to point anywhere else.
    if (!value.isObject() || !name || !path || !isDirectory || !PathText::isPlainName(*name))
        return std::nullopt;
    return RemoteDragItem{*name, *path, *isDirectory};
}
}

RemoteDragData RemoteDragData::fromItems(RemoteConnectionType connectionType, const QString &connectionId,
                                         const QList<RemoteFileItem> &items)
{
    RemoteDragData data{connectionType, connectionId, {}};
    data.items.reserve(items.size());
    for (const RemoteFileItem &item : items)
        data.items.append(RemoteDragItem{item.name, item.path, item.isDirectory});
    return data;
}

QByteArray RemoteDragData::toJson() const
{
    QJsonArray itemRecords;
    for (const RemoteDragItem &item : items)
        itemRecords.append(QJsonObject{{nameKey, item.name}, {pathKey, item.path}, {isDirectoryKey, item.isDirectory}});
    const QJsonObject record{
        {connectionTypeKey, toText(connectionType)},
        {connectionIdKey, connectionId},
        {itemsKey, itemRecords},
    };
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

std::optional<RemoteDragData> RemoteDragData::fromJson(const QByteArray &json)
{
    const auto record = JsonFields::object(json);
    if (!record)
        return std::nullopt;
    const auto typeText = JsonFields::text(record->value(connectionTypeKey));
    // The text must be one of the EnumTexts names, such as "s3"; a missing key and an unknown name
    // both end as no value.
    const auto connectionType = typeText ? enumFromText<RemoteConnectionType>(*typeText) : std::nullopt;
    const auto connectionId = JsonFields::text(record->value(connectionIdKey));
    const QJsonValue itemsValue = record->value(itemsKey);
    // An empty array passes and gives a record without items.
    if (!connectionType || !connectionId || !itemsValue.isArray())
        return std::nullopt;

    RemoteDragData data{*connectionType, *connectionId, {}};
    const QJsonArray itemRecords = itemsValue.toArray();
    data.items.reserve(itemRecords.size());
    for (const QJsonValue &value : itemRecords) {
        const auto item = itemFromJson(value);
        if (!item)
            return std::nullopt;
        data.items.append(*item);
    }
    return data;
}

std::unique_ptr<QMimeData> RemoteDragData::toMimeData() const
{
    // The caller owns the result. QClipboard and QDrag take ownership of the mime data they are
    // given, so release the pointer when handing it to them.
    auto mimeData = std::make_unique<QMimeData>();
    mimeData->setData(mimeType, toJson());
    return mimeData;
}

bool RemoteDragData::isOffered(const QMimeData *mimeData)
{
    // The null test comes first because fromMimeData relies on this method before it dereferences
    // the pointer.
    return mimeData && mimeData->hasFormat(mimeType);
}

std::optional<RemoteDragData> RemoteDragData::fromMimeData(const QMimeData *mimeData)
{
    if (!isOffered(mimeData))
        return std::nullopt;
    return fromJson(mimeData->data(mimeType));
}
