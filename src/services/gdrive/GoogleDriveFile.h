#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

inline constexpr auto googleFolderMimeType = "application/vnd.google-apps.folder";
inline constexpr auto googleNativeMimePrefix = "application/vnd.google-apps.";

// One Drive file resource as the API returns it. Only ever decoded: a
// required key missing, null or of the wrong type fails the record, as does
// an optional key of the wrong type; unknown keys are ignored.
struct GoogleDriveFile
{
    struct ShortcutDetails
    {
        QString targetId;
        std::optional<QString> targetMimeType;
    };

    QString id;
    QString name; // may contain "/"
    QString mimeType;
    std::optional<QString> size; // decimal text
    std::optional<QString> modifiedTime;
    std::optional<ShortcutDetails> shortcutDetails;

    // The byte size; 0 when absent or not a plain signed decimal in range.
    qint64 sizeValue() const;
    // Milliseconds since the epoch; absent when the time stamp does not parse.
    std::optional<qint64> modifiedDate() const;
    // The shortcut target's type when given, else the file's own.
    QString effectiveMimeType() const;

    static std::optional<GoogleDriveFile> fromJson(const QJsonObject &object);
};

// One page of a folder listing.
struct GoogleDriveFileList
{
    QList<GoogleDriveFile> files;
    std::optional<QString> nextPageToken;

    static std::optional<GoogleDriveFileList> fromJson(const QByteArray &body);
};
