#include "services/startup/StorageMigration.h"

#include "platform/AppError.h"
#include "platform/AppPaths.h"
#include "platform/DirectoryReader.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "services/local/FileCopier.h"
#include "services/local/FileCopyPlan.h"

#include <QList>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool isSkippedKey(const QString &key)
{
    static const char *const prefixes[] = {"NS", "com.apple.", "com_apple_", "Apple", "SU"};
    for (const char *prefix : prefixes)
        if (key.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

// The folder beside the earlier one (so its parent is there); 0 or the errno that stopped it.
int makeFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return error;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A move to another file system copies into a private folder of this name
// (and six more characters) beside the entry's place.
constexpr char stagingPrefix[] = ".migrating-";
constexpr qsizetype stagingNameSize = sizeof(stagingPrefix) - 1 + 6;

using DirectoryReader::FileDescriptor;

void logMoveFailure(const QByteArray &name, const QString &cause)
{
    // The logger writes a byte that is not UTF-8 as "\xE9".
    LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to move ") + NativePath::decode(name), cause);
}

// The names in a folder, sorted; nullopt when it cannot be read in full.
std::optional<std::vector<QByteArray>> sortedNames(int folder)
{
    std::vector<QByteArray> names;
    if (DirectoryReader::forEachEntry(folder, [&names](const char *name, unsigned char) { names.emplace_back(name); })
        != 0)
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<QByteArray> linkTarget(int folder, const char *name)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t size = ::readlinkat(folder, name, target.data(), size_t(target.size()));
    if (size < 0 || size >= target.size())
        return std::nullopt;
    target.truncate(size);
    return target;
}

// Reads until the buffer is full or the file ends; -1 on failure.
ssize_t readFull(int fd, char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t read = ::read(fd, buffer + done, size - done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        done += size_t(read);
    }
    return ssize_t(done);
}

bool sameBytes(int sourceFolder, const char *sourceName, int copyFolder, const char *copyName)
{
    const FileDescriptor source(::openat(sourceFolder, sourceName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const FileDescriptor copy(::openat(copyFolder, copyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.isValid() || !copy.isValid())
        return false;
    constexpr size_t chunk = 1 << 16;
    std::vector<char> sourceBytes(chunk);
    std::vector<char> copyBytes(chunk);
    for (;;) {
        const ssize_t sourceRead = readFull(source.get(), sourceBytes.data(), chunk);
        const ssize_t copyRead = readFull(copy.get(), copyBytes.data(), chunk);
        if (sourceRead < 0 || sourceRead != copyRead
            || std::memcmp(sourceBytes.data(), copyBytes.data(), size_t(sourceRead)) != 0)
            return false;
        if (size_t(sourceRead) < chunk)
            return true;
    }
}

// Whether the copy holds what the source holds, read back from the disk:
// each entry of the copy is in the source, of the same kind, links to the
// same targets, files with the same bytes. The source may hold more: what
// could not be carried over was left out of the copy.
bool sameItem(int sourceFolder, const char *sourceName, int copyFolder, const char *copyName)
{
    struct stat source {};
    struct stat copy {};
    if (::fstatat(sourceFolder, sourceName, &source, AT_SYMLINK_NOFOLLOW) != 0
        || ::fstatat(copyFolder, copyName, &copy, AT_SYMLINK_NOFOLLOW) != 0
        || (source.st_mode & S_IFMT) != (copy.st_mode & S_IFMT))
        return false;
    if (S_ISLNK(source.st_mode)) {
        const std::optional<QByteArray> target = linkTarget(sourceFolder, sourceName);
        return target && target == linkTarget(copyFolder, copyName);
    }
    if (S_ISREG(source.st_mode))
        return source.st_size == copy.st_size && sameBytes(sourceFolder, sourceName, copyFolder, copyName);
    if (!S_ISDIR(source.st_mode))
        return true; // a FIFO or the like: its kind is all it holds
    const FileDescriptor sourceChildren(DirectoryReader::openFolderAt(sourceFolder, sourceName));
    const FileDescriptor copyChildren(DirectoryReader::openFolderAt(copyFolder, copyName));
    if (!sourceChildren.isValid() || !copyChildren.isValid())
        return false;
    const std::optional<std::vector<QByteArray>> names = sortedNames(copyChildren.get());
    return names && std::all_of(names->cbegin(), names->cend(), [&](const QByteArray &name) {
        return sameItem(sourceChildren.get(), name.constData(), copyChildren.get(), name.constData());
    });
}

// Removes from the source what reads the same in the copy placed from it,
// entry by entry: what was left out of the copy, or changed since, stays.
// True when nothing of the source is left.
bool removeWhatWasPlaced(int sourceFolder, const char *sourceName, int placedFolder, const char *placedName)
{
    struct stat source {};
    struct stat placed {};
    if (::fstatat(sourceFolder, sourceName, &source, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // The earlier folder may reach the current one itself (a bind mount of
    // it): one file is never removed as its own copy.
    if (::fstatat(placedFolder, placedName, &placed, AT_SYMLINK_NOFOLLOW) != 0
        || (source.st_dev == placed.st_dev && source.st_ino == placed.st_ino))
        return false;
    if (!S_ISDIR(source.st_mode) || !S_ISDIR(placed.st_mode)) {
        return sameItem(sourceFolder, sourceName, placedFolder, placedName)
            && ::unlinkat(sourceFolder, sourceName, 0) == 0;
    }
    {
        const FileDescriptor sourceChildren(DirectoryReader::openFolderAt(sourceFolder, sourceName));
        const FileDescriptor placedChildren(DirectoryReader::openFolderAt(placedFolder, placedName));
        if (!sourceChildren.isValid() || !placedChildren.isValid())
            return false;
        const std::optional<std::vector<QByteArray>> names = sortedNames(sourceChildren.get());
        if (!names)
            return false;
        for (const QByteArray &name : *names)
            removeWhatWasPlaced(sourceChildren.get(), name.constData(), placedChildren.get(), name.constData());
    }
    // Only an emptied folder goes.
    return ::unlinkat(sourceFolder, sourceName, AT_REMOVEDIR) == 0;
}

// Why an entry that is no folder can never be copied (it cannot be read,
// or it is a socket or a device, which only their owner can make); 0 when
// it can.
int whyUncopiable(const QByteArray &path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno;
    if (S_ISLNK(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISDIR(info.st_mode))
        return 0;
    if (!S_ISREG(info.st_mode))
        return EOPNOTSUPP;
    const FileDescriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return file.isValid() ? 0 : errno;
}

// Takes out of a folder's plan what can never be copied, with all that is
// below a folder taken out, so the rest moves without it; each is noted
// with its reason, by its path below the entry moved.
void leaveOutWhatCannotBeCopied(FileCopyPlan &plan, const QByteArray &from,
                                QList<std::pair<QByteArray, int>> &leftOut)
{
    QList<FileCopyPlan::Entry> kept;
    kept.reserve(plan.entries.size());
    QByteArray leftFolder; // the folder whose contents are being passed over, with a slash
    for (FileCopyPlan::Entry &entry : plan.entries) {
        if (!leftFolder.isEmpty() && entry.relativePath.startsWith(leftFolder))
            continue;
        leftFolder.clear();
        const int error = entry.error        ? entry.error
                        : entry.isDirectory ? 0
                                            : whyUncopiable(from + '/' + entry.relativePath);
        if (error == 0) {
            kept.append(std::move(entry));
            continue;
        }
        leftOut.append({entry.relativePath, error});
        if (entry.isDirectory)
            leftFolder = entry.relativePath + '/';
    }
    plan.entries = std::move(kept);
}

// Moves one entry into a folder on another file system, where a rename
// cannot reach: a copy of all that can be read is made in a private folder
// beside its place, checked against the source, put in place without
// replacing anything, and only then is what it holds removed from the
// source. What can never be copied (an unreadable file or folder, a socket)
// stays where it was, and so does the whole entry when the copy fails. An
// entry already in the folder wins; what of the source reads the same as it
// goes (a start that ended between placing a copy and removing its source
// left it). True when nothing of the entry is left behind.
bool moveAcross(const QByteArray &from, const QByteArray &folder, const QByteArray &name)
{
    const QByteArray to = folder + '/' + name;
    struct stat existing {};
    if (::lstat(to.constData(), &existing) == 0) {
        removeWhatWasPlaced(AT_FDCWD, from.constData(), AT_FDCWD, to.constData());
        return true; // what already exists under the current name wins
    }
    if (errno != ENOENT) {
        logMoveFailure(name, errnoText(errno));
        return false;
    }
    const QString source = NativePath::decode(from);
    FileCopyPlan plan = FileCopyPlan::make(source);
    QList<std::pair<QByteArray, int>> leftOut;
    if (plan.isSingleFile) {
        if (const int error = whyUncopiable(from); error != 0) {
            logMoveFailure(name, errnoText(error));
            return false;
        }
    } else {
        leaveOutWhatCannotBeCopied(plan, from, leftOut);
    }
    QByteArray staging = folder + '/' + stagingPrefix + "XXXXXX";
    if (!::mkdtemp(staging.data())) {
        logMoveFailure(name, errnoText(errno));
        return false;
    }
    // Held while the copy is worked on: a start that finds the folder unlocked knows it was left behind.
    const FileDescriptor lock(::open(staging.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.isValid())
        ::flock(lock.get(), LOCK_EX);
    const auto removeStaging = qScopeGuard([&] { FileCopier::removeTree(NativePath::decode(staging)); });
    const QByteArray copy = staging + '/' + name;
    try {
        FileCopyPlan::executeRemovingPartialCopy(plan, source, NativePath::decode(copy), [](qint64) {});
    } catch (const std::exception &error) {
        // A refusal names the folder the copy was written in: the program's own, as its user knows it.
        QString cause = userFacingText(error);
        cause.replace(NativePath::decode(staging.mid(staging.lastIndexOf('/') + 1)),
                      NativePath::decode(folder.mid(folder.lastIndexOf('/') + 1)));
        logMoveFailure(name, cause);
        return false;
    }
    const FileDescriptor stagingFolder(DirectoryReader::openFolderAt(AT_FDCWD, staging.constData()));
    if (!stagingFolder.isValid()
        || !sameItem(AT_FDCWD, from.constData(), stagingFolder.get(), name.constData())) {
        logMoveFailure(name, QStringLiteral("the copy does not read back as the original"));
        return false;
    }
    if (::renameat2(AT_FDCWD, copy.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST)
            return true; // made meanwhile: it wins as it would have before
        logMoveFailure(name, errnoText(error));
        return false;
    }
    if (removeWhatWasPlaced(AT_FDCWD, from.constData(), AT_FDCWD, to.constData()))
        return true;
    for (const auto &[path, error] : std::as_const(leftOut))
        logMoveFailure(name + '/' + path, errnoText(error));
    if (leftOut.isEmpty())
        LOG_ERROR(QStringLiteral("Migration: failed to remove the earlier ") + NativePath::decode(name));
    return false;
}

// Removes what moves cut short left in folder: staging folders that no
// running move holds.
void removeAbandonedStaging(const QByteArray &folder)
{
    const FileDescriptor parent(DirectoryReader::openFolderAt(AT_FDCWD, folder.constData()));
    if (!parent.isValid())
        return;
    QList<QByteArray> names;
    DirectoryReader::forEachEntry(parent.get(), [&names](const char *name, unsigned char) {
        if (std::strncmp(name, stagingPrefix, sizeof(stagingPrefix) - 1) == 0
            && qsizetype(std::strlen(name)) == stagingNameSize)
            names.append(QByteArray(name));
    });
    for (const QByteArray &name : std::as_const(names)) {
        const FileDescriptor staging(DirectoryReader::openFolderAt(parent.get(), name.constData()));
        if (staging.isValid() && ::flock(staging.get(), LOCK_EX | LOCK_NB) == 0)
            FileCopier::removeTree(NativePath::decode(folder + '/' + name));
    }
}

} // namespace

void StorageMigration::migrateDefaults(UserDefaults &defaults)
{
    if (defaults.boolValue(QString::fromLatin1(defaultsFlag), false))
        return;
    const QVariantMap earlier = UserDefaults::persistentDomain(QString::fromLatin1(earlierDomain));
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
        if (isSkippedKey(it.key()) || defaults.hasValue(it.key()))
            continue;
        defaults.setValue(it.key(), it.value());
    }
    defaults.setValue(QString::fromLatin1(defaultsFlag), true);
}

void StorageMigration::migrateStorage(UserDefaults &defaults)
{
    if (defaults.boolValue(QString::fromLatin1(storageFlag), false))
        return;
    migrateFolder(AppPaths::dataHome());
    migrateFolder(AppPaths::stateHome());
    migrateKeychainItems();
    // What could not move was logged and stays in the earlier folder. It is
    // not tried again: a later start would meet the same refusal, after
    // copying again all that came with it.
    defaults.setValue(QString::fromLatin1(storageFlag), true);
}

bool StorageMigration::migrateFolder(const QString &base)
{
    // Read by bytes: an entry whose name is not UTF-8 moves like any other
    // (a QDir listing leaves it out, and it would stay behind unreported).
    const QByteArray oldPath = NativePath::encode(base + QLatin1Char('/') + QLatin1String(earlierFolder));
    const QByteArray newPath = NativePath::encode(base + QLatin1Char('/') + QLatin1String(currentFolder));
    removeAbandonedStaging(newPath);
    QList<QByteArray> names;
    {
        const DirectoryReader::FileDescriptor oldDir(::open(oldPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!oldDir.isValid()) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                return true;
            LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to read Pellinorvex"), errnoText(error));
            return false;
        }
        const int error = DirectoryReader::forEachEntry(oldDir.get(), [&names](const char *name, unsigned char) {
            names.append(QByteArray(name));
        });
        if (error != 0) {
            LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to read Pellinorvex"), errnoText(error));
            return false;
        }
    }
    if (const int error = makeFolder(newPath); error != 0) {
        LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to create Corvanthel"), errnoText(error));
        return false;
    }
    bool allMoved = true;
    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray from = oldPath + '/' + name;
        const QByteArray to = newPath + '/' + name;
        // NOREPLACE: what already exists under the current name always wins.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            continue;
        const int error = errno;
        if (error == EXDEV) {
            allMoved = moveAcross(from, newPath, name) && allMoved;
        } else if (error != EEXIST) {
            logMoveFailure(name, errnoText(error));
            allMoved = false;
        }
    }
    // Only an empty folder goes; one that still holds something stays as it is.
    ::rmdir(oldPath.constData());
    return allMoved;
}

void StorageMigration::migrateKeychainItems(const QString &fromService, const QString &toService,
                                            const KeychainCalls &keychain)
{
    QStringList accounts;
    try {
        accounts = keychain.accounts(fromService);
    } catch (const KeychainError &) {
        return;
    }
    for (const QString &account : accounts) {
        try {
            const std::optional<QByteArray> secret = keychain.load(fromService, account);
            // An item without a secret has nothing to carry over; it stays where it is.
            if (!secret || secret->isEmpty())
                continue;
            keychain.add(toService, account, *secret);
            // Only once the copy is known to be there: a failed add keeps the earlier item.
            keychain.remove(fromService, account);
        } catch (const KeychainError &) {
            continue;
        }
    }
}
