#pragma once

#include <QString>
#include <QUrl>

// The page of a Drive item on the Google Drive website, for "Open in
// Browser": the own-Drive page for the id "root", else the folder or file
// page of the id, opened as the given account.
namespace GoogleDriveWebLink {

// id is percent-encoded as one path segment (an id that cannot be one throws
// GoogleDriveError); the account travels as "authuser", with "+" encoded so
// it never reads as a blank.
QUrl forItem(const QString &id, bool isFolder, const QString &accountEmail);

}
