/*
 * Gives a remote entry its JSON record, its hash and its image test. toJson and fromJson share one
 * set of keys and mirror each other: ten fields are required, four are written only when they hold
 * something. The version counts in equality but is neither written nor hashed, so an entry that
 * has one differs from its own copy read back from JSON.
 */
#include "models/RemoteFileItem.h"

#include "models/FileKind.h"
#include "models/JsonFields.h"
#include "models/OptionalHash.h"
#include "models/RemoteItem.h"

// Stops the build here, instead of deep inside generic code, when a change to the struct breaks
// the concept.
static_assert(RemoteItem<RemoteFileItem>);

namespace {
// Keys of the stored record; they are the field names.
const QLatin1String idKey("id"), nameKey("name"), pathKey("path"), isDirectoryKey("isDirectory"),
    isSymlinkKey("isSymlink"), isHiddenKey("isHidden"), sizeKey("size"), permissionsKey("permissions"),
    ownerKey("owner"), groupKey("group"), modifiedDateKey("modifiedDate"), syncStatusKey("syncStatus"),
    onDiskSizeKey("onDiskSize"), linksToFolderKey("linksToFolder");

// Has the shape readOptional expects of a reader; no value here makes fromJson refuse the record.
std::optional<RemoteSyncStatus> syncStatusValue(const QJsonValue &value)
{
    const auto text = JsonFields::text(value);
    return text ? enumFromText<RemoteSyncStatus>(*text) : std::nullopt;
}
}

bool RemoteFileItem::isImage() const
{
    // The folder test comes first, so a folder named "photos.png", or a link to one, is not taken
    // for an image.
    return !opensAsFolder() && FileKind::isImageName(name);
}

QJsonObject RemoteFileItem::toJson() const
{
    QJsonObject record{
        {idKey, id},
        {nameKey, name},
        {pathKey, path},
        {isDirectoryKey, isDirectory},
        {isSymlinkKey, isSymlink},
        {isHiddenKey, isHidden},
        {sizeKey, size},
        {permissionsKey, permissions},
        {ownerKey, owner},
        {groupKey, group},
    };
    if (modifiedDate)
        record.insert(modifiedDateKey, JsonFields::dateValue(*modifiedDate));
    if (syncStatus)
        record.insert(syncStatusKey, toText(*syncStatus));
    if (onDiskSize)
        record.insert(onDiskSizeKey, *onDiskSize);
    // Left out when false; fromJson reads a missing key as false.
    if (linksToFolder)
        record.insert(linksToFolderKey, true);
    return record;
}

std::optional<RemoteFileItem> RemoteFileItem::fromJson(const QJsonObject &record)
{
    const auto id = JsonFields::text(record.value(idKey));
    const auto name = JsonFields::text(record.value(nameKey));
    const auto path = JsonFields::text(record.value(pathKey));
    const auto isDirectory = JsonFields::boolean(record.value(isDirectoryKey));
    const auto isSymlink = JsonFields::boolean(record.value(isSymlinkKey));
    const auto isHidden = JsonFields::boolean(record.value(isHiddenKey));
    const auto size = JsonFields::integer(record.value(sizeKey));
    const auto permissions = JsonFields::text(record.value(permissionsKey));
    const auto owner = JsonFields::text(record.value(ownerKey));
    const auto group = JsonFields::text(record.value(groupKey));
    if (!id || !name || !path || !isDirectory || !isSymlink || !isHidden || !size || !permissions || !owner
        || !group)
        return std::nullopt;

    // Values are matched to fields by declaration order. Swapping two of the same type in the
    // struct, such as owner and group, would still compile but mix them up here.
    RemoteFileItem item{*id, *name, *path, *isDirectory, *isSymlink, *isHidden, *size, *permissions, *owner, *group};
    // A missing key is fine, since toJson leaves out empty fields; a present value of the wrong
    // type fails the record.
    if (!JsonFields::readOptional(record, modifiedDateKey, item.modifiedDate, JsonFields::date)
        || !JsonFields::readOptional(record, syncStatusKey, item.syncStatus, syncStatusValue)
        || !JsonFields::readOptional(record, onDiskSizeKey, item.onDiskSize, JsonFields::integer))
        return std::nullopt;
    // The field is a plain bool, so it is read through an optional to fit readOptional.
    std::optional<bool> linksToFolder;
    if (!JsonFields::readOptional(record, linksToFolderKey, linksToFolder, JsonFields::boolean))
        return std::nullopt;
    item.linksToFolder = linksToFolder.value_or(false);
    return item;
}

size_t qHash(const RemoteFileItem &item, size_t seed) noexcept
{
    // Entries that differ only in version share a hash and are told apart by operator==; equal
    // entries still hash alike, as hashed containers require.
    seed = qHashMulti(seed, item.id, item.name, item.path, item.isDirectory, item.isSymlink, item.isHidden,
                      item.size, item.permissions, item.owner, item.group);
    seed = qHashOptional(item.modifiedDate, seed);
    seed = qHashOptional(item.syncStatus, seed);
    seed = qHashOptional(item.onDiskSize, seed);
    return qHashMulti(seed, item.linksToFolder);
}
