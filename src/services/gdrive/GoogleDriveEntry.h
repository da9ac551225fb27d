#pragma once

#include "services/gdrive/GoogleDriveFile.h"

#include <QString>

#include <optional>

// What a Google-native document is exported as when it is downloaded.
struct GoogleDriveExportFormat
{
    QString mimeType;
    QString fileExtension; // lower case, no dot

    // Only documents, spreadsheets, presentations and drawings have one.
    static std::optional<GoogleDriveExportFormat> forGoogleMimeType(const QString &googleMimeType);
    bool operator==(const GoogleDriveExportFormat &other) const = default;
};

// What the Drive session caches for one display path.
struct GoogleDriveEntry
{
    QString id;        // the item itself (a shortcut's own id); rename and trash act on it
    QString contentID; // whose content or children are read: a shortcut's target
    bool isFolder = false;
    bool isShortcut = false;
    std::optional<GoogleDriveExportFormat> exportFormat;
    qint64 size = 0;

    static GoogleDriveEntry fromFile(const GoogleDriveFile &file);
    // "root" is the API's alias for My Drive, so the root needs no request.
    static const GoogleDriveEntry &root();
};
