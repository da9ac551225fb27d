/*
 * Boils a Drive file record down to an entry holding its ids, kind, size and export format.
 * fromFile takes both the folder test and the export lookup from the file's effective MIME type,
 * and root supplies a fixed entry for the top folder without needing a record.
 */
#include "services/gdrive/GoogleDriveEntry.h"

// Extensions here must be lower case and without a dot, because the display name code compares
// them with a lowercased extension.
std::optional<GoogleDriveExportFormat> GoogleDriveExportFormat::forGoogleMimeType(const QString &googleMimeType)
{
    if (googleMimeType == QLatin1String("application/vnd.google-apps.document"))
        return GoogleDriveExportFormat{
            QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
            QStringLiteral("docx")};
    if (googleMimeType == QLatin1String("application/vnd.google-apps.spreadsheet"))
        return GoogleDriveExportFormat{
            QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"), QStringLiteral("xlsx")};
    if (googleMimeType == QLatin1String("application/vnd.google-apps.presentation"))
        return GoogleDriveExportFormat{
            QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
            QStringLiteral("pptx")};
    if (googleMimeType == QLatin1String("application/vnd.google-apps.drawing"))
        return GoogleDriveExportFormat{QStringLiteral("application/pdf"), QStringLiteral("pdf")};
    // Folders and ordinary files end up here, and their names gain no extension.
    return std::nullopt;
}

GoogleDriveEntry GoogleDriveEntry::fromFile(const GoogleDriveFile &file)
{
    const QString type = file.effectiveMimeType();
    GoogleDriveEntry entry;
    entry.id = file.id;
    // For a shortcut, id stays the shortcut's own while contentID names its target; otherwise the
    // two are equal.
    entry.contentID = file.shortcutDetails ? file.shortcutDetails->targetId : file.id;
    entry.isFolder = type == QLatin1String(googleFolderMimeType);
    entry.isShortcut = file.shortcutDetails.has_value();
    entry.exportFormat = GoogleDriveExportFormat::forGoogleMimeType(type);
    entry.size = file.sizeValue();
    return entry;
}

const GoogleDriveEntry &GoogleDriveEntry::root()
{
    // Built on the first call and kept until the program exits, so callers may hold the reference.
    // Drive's API accepts "root" as an alias for the top folder's id.
    static const GoogleDriveEntry root{QStringLiteral("root"), QStringLiteral("root"), true, false, std::nullopt, 0};
    return root;
}
