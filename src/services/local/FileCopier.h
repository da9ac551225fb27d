#pragma once

#include "services/local/FileOperationError.h"

#include <QString>

#include <functional>
#include <optional>

// The kernel-level pieces of local copies. Every creation is exclusive: it
// fails with EEXIST when anything, even a dangling link, is at the target,
// so a copy never writes into or over an item it did not create. Failures
// throw FileOperationError with a text naming the item.
namespace FileCopier {

// Receives the bytes written so far of the file being copied.
using Progress = std::function<void(qint64 written)>;

// Copies one item that is not a folder: a link as a link, a file with its
// permissions, times and extended attributes (reflink when the file system
// offers it, else copy_file_range in large steps, else read/write), a FIFO
// as a FIFO. Any other kind is refused. On failure nothing is left at the
// target.
void copyItem(const QString &source, const QString &target, const Progress &progress = {});

// A folder for a copy: private until its attributes are restored.
// Exclusive: fails when anything exists at the path.
void createFolder(const QString &path);
// The same, but an existing folder at the path is fine.
void ensureFolder(const QString &path);
// Fails with the reason when the folder's contents cannot be listed: a tree
// walk skips such folders, and their copy would come out empty.
void checkFolderReadable(const QString &path);

// Sets the permissions and times of a copied folder from its source. Fails silently.
void restoreFolderAttributes(const QString &source, const QString &target);

// Whether anything, a dangling link included, is at the path.
bool exists(const QString &path);
// Whether the path is a folder (links are not followed).
bool isFolder(const QString &path);
// A folder's content modification time, in milliseconds since the epoch.
std::optional<qint64> modificationTime(const QString &path);

// Removes an item and, for a folder, everything inside it, never following
// links. Folders without write permission inside it are opened up first.
// Returns false when something could not be removed.
bool removeTree(const QString &path);

// Puts replacement in the place of destination in one step and removes the
// old item afterwards. Uses an atomic exchange; where the file system has
// none, moves the old item aside first and puts it back if the move of the
// replacement fails. The old item stays in place on every failure.
void replaceItem(const QString &destination, const QString &replacement);

// The text shown when a copy of name fails with errno code.
QString copyErrorText(int code, const QString &name);
FileOperationError copyError(int code, const QString &path);

}
