#pragma once

#include "models/RemoteSyncStatus.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// One entry of a remote folder listing: what every backend turns its own
// records into, and all the panes, the clipboard and the viewer work with.
// Dates are milliseconds since the Unix epoch.
struct RemoteFileItem
{
    QString id; // the identity in lists and selections; producers set it to path
    QString name;
    QString path; // full remote path, "/"-separated
    bool isDirectory = false; // the entry itself: a link to a folder is not one, so nothing walks through it
    bool isSymlink = false;
    bool isHidden = false;
    qint64 size = 0;
    QString permissions; // empty when the backend has none, as owner and group
    QString owner;
    QString group;
    std::optional<qint64> modifiedDate;
    std::optional<RemoteSyncStatus> syncStatus; // cloud-synced folders only
    std::optional<qint64> onDiskSize;           // bytes stored on the local disk
    bool linksToFolder = false;                 // a symbolic link whose target is a folder
    // What tells one content of this entry from another where the server
    // says (an S3 ETag, a Drive file's id and version); empty elsewhere.
    // Kept out of the JSON record: it only matters to the connection that listed it.
    QString version;

    // Shown and opened as a folder: a folder, or a link to one. Copies, sizes
    // and deletes go by isDirectory and keep a link a link.
    bool opensAsFolder() const { return isDirectory || linksToFolder; }
    // By the name's extension; never for a folder or a link to one.
    bool isImage() const;

    // Keys are the field names; the three optional fields are written only
    // when present, and linksToFolder only when true. Reading fails on a missing required key, a value of the
    // wrong type or an unknown sync status; other keys are ignored.
    QJsonObject toJson() const;
    static std::optional<RemoteFileItem> fromJson(const QJsonObject &record);

    bool operator==(const RemoteFileItem &other) const = default;
};

size_t qHash(const RemoteFileItem &item, size_t seed = 0) noexcept;
