#pragma once

#include "models/RemoteConnectionType.h"
#include "models/RemoteDragItem.h"
#include "models/RemoteFileItem.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QMimeData;

// Remote entries on the clipboard or in a drag. They have no local file yet,
// so instead of file URLs they travel as one JSON record under a private
// format that names the connection they come from.
struct RemoteDragData
{
    RemoteConnectionType connectionType = RemoteConnectionType::sftp;
    QString connectionId; // the saved connection's UUID as text
    QList<RemoteDragItem> items;

    // The one format the record is written under; nothing else uses it.
    static constexpr QLatin1String mimeType{"com.corvanthel.remotefiles"};

    static RemoteDragData fromItems(RemoteConnectionType connectionType, const QString &connectionId,
                                    const QList<RemoteFileItem> &items);

    // Compact JSON: {"connectionType", "connectionId", "items": [{"name", "path", "isDirectory"}]}.
    QByteArray toJson() const;
    // No value when any of those keys is missing or of the wrong type, the
    // connection type is unknown, or an item's name is not a plain file name
    // (empty, ".", "..", or holding "/"); other keys are ignored.
    static std::optional<RemoteDragData> fromJson(const QByteArray &json);

    // Mime data holding the record alone (no file URLs), for the clipboard or a drag.
    std::unique_ptr<QMimeData> toMimeData() const;
    // Whether mime data offers remote entries at all, without reading them.
    static bool isOffered(const QMimeData *mimeData);
    // The record, or no value when the data offers none or it cannot be read.
    static std::optional<RemoteDragData> fromMimeData(const QMimeData *mimeData);

    bool operator==(const RemoteDragData &other) const = default;
};
