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
    // Given for files whose content Drive holds (not Google Docs, folders
    // or shortcuts): a new content gets a new head revision under the same id.
    std::optional<QString> md5Checksum;
    std::optional<QString> headRevisionId;
    std::optional<ShortcutDetails> shortcutDetails;

    // The byte size; 0 when absent or not a plain signed decimal in range.
    qint64 sizeValue() const;
    // Milliseconds since the epoch; absent when the time stamp does not parse.
    std::optional<qint64> modifiedDate() const;
    // The shortcut target's type when given, else the file's own.
    QString effectiveMimeType() const;
    // What tells one content of this file from another: Drive keeps the id
    // across new versions, so the id alone never does. A rename keeps all
    // of it but the "changed" part, which Drive moves on any change of a
    // file that has no content of its own (a Google Doc, a shortcut).
    QString contentVersion() const;
    // The id a content version names, alone or inside an entry's version
    // (StagedReplace::versionOf); nothing where it names none.
    static std::optional<QString> idOfVersion(const QString &version);

    static std::optional<GoogleDriveFile> fromJson(const QJsonObject &object);
};

// One page of a folder listing.
struct GoogleDriveFileList
{
    QList<GoogleDriveFile> files;
    std::optional<QString> nextPageToken;

    static std::optional<GoogleDriveFileList> fromJson(const QByteArray &body);
};
