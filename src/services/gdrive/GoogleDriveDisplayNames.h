#pragma once

#include "services/gdrive/GoogleDriveEntry.h"

#include <QList>
#include <QString>

#include <optional>

// Drive titles may hold "/", repeat within a folder and lack extensions;
// panes address items by unique "/"-separated names. These map one to the other.
namespace GoogleDriveDisplayNames {

// What an item with an empty title is called, numbered like any other
// name when it is taken.
inline constexpr char untitledName[] = "Untitled";

// "/" becomes ":"; a Google-native document gains its export extension
// unless its title already ends in it (in any case); an empty title reads
// as untitledName.
QString displayName(const GoogleDriveFile &file);
// "a.txt", 2 → "a (2).txt"; "Report", 2 → "Report (2)".
QString numberedName(const QString &name, int n);
// One name per file, in order, all different; the earliest file keeps the plain name.
QList<QString> uniqueDisplayNames(const QList<GoogleDriveFile> &files);
// The Drive title for a display name typed by the user: ":" back to "/",
// and the export extension of a native document removed again.
QString driveName(const QString &name, const std::optional<GoogleDriveExportFormat> &exportFormat);
// The text after the last "." of the last component, unless that "." starts it.
QString pathExtension(const QString &name);

}
