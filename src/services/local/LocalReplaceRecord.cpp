/*
 * Keeps on disk what is needed to finish a local replace after a cut: a JSON record of one folder
 * and its items, and beside it a notes file to which later facts are appended, one JSON object a
 * line. read parses the record, checks it with isSound, lays the notes over it in order and checks
 * the result again. save comes before the first note, since it removes the notes file of the same
 * id. File names and tree paths go through NativePath's stored text both ways, and large numbers
 * are written as text.
 */
#include "services/local/LocalReplaceRecord.h"

#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// pendingIds matches names that end in this suffix, so a file ending in ".local-notes" isn't taken
// for a record.
constexpr auto suffix = ".local";
constexpr auto notesSuffix = ".local-notes";

// QUuid also parses forms with braces or capitals; comparing with the text it prints itself lets
// through only the lower-case form without braces. The id becomes part of a file name, so nothing
// like a slash may pass.
bool isBareUuid(const QString &text)
{
    const QUuid uuid = QUuid::fromString(text);
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == text;
}

}

// Each file is a pair [path, version], the exact form treeFrom demands back; folders are bare
// paths.
QJsonObject LocalReplaceRecord::treeJson(const OldTreeRemoval::Tree &tree)
{
    QJsonArray files;
    for (auto file = tree.files.cbegin(); file != tree.files.cend(); ++file)
        files.append(QJsonArray{NativePath::storedText(file.key()), file.value()});
    QJsonArray folders;
    for (const QString &folder : tree.folders)
        folders.append(NativePath::storedText(folder));
    return {{QStringLiteral("files"), files}, {QStringLiteral("folders"), folders}};
}

namespace {

// One malformed entry voids the whole tree rather than being left out. A missing "files" or
// "folders" reads as an empty list.
std::optional<OldTreeRemoval::Tree> treeFrom(const QJsonValue &value)
{
    // Without this a damaged value would read as an empty tree, which is a different statement
    // from having no tree.
    if (!value.isObject())
        return std::nullopt;
    OldTreeRemoval::Tree tree;
    for (const QJsonValue &entry : value[QLatin1String("files")].toArray()) {
        const QJsonArray both = entry.toArray();
        if (both.size() != 2 || !both.at(0).isString() || !both.at(1).isString())
            return std::nullopt;
        tree.files.insert(NativePath::fromStoredText(both.at(0).toString()), both.at(1).toString());
    }
    for (const QJsonValue &entry : value[QLatin1String("folders")].toArray()) {
        if (!entry.isString())
            return std::nullopt;
        tree.folders.insert(NativePath::fromStoredText(entry.toString()));
    }
    return tree;
}

// A path relative to an item: no empty, "." or ".." component, not absolute.
bool isCleanRelative(const QString &path)
{
    // The empty path stands for the item itself; it is also what is left of "/" once isSound has
    // cut the first slash.
    if (path.isEmpty())
        return true;
    // Empty parts are kept by the split, so "/a" gives "" and "a", and "a//b" and "a/" each give
    // an empty part too: all three are refused.
    const QStringList parts = path.split(u'/');
    return std::none_of(parts.begin(), parts.end(), [](const QString &part) {
        return part.isEmpty() || part == u'.' || part == QLatin1String("..");
    });
}

QJsonObject itemJson(const LocalReplaceRecord::Item &item)
{
    QJsonObject object{{QStringLiteral("name"), NativePath::storedText(item.name)},
                       {QStringLiteral("staged"), NativePath::storedText(item.staged)},
                       {QStringLiteral("aside"), NativePath::storedText(item.aside)},
                       {QStringLiteral("isDirectory"), item.isDirectory},
                       {QStringLiteral("old"), item.oldIdentity},
                       {QStringLiteral("new"), item.newIdentity},
                       {QStringLiteral("device"), QString::number(item.device)}};
    if (item.isNew)
        object.insert(QStringLiteral("isNew"), true);
    // An empty folder still writes a tree, with two empty lists; a missing key means that no tree
    // is known.
    if (item.oldTree)
        object.insert(QStringLiteral("tree"), LocalReplaceRecord::treeJson(*item.oldTree));
    return object;
}

// Lays one note over the record. A key that is absent leaves its field alone, and a later note
// wins over an earlier one, except that judged pairs add up. False tells read to stop at this
// note.
bool applyNote(LocalReplaceRecord &record, const QJsonObject &note)
{
    // A note without a usable item number counts as -1, a note on the whole record. Keys not
    // handled here, such as toldUnreadable, are passed over and reading goes on.
    const int index = note.value(QLatin1String("item")).toInt(-1);
    if (index < 0) {
        if (note.value(QLatin1String("toldNotFound")).toBool())
            record.toldNotFound = true;
        if (note.value(QLatin1String("toldNotWritable")).toBool())
            record.toldNotWritable = true;
        return true;
    }
    if (index >= record.items.size())
        return false;
    LocalReplaceRecord::Item &item = record.items[index];
    if (note.contains(QLatin1String("new")))
        item.newIdentity = note.value(QLatin1String("new")).toString();
    if (note.contains(QLatin1String("old")))
        item.oldIdentity = note.value(QLatin1String("old")).toString();
    if (note.contains(QLatin1String("device")))
        item.device = note.value(QLatin1String("device")).toString().toULongLong();
    if (note.contains(QLatin1String("staged")))
        item.staged = NativePath::fromStoredText(note.value(QLatin1String("staged")).toString());
    // inPlace can only be turned on by a note, never off, and oldAt is taken from the same note,
    // so the two belong together.
    if (note.value(QLatin1String("inPlace")).toBool()) {
        item.inPlace = true;
        item.oldAt = NativePath::fromStoredText(note.value(QLatin1String("oldAt")).toString());
    }
    // The noted tree replaces the one held; the two aren't merged.
    if (note.contains(QLatin1String("tree"))) {
        const std::optional<OldTreeRemoval::Tree> tree = treeFrom(note.value(QLatin1String("tree")));
        if (!tree)
            return false;
        item.oldTree = tree;
    }
    // The two statuses are of use only as a pair, so a note with one of them missing or unreadable
    // is refused. Pairs are kept in the order they were noted.
    if (note.contains(QLatin1String("judged"))) {
        const std::optional<struct stat> judged = LocalReplaceRecord::statusFrom(note.value(QLatin1String("judged")));
        const std::optional<struct stat> after = LocalReplaceRecord::statusFrom(note.value(QLatin1String("after")));
        if (!judged || !after)
            return false;
        item.unlinked.append({*judged, *after});
    }
    return true;
}

}

QString LocalReplaceRecord::recordFile(const QString &id)
{
    return ReplaceJournal::folder() + u'/' + id + QLatin1String(suffix);
}

QString LocalReplaceRecord::notesFile(const QString &id)
{
    return ReplaceJournal::folder() + u'/' + id + QLatin1String(notesSuffix);
}

// Builds "type volume:number", the type in octal without permission bits, so a chmod doesn't
// change the identity. A regular file with inode 1234 on volume 7 gives "100000 7:1234"; where
// inodes aren't kept and it was born at 1700 s and 5 ns, "100000 7:b1700.5".
QString LocalReplaceRecord::identity(const struct stat &status, const FolderPlace &place, quint64 folderVolume,
                                     dev_t folderDevice, int folder, const char *name)
{
    // An item with a device of its own (a subvolume, a mount) is on a file system of its own.
    quint64 volume = folderVolume;
    if (status.st_dev != folderDevice) {
        // O_PATH needs no read permission on the item, and with O_NOFOLLOW a link is opened
        // itself, not its target. An item that can't be opened gets volume 0.
        const int item = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        volume = item >= 0 ? place.volumeIdOf(item) : 0;
        if (item >= 0)
            ::close(item);
    }
    QString kept = QString::number(status.st_ino);
    struct statx born;
    // statx can succeed on a file system that has no birth time, so the mask has to be checked
    // too; without one the inode number stays. The "b" keeps a birth time from ever equalling an
    // inode number.
    if (!place.inodesKept && ::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME, &born) == 0
        && (born.stx_mask & STATX_BTIME))
        kept = u'b' + QString::number(born.stx_btime.tv_sec) + u'.' + QString::number(born.stx_btime.tv_nsec);
    return QString::number(status.st_mode & S_IFMT, 8) + u' ' + QString::number(volume) + u':' + kept;
}

// The notes go first: in the other order a cut between the two steps would leave the new record
// under the old notes, whose item numbers would then be applied to it.
void LocalReplaceRecord::save() const
{
    // Notes of an earlier save would speak of other items.
    ::unlink(QFile::encodeName(notesFile(id)).constData());
    ReplaceJournal::writeFile(recordFile(id), toJson());
}

// Opens and closes the notes file for a single note; a caller with many can hold the descriptor of
// openNotes and call writeNote itself.
void LocalReplaceRecord::note(int index, const QJsonObject &fields, bool durably) const
{
    const int fd = openNotes(id);
    // Closes the descriptor also when writeNote throws.
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    writeNote(fd, index, fields, durably);
}

// The caller owns the descriptor and closes it. O_APPEND puts each write at the end of the file,
// so notes stay in the order they were made.
int LocalReplaceRecord::openNotes(const QString &id)
{
    const int fd = ::open(QFile::encodeName(notesFile(id)).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ReplaceJournal::WriteError(QString::fromLocal8Bit(std::strerror(errno)));
    return fd;
}

// Throws WriteError unless the whole line was written. Without durably the note outlives the
// process but may be lost with the power, as nothing has forced it to the disk.
void LocalReplaceRecord::writeNote(int fd, int index, const QJsonObject &fields, bool durably)
{
    QJsonObject note = fields;
    // Set last, so index wins over any "item" in fields.
    note.insert(QStringLiteral("item"), index);
    // Compact JSON escapes line breaks inside strings, so the only raw newline is the one added
    // here and read can split on it.
    const QByteArray line = QJsonDocument(note).toJson(QJsonDocument::Compact) + '\n';
    if (::write(fd, line.constData(), size_t(line.size())) != line.size() || (durably && ::fsync(fd) != 0))
        throw ReplaceJournal::WriteError(QString::fromLocal8Bit(std::strerror(errno)));
}

// Nothing comes back in two different cases: unsound is false where the record can't be opened or
// is marked finished, and true where it is there but too large, unreadable or fails its checks.
std::optional<LocalReplaceRecord> LocalReplaceRecord::read(const QString &id, bool *unsound)
{
    if (unsound)
        *unsound = false;
    QFile file(recordFile(id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The size is checked before reading, so an oversized file is never loaded; it is then
    // reported as unsound.
    const bool bounded = file.size() <= ReplaceJournal::recordBound;
    const QByteArray contents = bounded ? file.readAll() : QByteArray();
    if (contents.startsWith(R"({"finished":true})"))
        return std::nullopt;
    std::optional<LocalReplaceRecord> record = bounded ? fromJson(contents) : std::nullopt;
    // The id inside must match the one asked for, so a record copied or renamed to another id is
    // refused.
    if (!record || record->id != id || !record->isSound()) {
        if (unsound)
            *unsound = true;
        return std::nullopt;
    }
    // Notes end at the first that can't be read: a line the disk lost half of.
    QFile notes(notesFile(id));
    if (notes.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = notes.read(ReplaceJournal::recordBound).split('\n');
        for (const QByteArray &line : lines) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            // The empty piece after the last newline isn't an object either, so a whole notes file
            // ends the loop here too.
            if (!document.isObject() || !applyNote(*record, document.object()))
                break;
        }
        // Notes can change staged names and trees, which the first check hasn't seen: a noted
        // staged name may now equal a name of another item.
        if (!record->isSound()) {
            if (unsound)
                *unsound = true;
            return std::nullopt;
        }
    }
    return record;
}

// QDir::Time puts the newest first, so Reversed lists the oldest record first. The ids aren't
// checked here; read does that.
QStringList LocalReplaceRecord::pendingIds()
{
    const QFileInfoList files = QDir(ReplaceJournal::folder())
                                    .entryInfoList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files | QDir::Hidden,
                                                   QDir::Time | QDir::Reversed);
    QStringList ids;
    for (const QFileInfo &file : files) {
        const QString id = file.fileName().chopped(qsizetype(std::strlen(suffix)));
        if (!ReplaceJournal::isKeptHere(id))
            ids.append(id);
    }
    return ids;
}

// Neither applies the notes nor calls isSound, so the names and paths in the result are unproven
// and mustn't be acted on.
std::optional<LocalReplaceRecord> LocalReplaceRecord::readAsIs(const QString &id)
{
    QFile file(recordFile(id));
    if (!file.open(QIODevice::ReadOnly) || file.size() > ReplaceJournal::recordBound)
        return std::nullopt;
    return fromJson(file.readAll());
}

// Looks at the notes alone, since the record itself may not parse. Unlike read it goes on past a
// broken line.
bool LocalReplaceRecord::isToldUnreadable(const QString &id)
{
    QFile notes(notesFile(id));
    if (!notes.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = notes.read(ReplaceJournal::recordBound).split('\n');
    return std::any_of(lines.begin(), lines.end(), [](const QByteArray &line) {
        const QJsonObject note = QJsonDocument::fromJson(line).object();
        // The default is 0 here, not -1 as in applyNote: a broken or empty line has no item and so
        // can't pass for a note on the whole record.
        return note.value(QLatin1String("item")).toInt(0) == -1 && note.value(QLatin1String("toldUnreadable")).toBool();
    });
}

// The gate before any name in a record is used: the folder path must be absolute and plain, the
// staged and aside names of the local replace's hidden form, and there must be at least one item.
bool LocalReplaceRecord::isSound() const
{
    if (!isBareUuid(id) || !folder.path.startsWith(u'/') || PathText::withoutTrailingSlashes(folder.path) != folder.path
        || !isCleanRelative(folder.path.mid(1)))
        return false;
    // One set for all items, so no name has two roles anywhere in the record: the aside name of
    // one item equal to the staged name of another is refused.
    QSet<QString> names;
    for (const Item &item : items) {
        if (!PathText::isPlainName(item.name) || !ReplaceJournal::isLocalHiddenName(item.staged)
            || (!item.aside.isEmpty() && !ReplaceJournal::isLocalHiddenName(item.aside)))
            return false;
        for (const QString &name : {item.name, item.staged, item.aside}) {
            // Several items may have no aside name; that isn't a duplicate.
            if (name.isEmpty())
                continue;
            if (names.contains(name))
                return false;
            names.insert(name);
        }
        // A ".." in a tree path would lead out of the item it is relative to.
        if (item.oldTree) {
            for (auto file = item.oldTree->files.cbegin(); file != item.oldTree->files.cend(); ++file) {
                if (!isCleanRelative(file.key()))
                    return false;
            }
            for (const QString &inner : item.oldTree->folders) {
                if (!isCleanRelative(inner))
                    return false;
            }
        }
    }
    return !items.isEmpty();
}

// inPlace, oldAt, unlinked and the told flags aren't written here and live in the notes alone;
// saving a record again therefore drops them, as save removes the notes.
QByteArray LocalReplaceRecord::toJson() const
{
    QJsonArray list;
    for (const Item &item : items)
        list.append(itemJson(item));
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("folder"), folder.toJson()},
                       {QStringLiteral("items"), list}};
    if (download)
        object.insert(QStringLiteral("download"), true);
    if (notesInPlace)
        object.insert(QStringLiteral("notesInPlace"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Fails only on what isn't an object, on a bad folder or on a bad tree. Other missing fields
// become empty, zero or false, and isSound is left to judge the names.
std::optional<LocalReplaceRecord> LocalReplaceRecord::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    LocalReplaceRecord record;
    record.id = object.value(QLatin1String("id")).toString();
    const std::optional<FolderPlace> folder = FolderPlace::fromJson(object.value(QLatin1String("folder")).toObject());
    if (!folder)
        return std::nullopt;
    record.folder = *folder;
    record.download = object.value(QLatin1String("download")).toBool();
    record.notesInPlace = object.value(QLatin1String("notesInPlace")).toBool();
    for (const QJsonValue &value : object.value(QLatin1String("items")).toArray()) {
        const QJsonObject entry = value.toObject();
        Item item;
        item.name = NativePath::fromStoredText(entry.value(QLatin1String("name")).toString());
        item.staged = NativePath::fromStoredText(entry.value(QLatin1String("staged")).toString());
        item.aside = NativePath::fromStoredText(entry.value(QLatin1String("aside")).toString());
        item.isDirectory = entry.value(QLatin1String("isDirectory")).toBool();
        item.oldIdentity = entry.value(QLatin1String("old")).toString();
        item.newIdentity = entry.value(QLatin1String("new")).toString();
        item.device = entry.value(QLatin1String("device")).toString().toULongLong();
        item.isNew = entry.value(QLatin1String("isNew")).toBool();
        // A tree that is there but broken refuses the whole record; dropped quietly, the item
        // would look as if no tree had been noted.
        if (entry.contains(QLatin1String("tree"))) {
            item.oldTree = treeFrom(entry.value(QLatin1String("tree")));
            if (!item.oldTree)
                return std::nullopt;
        }
        record.items.append(item);
    }
    return record;
}

// Times are two whole numbers around a point, not a decimal fraction: 12 s and 5 ns is "12.5".
// Only these seven fields are kept; in a status read back the rest are zero.
QJsonObject LocalReplaceRecord::statusJson(const struct stat &status)
{
    const auto number = [](auto value) { return QString::number(value); };
    return {{QStringLiteral("dev"), number(status.st_dev)},
            {QStringLiteral("ino"), number(status.st_ino)},
            {QStringLiteral("mode"), number(status.st_mode)},
            {QStringLiteral("nlink"), number(status.st_nlink)},
            {QStringLiteral("size"), number(status.st_size)},
            {QStringLiteral("mtime"), number(status.st_mtim.tv_sec) + u'.' + number(status.st_mtim.tv_nsec)},
            {QStringLiteral("ctime"), number(status.st_ctim.tv_sec) + u'.' + number(status.st_ctim.tv_nsec)}};
}

// Needs all seven fields: ok turns false at the first that is missing or isn't a number and stays
// so, and is looked at once, after the last.
std::optional<struct stat> LocalReplaceRecord::statusFrom(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    bool ok = true;
    const auto number = [&](const char *key) {
        bool read = false;
        const qlonglong result = object.value(QLatin1String(key)).toString().toLongLong(&read);
        ok = ok && read;
        return result;
    };
    const auto time = [&](const char *key) {
        const QStringList parts = object.value(QLatin1String(key)).toString().split(u'.');
        bool seconds = false;
        bool nanoseconds = false;
        struct timespec result{};
        // With any other number of parts both flags stay false, so the status is refused.
        if (parts.size() == 2) {
            result.tv_sec = parts.at(0).toLongLong(&seconds);
            result.tv_nsec = parts.at(1).toLong(&nanoseconds);
        }
        ok = ok && seconds && nanoseconds;
        return result;
    };
    struct stat status{};
    status.st_dev = dev_t(number("dev"));
    status.st_ino = ino_t(number("ino"));
    status.st_mode = mode_t(number("mode"));
    status.st_nlink = nlink_t(number("nlink"));
    status.st_size = off_t(number("size"));
    status.st_mtim = time("mtime");
    status.st_ctim = time("ctime");
    if (!ok)
        return std::nullopt;
    return status;
}
