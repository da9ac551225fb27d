#pragma once

#include "models/RemoteFileItem.h"
#include "services/sftp/SFTPTools.h"

#include <QList>
#include <QString>

#include <optional>

// Turns the text of a remote "ls -la" into listing items. Pure text work:
// no network, no disk.
namespace SFTPListing {

// How names are printed. `escaped` is "ls -b" output: blanks, backslashes,
// control characters and (under LC_ALL=C) every non-ASCII byte are written
// as escapes, so a name with a newline or with blanks at its ends reads back
// exactly. `plain` is ordinary "ls -la" output, taken as it stands.
enum class Names { plain, escaped };

// The items of a whole listing of folderPath (as the caller gave it, without
// a "/" appended): "." and ".." dropped, folders first, then by name as the
// file browser orders names.
QList<RemoteFileItem> parseListing(const QString &output, const QString &folderPath, bool showHidden,
                                   Names names = Names::plain);
// Marks the links that lead to folders and moves them among the folders,
// keeping the order parseListing gave. answer holds one number a line: the
// place of such a link among the links of items, counted from 0 in their
// order; other lines are ignored.
void markFolderLinks(QList<RemoteFileItem> &items, const QString &answer);
// One line; nothing for the "total" line, a short or unreadable line, or a
// hidden name while showHidden is false. linkTarget, when given, receives
// where a link leads, as written.
std::optional<RemoteFileItem> parseListingLine(const QString &line, const QString &folderPath, bool showHidden,
                                               Names names = Names::plain, QString *linkTarget = nullptr);
// "Dec 12 12:51" (this year) or "Dec 12 2019", in the system time zone, as
// milliseconds since the epoch; nothing for any other shape.
std::optional<qint64> parseListingDate(const QString &text);
// The true name behind an "ls -b" name: C escapes and octal byte escapes
// decoded; the bytes as platform/NativePath keeps them, so a name that is
// not valid UTF-8 stays apart from its look-alike.
QString unescapeName(const QString &escaped);

// Adds to the version of each item its change time, which every write and
// rename moves and no writer can set back, from answer: one "inode time" a
// line, the time as GNU's and busybox's stat print %z ("2019-12-12
// 12:51:07.123456789 +0100") or as GNU's find prints %C@ and BSD's stat %Fc
// or %c (seconds since the epoch, perhaps with a fraction). An inode
// answered with two times (a mount point beside a file of the same number)
// gets none.
void addChangeTimes(QList<RemoteFileItem> &items, QStringView answer);
// The items of what SFTPTools::withChangeTimes ran: an "ls -b" listing,
// then, where the dialect gives them, the change times of its entries.
QList<RemoteFileItem> parseTimedListing(const QByteArray &output, const QString &folderPath, bool showHidden);
// A change time as versions note it: seconds since the epoch, and where
// the server gives it, a fraction of nine digits; nothing for another shape.
std::optional<QString> changeTimeText(QStringView time);

// The items of folderPath from what "find . -exec stat -c '%i %A %s %u %g %U %G %y %z %n'"
// printed inside it, as raw bytes: every name exact, whatever bytes it
// holds, a line break included. In the order parseListing gives; malformed,
// when given, tells whether any of the output could not be read.
QList<RemoteFileItem> parseStatListing(const QByteArray &output, const QString &folderPath, bool showHidden,
                                       bool *malformed = nullptr);

// The items of folderPath from what SFTPTools::listCommand's find -printf
// printed (Kind::found), as raw bytes: every name exact, links to folders
// marked already, owners and groups by their numbers (SFTPOwnerNames names
// them). In the order parseListing gives; malformed as above.
QList<RemoteFileItem> parseFoundListing(const QByteArray &output, const QString &folderPath, bool showHidden,
                                        bool *malformed = nullptr);
// The items of what SFTPTools::listingCommand ran for the tools of kind.
QList<RemoteFileItem> parseFolder(SFTPTools::Kind kind, const QByteArray &output, const QString &folderPath,
                                  bool showHidden, bool *malformed = nullptr);

// One item below a folder, from "ls -lRab ." run inside it.
struct TreeEntry
{
    enum class Kind { folder, file, link, other };
    QString path; // below the folder, "/"-separated
    Kind kind = Kind::other;
    QString linkTarget; // for a link, what it points to, as written
    qint64 size = 0;
};
// Every item of a recursive listing, each folder before what it holds, in
// the listing's order. Links are not followed ("ls -R" does not enter them).
// The top folder's entries come under a ".:" header (GNU) or under none, the
// listing then starting with their "total" line (BSD).
// The listing comes from the server and is trusted no further than a real
// "ls" could print it: a header that is not "." or a folder already listed,
// a name that is a path or a component that climbs, and a second item of
// one name make the whole tree unusable; the answer is then empty and
// unsafeName says what the server sent.
QList<TreeEntry> parseTree(const QString &output, QString *unsafeName = nullptr);
// The same from the NUL-separated records of SFTPTools::treeCommand's find:
// a kind letter and "./path" each, a link's followed by its target as
// readlink prints it. Trusted no further than parseTree trusts a listing.
QList<TreeEntry> parseFoundTree(const QByteArray &output, QString *unsafeName = nullptr);
// Whether path is relative and stays below its folder: no empty, "." or
// ".." component, no NUL.
bool isSafeTreePath(const QString &path);

}
