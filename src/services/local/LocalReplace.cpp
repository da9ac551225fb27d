#include "services/local/LocalReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/remote/StagedReplace.h"

#include <QUuid>

#include <cerrno>
#include <functional>
#include <tuple>

#include <sys/stat.h>

namespace LocalReplace {

namespace {

// Adds what the open folder holds to shape, below relative, never through
// a link and not into another volume (a replace leaves those alone).
void readTree(int folder, dev_t device, const QString &relative, ReplaceSteps::ItemShape &shape)
{
    QList<QByteArray> names;
    DirectoryReader::forEachEntry(folder, [&names](const char *name, unsigned char) { names.append(QByteArray(name)); });
    for (const QByteArray &name : std::as_const(names)) {
        struct stat info;
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile: the next read says so
        const QString path = relative.isEmpty() ? NativePath::decode(name) : PathText::child(relative, NativePath::decode(name));
        if (!S_ISDIR(info.st_mode)) {
            shape.files.insert(path);
            shape.versions.insert(path, versionOf(info));
            continue;
        }
        shape.folders.insert(path);
        if (info.st_dev != device)
            continue;
        const DirectoryReader::FileDescriptor inner(DirectoryReader::openFolderAt(folder, name.constData()));
        if (inner.isValid())
            readTree(inner.get(), device, path, shape);
    }
}

// Whether two statuses are of one item, unchanged but for what a rename of
// it moves (its change time): the swap renames the old item.
bool sameButForChange(const struct stat &before, const struct stat &now)
{
    return before.st_mode == now.st_mode && before.st_dev == now.st_dev && before.st_ino == now.st_ino
        && before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec
        && before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// Of the old folder at aside (now: its tree, read after the swap), removes
// what still reads as in oldFiles and oldFolders, entry by entry.
OldTreeRemoval::Kept removeUnchanged(const QString &aside, const ReplaceSteps::ItemShape &now,
                                     const QHash<QString, QString> &oldFiles, const QSet<QString> &oldFolders)
{
    OldTreeRemoval::Judged judged = OldTreeRemoval::judge(now, oldFiles);
    OldTreeRemoval::Kept &kept = judged.kept;
    FileCopier::TreeRemoval removal(aside);
    using Result = FileCopier::TreeRemoval::Result;
    for (const QString &relative : std::as_const(judged.unchanged)) {
        const QString expected = oldFiles.value(relative);
        const Result result = removal.removeFile(relative, [&expected](const struct stat &info) {
            return versionOf(info) == expected;
        });
        if (result == Result::removed)
            ++kept.removed;
        else
            (result == Result::changed ? kept.changed : kept.left).append(relative);
    }
    OldTreeRemoval::OldFolders folders(now, oldFolders, kept);
    while (const std::optional<QString> folder = folders.next()) {
        const Result result = removal.removeFolder(*folder);
        if (result != Result::removed)
            folders.keep(*folder, result == Result::changed ? kept.folders : kept.left);
    }
    OldTreeRemoval::finish(kept, now, oldFolders);
    return kept;
}

// Gives what is left of the old item at aside a visible name beside the new
// one at destination; where it can't, it stays where it is.
QString keepVisible(const QString &aside, const QString &destination, bool isDirectory)
{
    const QString folder = PathText::parent(destination);
    QSet<QString> taken;
    const DirectoryReader::FileDescriptor listed(DirectoryReader::openFolderAt(AT_FDCWD, NativePath::encode(folder).constData()));
    if (listed.isValid())
        DirectoryReader::forEachEntry(listed.get(), [&taken](const char *name, unsigned char) {
            taken.insert(NativePath::decode(QByteArray(name)));
        });
    for (;;) {
        const QString kept = PathText::child(folder, OldTreeRemoval::keptName(PathText::lastComponent(destination), isDirectory, taken));
        try {
            FileCopier::placeItem(aside, kept);
            return kept;
        } catch (const FileOperationError &error) {
            if (error.code() != EEXIST) {
                LOG_WARN(QStringLiteral("What a replace kept of the old item couldn't be named, left at ") + aside);
                return aside;
            }
            taken.insert(PathText::lastComponent(kept));
        }
    }
}

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

QString versionOf(const struct stat &info)
{
    return QStringLiteral("%1 %2:%3 %4 %5.%6 %7.%8")
        .arg(QString::number(info.st_mode & S_IFMT, 8), QString::number(info.st_dev), QString::number(info.st_ino),
             QString::number(info.st_size), QString::number(info.st_mtim.tv_sec), QString::number(info.st_mtim.tv_nsec),
             QString::number(info.st_ctim.tv_sec), QString::number(info.st_ctim.tv_nsec));
}

QString version(const QString &path)
{
    struct stat info;
    if (::lstat(NativePath::encode(path).constData(), &info) != 0)
        return {};
    return versionOf(info);
}

std::optional<ReplaceSteps::ItemShape> tree(const QString &path)
{
    struct stat info;
    const QByteArray native = NativePath::encode(path);
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    ReplaceSteps::ItemShape shape;
    const DirectoryReader::FileDescriptor folder(DirectoryReader::openFolderAt(AT_FDCWD, native.constData()));
    if (folder.isValid())
        readTree(folder.get(), info.st_dev, QString(), shape);
    return shape;
}

bool Answered::operator==(const Answered &other) const
{
    const auto shapeOf = [](const std::optional<ReplaceSteps::ItemShape> &shape) {
        return shape ? std::optional(std::tie(shape->files, shape->folders, shape->versions)) : std::nullopt;
    };
    return version == other.version && shapeOf(tree) == shapeOf(other.tree);
}

Answered read(const QString &path)
{
    return {version(path), tree(path)};
}

bool Outcome::keptChanges() const
{
    return !kept.changed.isEmpty() || !kept.added.isEmpty() || !kept.folders.isEmpty();
}

namespace {

// Which item a status is, whatever its name: its kind and identity.
QString identityOf(const struct stat &info)
{
    return QString::number(info.st_mode & S_IFMT, 8) + u' ' + QString::number(info.st_dev) + u':'
        + QString::number(info.st_ino);
}

// What a rename of an item keeps of its version: all but its change time.
QString renameKeptVersion(const struct stat &info)
{
    return identityOf(info) + u' ' + QString::number(info.st_size) + u' ' + QString::number(info.st_mtim.tv_sec) + u'.'
        + QString::number(info.st_mtim.tv_nsec);
}

std::optional<struct stat> statusOf(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::lstat(NativePath::encode(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

bool holds(const QString &path, const QString &identity)
{
    const std::optional<struct stat> info = statusOf(path);
    return info && !identity.isEmpty() && identityOf(*info) == identity;
}

QString expectedAt(const QList<std::pair<QString, QString>> &versions, const QString &path)
{
    for (const auto &[each, version] : versions) {
        if (each == path)
            return version;
    }
    return QString();
}

// Of the old item at aside, now that the new one is in destination's place:
// a folder loses what still reads as in tree, anything else goes whole
// where isOld still accepts it; what is left is kept visible beside
// destination. Without tree or isOld it is kept whole.
Outcome removeOld(const QString &aside, const QString &destination, const std::optional<OldTreeRemoval::Tree> &tree,
                  const std::function<bool(const struct stat &)> &isOld)
{
    Outcome outcome;
    const std::optional<struct stat> now = statusOf(aside);
    if (!now)
        return outcome; // gone meanwhile: nothing of it is left to remove
    outcome.isDirectory = S_ISDIR(now->st_mode);
    if (outcome.isDirectory && tree) {
        ReplaceSteps::ItemShape shape = LocalReplace::tree(aside).value_or(ReplaceSteps::ItemShape{});
        shape.folders.insert(QString());
        outcome.kept = removeUnchanged(aside, shape, tree->files, tree->folders);
    } else if (!outcome.isDirectory && isOld && isOld(*now)) {
        FileCopier::TreeRemoval removal(aside);
        using Result = FileCopier::TreeRemoval::Result;
        const Result result = removal.removeFile(QString(), isOld);
        if (result != Result::removed)
            (result == Result::changed ? outcome.kept.changed : outcome.kept.left).append(QString());
    } else {
        // Another item of its name, or another version: kept whole.
        outcome.kept.changed.append(QString());
    }
    if (!outcome.kept.isEmpty())
        outcome.keptPath = keepVisible(aside, destination, outcome.isDirectory);
    return outcome;
}

// The record of a local replace, written before the swap: where the old
// item will be (the exchange leaves it under the replacement's name, a swap
// without one moves it to aside), which items the old and the new one are,
// and what of the old one may go: a folder's tree as answered, a file's
// version as a rename keeps it where it still read as answered.
ReplaceJournal::Record recordOf(const QString &destination, const QString &replacement, const QString &aside,
                                const struct stat &before, const struct stat &incoming, const Answered &answered)
{
    ReplaceJournal::Record record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.connectionId = QLatin1String(ReplaceJournal::localConnection);
    record.server = record.connectionId;
    record.method = ReplaceJournal::Method::beside;
    record.step = ReplaceJournal::Step::removingOld;
    record.target = destination;
    record.isDirectory = S_ISDIR(before.st_mode);
    record.staged = replacement;
    record.aside = aside;
    record.oldVersions = {{destination, identityOf(before)}};
    record.newVersions = {{destination, identityOf(incoming)}};
    if (record.isDirectory && answered.tree) {
        ReplaceSteps::ItemShape shape = *answered.tree;
        shape.folders.insert(QString());
        record.oldTree = OldTreeRemoval::oldTreeEntries(destination, shape);
    } else if (!record.isDirectory && versionOf(before) == answered.version) {
        record.oldTree = {{destination, renameKeptVersion(before)}};
    }
    return record;
}

// The record is on the disk, synced, before anything moves; a replace that
// can't write it doesn't happen.
ReplaceJournal::Owner begin(const ReplaceJournal::Record &record)
{
    ReplaceJournal::Owner owner;
    try {
        owner = ReplaceJournal::own(record.id);
        ReplaceJournal::save(record);
        return owner;
    } catch (const ReplaceJournal::WriteError &error) {
        if (owner)
            ReplaceJournal::finish(owner);
        const QString item = NativePath::displayText(PathText::lastComponent(record.target));
        throw FileOperationError(QStringLiteral("“") + item + QStringLiteral("” in “")
                                     + NativePath::displayText(PathText::parent(record.target))
                                     + QStringLiteral("” wasn’t replaced: ") + StagedReplace::unwrittenText(error)
                                     + QStringLiteral(". “") + item + QStringLiteral("” is unchanged."),
                                 EIO);
    }
}

}

Outcome replace(const QString &destination, const QString &replacement, const Answered &answered)
{
    // The old item just before the swap: a file's own version moves with
    // the swap (its change time), the rest of it is what proves it.
    const std::optional<struct stat> before = statusOf(destination);
    const std::optional<struct stat> incoming = statusOf(replacement);
    const QString aside = FileCopier::asidePath(destination);
    ReplaceJournal::Owner owner;
    if (before && incoming)
        owner = begin(recordOf(destination, replacement, aside, *before, *incoming, answered));
    QString swapped;
    try {
        swapped = FileCopier::swapItem(destination, replacement, aside);
    } catch (const FileOperationError &) {
        // The old item stays in place on every failure, but for a put-back
        // that failed too: the record then brings it back at the next start.
        if (owner && holds(destination, identityOf(*before)))
            ReplaceJournal::finish(owner);
        throw;
    }
    FileCopier::checkpoint("swapped", NativePath::encode(swapped));
    std::function<bool(const struct stat &)> isOld;
    if (before && versionOf(*before) == answered.version) {
        const struct stat was = *before;
        isOld = [was](const struct stat &info) { return sameButForChange(was, info); };
    }
    std::optional<OldTreeRemoval::Tree> tree;
    if (answered.tree) {
        tree = OldTreeRemoval::Tree{answered.tree->versions, answered.tree->folders};
        tree->folders.insert(QString());
    }
    const Outcome outcome = swapped.isEmpty() ? Outcome{} : removeOld(swapped, destination, tree, isOld);
    if (owner)
        ReplaceJournal::finish(owner);
    return outcome;
}

Outcome settle(const ReplaceJournal::Record &record)
{
    const QString oldItem = expectedAt(record.oldVersions, record.target);
    const QString newItem = expectedAt(record.newVersions, record.target);
    // A volume not mounted now (a removable disk, a network share) shows
    // none of the record's names: the record waits for a start that finds
    // the folder on the volume the old item was on.
    const std::optional<struct stat> folder = statusOf(PathText::parent(record.target));
    if (!folder || !oldItem.contains(u' ' + QString::number(folder->st_dev) + u':'))
        throw FileOperationError(QStringLiteral("The folder of ") + NativePath::displayText(record.target)
                                     + QStringLiteral(" isn't on the volume the replace began on"),
                                 ENOENT);
    QString oldAt;
    for (const QString &hidden : {record.staged, record.aside}) {
        if (holds(hidden, oldItem))
            oldAt = hidden;
    }
    const bool newInPlace = holds(record.target, newItem);
    const bool nameFree = !statusOf(record.target);
    const std::optional<struct stat> copy = statusOf(record.staged);
    const bool copyIsNew = copy && identityOf(*copy) == newItem;
    if (oldAt.isEmpty()) {
        // Cut before the swap: the old item is as it was, and the new copy,
        // proven this replace's own, goes as a failed replace removes it;
        // where the old one went meanwhile, the copy takes its place, as
        // the replace would have done.
        if (copyIsNew) {
            try {
                if (nameFree)
                    FileCopier::placeItem(record.staged, record.target);
                else if (!FileCopier::removeTreeIfSame(record.staged, {copy->st_dev, copy->st_ino}))
                    LOG_WARN(QStringLiteral("The copy of an interrupted replace couldn't be removed whole: ")
                             + NativePath::displayText(record.staged));
            } catch (const FileOperationError &error) {
                LOG_WARN(QStringLiteral("The copy of an interrupted replace couldn't be put in place: ") + error.userMessage());
            }
        }
        return {};
    }
    if (newInPlace) {
        std::optional<OldTreeRemoval::Tree> tree;
        std::function<bool(const struct stat &)> isOld;
        if (record.isDirectory) {
            tree = OldTreeRemoval::oldTreeOf(record);
        } else if (const QString was = expectedAt(record.oldTree, record.target); !was.isEmpty()) {
            isOld = [was](const struct stat &info) { return renameKeptVersion(info) == was; };
        }
        return removeOld(oldAt, record.target, tree, isOld);
    }
    if (nameFree) {
        // Cut between the two moves of a swap without an exchange: the old
        // item goes back under its name, and the copy as above.
        try {
            FileCopier::placeItem(oldAt, record.target);
            if (copyIsNew)
                FileCopier::removeTreeIfSame(record.staged, {copy->st_dev, copy->st_ino});
            return {};
        } catch (const FileOperationError &error) {
            LOG_WARN(QStringLiteral("The old item of an interrupted replace couldn't be put back: ") + error.userMessage());
        }
    }
    // Something else took the name since: the old item is kept whole, visible.
    Outcome outcome;
    outcome.isDirectory = FileCopier::isFolder(oldAt);
    outcome.kept.changed.append(QString());
    outcome.keptPath = keepVisible(oldAt, record.target, outcome.isDirectory);
    return outcome;
}

QCoro::Task<> tell(QString destination, Outcome outcome)
{
    if (outcome.keptPath.isEmpty() || !outcome.keptChanges())
        co_return;
    const QString where = outcome.isDirectory
        ? OldTreeRemoval::keptTreeText(destination, outcome.kept, outcome.keptPath)
        : QStringLiteral("The old ") + ReplaceSteps::quotedName(destination) + QStringLiteral(" is kept as ")
            + ReplaceSteps::quotedName(outcome.keptPath) + QStringLiteral(" in “")
            + NativePath::displayText(PathText::parent(destination)) + QStringLiteral("”.");
    LOG_WARN(QStringLiteral("A replace kept what was changed of the old item since it was asked about: ")
             + NativePath::displayText(outcome.keptPath));
    AlertRequest request = OldTreeRemoval::changedBeforeReplaceAlert(
        destination, QStringLiteral("since it was listed here, from another window or program"), where);
    QCoro::Task<> shown = showAlert(std::move(request));
    co_await std::move(shown);
}

}
