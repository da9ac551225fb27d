#pragma once

#include "platform/NativePath.h"

#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <optional>

// One entry of a local folder. Times are milliseconds since the Unix epoch,
// kept as integers and formatted only where they are shown.
struct FileItem
{
    // The full path; the identity in lists and selections. It is the exact
    // text of NativePath, so it leads back to the very bytes the item was
    // listed with, and two entries never share one.
    QString id;
    QString name; // the last path component, exact like id; shown through displayName()
    bool isDirectory = false; // the entry itself: a link to a folder is not one, so nothing walks through it
    bool isSymbolicLink = false;
    bool linksToFolder = false; // a symbolic link whose target is a folder
    bool isHidden = false; // the name begins with "."
    qint64 size = 0;
    std::optional<qint64> modificationDate;
    std::optional<qint64> recentDate; // set by Recents only

    // One lstat-like read of the item itself (a link is not followed); a failed
    // read gives a plain file of size 0 without a date. Trailing slashes are
    // dropped, so "/a/b/" is the same item as "/a/b".
    static FileItem fromPath(const QString &path);
    static FileItem fromUrl(const QUrl &url);
    // Whether the link `name` (relative to the folder descriptor, or a path
    // with AT_FDCWD) leads to a folder; one stat of its target.
    static bool linkTargetIsFolder(int folder, const char *name);
    // Memberwise, without touching the disk; isHidden follows from the name.
    static FileItem make(const QString &path, const QString &name, bool isDirectory, qint64 size,
                         std::optional<qint64> modificationDate);

    // Shown and opened as a folder: a folder, or a link to one. Copies, sizes
    // and walks go by isDirectory and keep a link a link.
    bool opensAsFolder() const { return isDirectory || linksToFolder; }
    // What every file-system call on the item uses.
    QByteArray nativePath() const { return NativePath::encode(id); }
    // The file URL, with bytes that are not UTF-8 percent-encoded as they are.
    QUrl path() const { return NativePath::fileUrl(id); }
    // The name for people, with bytes that are not UTF-8 marked as "\xFF".
    QString displayName() const { return NativePath::displayText(name); }
    QString formattedSize() const; // "--" for a folder, "0 KB" for an empty file
    bool isImage() const;          // by the name's extension; never for a folder
    QString kindDescription() const; // "Folder", the type's description, or "Document"

    bool operator==(const FileItem &other) const = default;
};

size_t qHash(const FileItem &item, size_t seed = 0) noexcept;
