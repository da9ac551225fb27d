#pragma once

#include "services/local/FileOperationError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// The kernel-level pieces of local copies. Every creation is exclusive: it
// fails with EEXIST when anything, even a dangling link, is at the target,
// so a copy never writes into or over an item it did not create. Inside a
// tree, items are reached by name relative to their folder's descriptor,
// never by full paths, and names are the file system's bytes. Failures
// throw FileOperationError with a text naming the item.
namespace FileCopier {

// Receives the bytes written so far of the file being copied.
using Progress = std::function<void(qint64 written)>;

// What an item is, whatever its name is now: a removal on failure takes
// away only what this copy created.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &other) const = default;
};

// Where a copy is written: a folder others may look into, or one inside
// a copy's own folder that only its owner can enter until it is whole. A
// file copied where others may look is the owner's alone until it is whole;
// inside a private folder it is created with its permissions at once.
enum class Target { shared, insidePrivateFolder };

// Copies one item that is not a folder, from a name in one open folder to
// a new name in another: a link as a link, a file with its permissions,
// times and extended attributes (reflink when the file system offers it,
// else copy_file_range, keeping holes, else read/write), a FIFO as a FIFO.
// Setuid and setgid bits travel only while the copy keeps the owner (and
// the group). Any other kind is refused. On failure nothing is left at the
// target. displayPath names the source in messages; a failure at the
// target throws WriteError.
void copyItemAt(int sourceFolder, const QByteArray &sourceName, int targetFolder, const QByteArray &targetName,
                const QString &displayPath, const Progress &progress = {}, Target target = Target::shared);
// The same by paths.
void copyItem(const QString &source, const QString &target, const Progress &progress = {});
// The same from a path to a name in an open folder.
void copyItemInto(const QString &source, int targetFolder, const QByteArray &targetName, const Progress &progress = {});

// Opens a folder for reading, not following a link in its last step; -1 with errno.
int openFolder(const QByteArray &path);
int openFolderAt(int parent, const QByteArray &name);
// Creates a private folder for a copy at name in parent, exclusively, and
// returns its descriptor; identity receives what it is. Throws WriteError on failure.
int createFolderAt(int parent, const QByteArray &name, const QString &displayPath, Identity *identity = nullptr);
// Sets the permissions and times of a copied folder from its source. Fails silently.
void restoreFolderAttributes(int sourceFolder, int targetFolder);

// Whether anything, a dangling link included, is at the path.
bool exists(const QString &path);
// Whether the path is a folder (links are not followed).
bool isFolder(const QString &path);
// A folder's content modification time, in milliseconds since the epoch.
std::optional<qint64> modificationTime(const QString &path);

// Removes an item and, for a folder, everything inside it, going by folder
// descriptors so that a folder swapped for a link is never followed, and
// leaving alone volumes mounted inside. Folders without write permission
// are opened up while emptied; those that cannot be removed get their
// permissions back. Returns false when something could not be removed.
bool removeTree(const QString &path);
// removeTree, but only when the item at path is still the given one.
bool removeTreeIfSame(const QString &path, Identity identity);
// removeTree of the item name in the open folder (with identity, only while
// it is still that one): a rename or move of the folder changes nothing.
bool removeTreeAt(int folder, const QByteArray &name, std::optional<Identity> identity = std::nullopt);

// Puts the item at from in the place of to, which must be free: a rename
// that never replaces. Throws the copy error (EEXIST when to is taken).
void placeItem(const QString &from, const QString &to);
// The same between two names of one open folder; displayPath names to in the error.
void placeItemAt(int folder, const QByteArray &from, const QByteArray &to, const QString &displayPath);

// Puts replacement in the place of destination in one step and removes the
// old item afterwards. Uses an atomic exchange; where the file system has
// none, moves the old item aside first and puts it back if the move of the
// replacement fails. The old item stays in place on every failure. Returns
// where what is left of the old item stays when it could not be removed
// completely, empty otherwise.
QString replaceItem(const QString &destination, const QString &replacement);

// Puts replacement in the place of destination in one step, as replaceItem
// does, but leaves the old item where the swap put it (a hidden sibling)
// and returns that path; empty where destination went away meanwhile and
// the replacement simply took its place. The exchange leaves the old item
// under replacement's name; where the file system has none, it is moved to
// aside (asidePath when empty) first. Throws as replaceItem.
QString swapItem(const QString &destination, const QString &replacement, const QString &aside = QString());
// What a swap did with the old item.
enum class Swapped {
    exchanged, // it is under the replacement's name
    setAside,  // it is under the aside name
    wasGone    // there was none: the replacement simply took the free name
};
// swapItem between names of one open folder, so that a rename or move of
// the folder meanwhile changes nothing; displayPath names destination in
// the error.
Swapped swapItemAt(int folder, const QByteArray &destination, const QByteArray &replacement, const QByteArray &aside,
                   const QString &displayPath);
// Where an old item is moved while the replacement takes its name, on a
// file system that can't exchange two names: a fresh hidden sibling.
inline constexpr auto asidePrefix = ".corvanthel-old-";
QString asidePath(const QString &destination);

// Whether two statuses of a file agree in all an unlink of another of its
// names moves, and in all the rest.
bool sameStatus(const struct stat &a, const struct stat &b);

// Removes the entries of a tree one by one, by paths relative to its root
// ("" is the root), each only as it is then: never through a link, a
// folder only while empty. Folders without write permission are opened up
// while entries go from them; those left get their permissions back when
// the removal ends. The names of one file (hard links) are judged as they
// were before the removal took any of them: the unlink of one moves the
// change time and link count of the others, which is no one else's change.
class TreeRemoval
{
public:
    // unreadable: a folder with something in it this process may not read.
    enum class Result { removed, changed, failed, unreadable };

    // The tree at name in the open folder, which the removal reaches through
    // that folder whatever its path is now.
    TreeRemoval(int folder, const QByteArray &name);
    ~TreeRemoval();
    TreeRemoval(const TreeRemoval &) = delete;
    TreeRemoval &operator=(const TreeRemoval &) = delete;

    // Removes the item at relative, anything but a folder, only while still
    // accepts its status (links not followed): changed where it doesn't or
    // it is a folder now. An item already gone is removed.
    Result removeFile(const QString &relative, const std::function<bool(const struct stat &)> &still);
    // Removes the folder at relative while it is empty: changed where
    // something is in it, unreadable where that can't be read. A folder
    // already gone is removed.
    Result removeFolder(const QString &relative);

    // A file another name of which an earlier run of this removal unlinked
    // (a record's notes, after a kill): its names that read as that unlink
    // left them are judged as it judged them.
    void assumeUnlinked(const struct stat &judged, const struct stat &after);
    // Called after each unlink of one name of a file with several, with
    // what it left, so that a record can note it.
    using Unlinking = std::function<void(const struct stat &judged, const struct stat &after)>;
    void setOnUnlinked(Unlinking noted) { m_onUnlinked = std::move(noted); }

private:
    struct Parent;
    // A file another name of which this removal unlinked: its status as
    // judged before, and as that unlink left it.
    struct Unlinked
    {
        struct stat judged;
        struct stat after;
    };
    std::optional<Parent> parentOf(const QString &relative);
    Result removeEntry(const QString &relative, const std::function<bool(const struct stat &)> &still);
    Result removeFileAt(int folder, const char *name, const std::function<bool(const struct stat &)> &still);
    bool openUp(int folder);

    int m_folder = -1;
    QByteArray m_root;
    std::vector<std::pair<int, mode_t>> m_openedUp;
    std::map<std::pair<dev_t, ino_t>, Unlinked> m_unlinked;
    Unlinking m_onUnlinked;
};

// A seam for tests: when set, it is called at named moments of the file
// work, on whatever thread runs it, with the path concerned, so a test can
// act at that exact moment (change the tree, block, note the thread).
// Moments: "look" before a look at the disk made to answer a question,
// "copy" before each file or link of a folder copy and "copied" after each
// entry of a folder copy (the entry's path below the source), "remove"
// before a folder is opened for removal, "swap" just before a replace swaps
// the new item in (the item's path as the replace began), "swapped" once a
// replace put the new item in place (the old item's path now), "removed"
// after each entry a
// TreeRemoval removed (its path below the root). Never set in the application.
using Checkpoint = std::function<void(const char *moment, const QByteArray &path)>;
void setCheckpoint(Checkpoint checkpoint);
void checkpoint(const char *moment, const QByteArray &path);

// The text shown when a copy of name fails with errno code.
QString copyErrorText(int code, const QString &name);
FileOperationError copyError(int code, const QString &path);

// A failure at the place a copy writes to (creating an item there, writing
// or closing it), as opposed to reading the source. Its text is the copy
// error of path; a caller that knows which item was pasted into which
// folder names those instead (destinationError): a name inside the copy,
// or the hidden name it is written under, means nothing to the user.
class WriteError : public FileOperationError
{
public:
    WriteError(int code, const QString &path);
};

// The text shown when a copy of name into the folder called folderName is
// refused there with errno code.
QString destinationErrorText(int code, const QString &name, const QString &folderName);
// The same for the item at itemPath and the folder at folderPath.
FileOperationError destinationError(int code, const QString &itemPath, const QString &folderPath);

}
