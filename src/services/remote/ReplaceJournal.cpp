/*
 * Keeps a file on disk for a replace while it runs, so that a later process can tell how far it
 * got and take it over. The running side takes an exclusive lock with own, writes each step with
 * save and ends with finish, which removes record and lock file. The other side lists records with
 * pending, which mostly reads headers, and takes one over with claim, which locks it and reads it
 * again whole. On both paths a record counts only if isSound accepts its paths and ownsItsNames
 * finds no rival for its hidden names. Processes meet only through the folder and its locks;
 * within the process, kept() remembers records that could not be cleared away.
 */
#include "services/remote/ReplaceJournal.h"

#include "platform/AppLogger.h"
#include "platform/AppPaths.h"
#include "platform/HeldLock.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/remote/RemoteError.h"
#include "services/remote/StagedReplace.h"
#include "services/transfers/PasteEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QMutex>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Listings match "*.json", so neither a lock file nor the ".json.tmp" file of a write under way is
// ever taken for a record.
constexpr auto suffix = ".json";
constexpr auto lockSuffix = ".lock";
// What a finished record is overwritten with where it cannot be removed.
constexpr auto finishedMark = R"({"finished":true})";

// The test seam of failWritesAfter: writes left before they fail, -1 for never.
std::atomic<int> writesLeft{-1};

// Records this process finished but could neither remove nor mark: their
// locks stay held until the process ends.
struct KeptRecords
{
    // Guards both members below, since records may be finished and listed on different threads.
    QMutex mutex;
    // Lets this process pass over its own leftovers in scan and claim.
    QSet<QString> ids;
    // Holding these keeps the descriptors open, and with them the locks that turn other processes
    // away.
    std::vector<ReplaceJournal::Owner> owners;
};

// A function-local static is made on first use, and C++ guarantees that this happens once even
// when threads race for it.
KeptRecords &kept()
{
    static KeptRecords records;
    return records;
}

bool isKept(const QString &id)
{
    const QMutexLocker locker(&kept().mutex);
    return kept().ids.contains(id);
}

// Paths are bytes (a name need not be UTF-8), and JSON text would turn a raw
// byte into U+FFFD: they are kept percent-encoded.
QJsonValue pathValue(const QString &path)
{
    return NativePath::storedText(path);
}

QString pathFrom(const QJsonValue &value)
{
    return NativePath::fromStoredText(value.toString());
}

QJsonArray pathArray(const QStringList &paths)
{
    QJsonArray array;
    for (const QString &path : paths)
        array.append(pathValue(path));
    return array;
}

// A missing key reads as an undefined value, whose toArray is empty, so a record without that list
// gives an empty list and not a failure.
QStringList pathsFrom(const QJsonValue &value)
{
    QStringList paths;
    for (const QJsonValue &entry : value.toArray())
        paths.append(pathFrom(entry));
    return paths;
}

// Each object's path with its version; a record of an earlier version has none.
QJsonArray versionArray(const QList<std::pair<QString, QString>> &versions)
{
    QJsonArray array;
    for (const auto &[path, version] : versions)
        array.append(QJsonArray{pathValue(path), version});
    return array;
}

// Tells "none" from "broken": a missing key gives an empty list, while one entry that is not a
// pair of strings gives nullopt and makes readBody refuse the whole record. Dropping just the bad
// entry would hide that a version is unknown.
std::optional<QList<std::pair<QString, QString>>> versionsFrom(const QJsonValue &value)
{
    QList<std::pair<QString, QString>> versions;
    for (const QJsonValue &entry : value.toArray()) {
        const QJsonArray both = entry.toArray();
        if (both.size() != 2 || !both.at(0).isString() || !both.at(1).isString())
            return std::nullopt;
        versions.append({pathFrom(both.at(0)), both.at(1).toString()});
    }
    return versions;
}

QString methodName(ReplaceJournal::Method method)
{
    return method == ReplaceJournal::Method::inPlace ? QStringLiteral("inPlace") : QStringLiteral("beside");
}

// An unknown name gives nullopt and not a default, so headerFrom refuses a record whose method
// this program does not know.
std::optional<ReplaceJournal::Method> methodFrom(const QString &name)
{
    if (name == QLatin1String("beside"))
        return ReplaceJournal::Method::beside;
    if (name == QLatin1String("inPlace"))
        return ReplaceJournal::Method::inPlace;
    return std::nullopt;
}

QString stepName(ReplaceJournal::Step step)
{
    switch (step) {
    case ReplaceJournal::Step::copyingAside:
        return QStringLiteral("copyingAside");
    case ReplaceJournal::Step::writing:
        return QStringLiteral("writing");
    case ReplaceJournal::Step::restored:
        return QStringLiteral("restored");
    case ReplaceJournal::Step::removingOld:
        return QStringLiteral("removingOld");
    case ReplaceJournal::Step::placing:
        return QStringLiteral("placing");
    }
    // Reached only by a value outside the enum; the empty name it gives matches no step in
    // stepFrom.
    return QString();
}

// Searches through stepName, so the spelling of each step stands in one place. A new step must be
// added to this list as well as to the switch, or records saved with it would be refused on
// reading.
std::optional<ReplaceJournal::Step> stepFrom(const QString &name)
{
    for (ReplaceJournal::Step step : {ReplaceJournal::Step::copyingAside, ReplaceJournal::Step::writing,
                                      ReplaceJournal::Step::restored, ReplaceJournal::Step::removingOld,
                                      ReplaceJournal::Step::placing}) {
        if (stepName(step) == name)
            return step;
    }
    return std::nullopt;
}

// The header line of a record says which layout follows it; a record of an
// earlier version is one object without it.
constexpr auto formatKey = "format";
// headerFrom refuses every other number, so a layout that readers of this one cannot understand
// needs a new value here.
constexpr int headerFormat = 2;

std::optional<QJsonObject> objectFrom(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// What a listing needs of a record: everything but its lists.
std::optional<ReplaceJournal::Record> headerFrom(const QJsonObject &object)
{
    // A missing key is accepted, because records of the older layout and the objects made by
    // headerJson do not carry it. A value that is no number reads as 0 and is refused.
    if (object.contains(QLatin1String(formatKey)) && object.value(QLatin1String(formatKey)).toInt() != headerFormat)
        return std::nullopt;
    const std::optional<ReplaceJournal::Method> method = methodFrom(object.value(QStringLiteral("method")).toString());
    const std::optional<ReplaceJournal::Step> step = stepFrom(object.value(QStringLiteral("step")).toString());
    ReplaceJournal::Record record;
    record.id = object.value(QStringLiteral("id")).toString();
    record.connectionId = object.value(QStringLiteral("connection")).toString();
    record.server = object.value(QStringLiteral("server")).toString();
    record.target = pathFrom(object.value(QStringLiteral("target")));
    // These fields have no usable default: without them nobody could say which item is meant,
    // where it lies or how far the replace got. The fields below may be missing and then stay
    // empty or false.
    if (!method || !step || record.id.isEmpty() || record.connectionId.isEmpty() || record.target.isEmpty())
        return std::nullopt;
    record.method = *method;
    record.step = *step;
    record.isDirectory = object.value(QStringLiteral("isDirectory")).toBool();
    record.staged = pathFrom(object.value(QStringLiteral("staged")));
    record.aside = pathFrom(object.value(QStringLiteral("aside")));
    record.keptFolder = pathFrom(object.value(QStringLiteral("keptFolder")));
    record.probe = pathFrom(object.value(QStringLiteral("probe")));
    record.keepsOld = object.value(QStringLiteral("keepsOld")).toBool();
    return record;
}

// Fills the lists into a record that headerFrom has already made. On false the record may be half
// filled, so the caller must drop it, as fromJson does.
bool readBody(const QJsonObject &object, ReplaceJournal::Record &record)
{
    for (const QJsonValue &pair : object.value(QStringLiteral("kept")).toArray()) {
        const QJsonArray both = pair.toArray();
        if (both.size() != 2)
            return false;
        record.kept.append({pathFrom(both.at(0)), pathFrom(both.at(1))});
    }
    record.addedFiles = pathsFrom(object.value(QStringLiteral("addedFiles")));
    record.addedFolders = pathsFrom(object.value(QStringLiteral("addedFolders")));
    record.oldFiles = pathsFrom(object.value(QStringLiteral("oldFiles")));
    record.oldFolders = pathsFrom(object.value(QStringLiteral("oldFolders")));
    record.sentFiles = pathsFrom(object.value(QStringLiteral("sentFiles")));
    record.sentFolders = pathsFrom(object.value(QStringLiteral("sentFolders")));
    const std::optional<QList<std::pair<QString, QString>>> oldVersions =
        versionsFrom(object.value(QStringLiteral("oldVersions")));
    const std::optional<QList<std::pair<QString, QString>>> newVersions =
        versionsFrom(object.value(QStringLiteral("newVersions")));
    const std::optional<QList<std::pair<QString, QString>>> oldTree = versionsFrom(object.value(QStringLiteral("oldTree")));
    const std::optional<QList<std::pair<QString, QString>>> stagedTree =
        versionsFrom(object.value(QStringLiteral("stagedTree")));
    const std::optional<QList<std::pair<QString, QString>>> placedVersions =
        versionsFrom(object.value(QStringLiteral("placedVersions")));
    // One malformed list refuses the whole record, so nobody acts on a record that has silently
    // lost some of its versions.
    if (!oldVersions || !newVersions || !oldTree || !stagedTree || !placedVersions)
        return false;
    record.placedVersions = *placedVersions;
    record.oldVersions = *oldVersions;
    record.newVersions = *newVersions;
    record.oldTree = *oldTree;
    record.stagedTree = *stagedTree;
    return true;
}

// An absolute path whose every component names one entry: no empty, "."
// or ".." component, nothing that could climb out of where it points.
bool isCleanPath(const QString &path)
{
    // Relative and empty paths both fail here.
    if (!path.startsWith(u'/'))
        return false;
    // The root has no components to check: splitting what follows its slash would give one empty
    // component. isSound rules the root out as a target on its own.
    if (path == u'/')
        return true;
    // split keeps empty parts, so "/a//b" gives "a", "", "b" and a trailing slash as in "/a/"
    // gives "a", "". Both are refused, which leaves one spelling for each path.
    const QStringList components = path.mid(1).split(u'/');
    return std::all_of(components.begin(), components.end(), &PathText::isPlainName);
}

// QUrl gives an IPv6 host without its brackets. They are put back so that the port can follow:
// "FE80::1" becomes "[fe80::1]", and "Host" becomes "host".
QString hostText(const QString &host)
{
    const QString lower = host.toLower();
    return lower.contains(u':') ? u'[' + lower + u']' : lower;
}

// An address's authority without what comes before its last "@": a user
// name, a password or a key never leaves in an identity.
QString withoutUserInfo(const QString &text)
{
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const qsizetype authorityEnd = text.indexOf(u'/', start);
    const qsizetype at = text.lastIndexOf(u'@', authorityEnd < 0 ? -1 : authorityEnd);
    // Without an "@" lastIndexOf gives -1, which is below any start, so the text stays as it is.
    return at < start ? text : text.left(start) + text.mid(at + 1);
}

// Requests go to the endpoint's scheme, host and port alone: its path is no part of the server.
QString normalisedEndpoint(const QString &endpoint)
{
    const QUrl url(endpoint);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || scheme.isEmpty())
        return withoutUserInfo(endpoint);
    return scheme + QStringLiteral("://") + hostText(url.host()) + u':'
        + QString::number(url.port(scheme == u"http" ? 80 : 443));
}

const QLatin1String sftpScheme("sftp://");

// A normalised SFTP identity without its account: "sftp://host:port".
QString withoutAccount(const QString &identity)
{
    const qsizetype at = identity.indexOf(u'@');
    return at < 0 ? identity : sftpScheme + identity.mid(at + 1);
}

QString recordPath(const QString &id)
{
    return ReplaceJournal::recordFile(id);
}

// A uuid as the journal writes one, and nothing else: no other name can
// reach outside the folder or stand for another file.
bool isBareUuid(const QString &text)
{
    const QUuid uuid = QUuid::fromString(text);
    // Writing the parsed uuid out again and comparing refuses every other spelling, such as braces
    // or upper-case letters, that would parse to the same uuid but name another file.
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == text;
}

// The uuid a hidden name of the journal's carries; "" where the path is none.
QString hiddenUuid(const QString &path)
{
    const QString name = PathText::lastComponent(path);
    for (const QLatin1String prefix : {QLatin1String(StagedReplace::stagingPrefix), QLatin1String(StagedReplace::replacedPrefix),
                                       QLatin1String(StagedReplace::probePrefix)}) {
        // The whole rest of the name must be the uuid; a name with anything after it is not taken
        // for the journal's own.
        if (name.startsWith(prefix) && isBareUuid(name.mid(prefix.size())))
            return name.mid(prefix.size());
    }
    return QString();
}

// Whether name is one a local replace writes beside its item: a paste's
// temporary copy, a download's, or where the old item is moved to where the
// file system can't exchange two names. Those names carry upper-case uuids.
bool isLocalHidden(const QString &name)
{
    const auto uuidAfter = [&name](QLatin1String prefix) {
        if (!name.startsWith(prefix))
            return false;
        // The spelling matters: a uuid with lower-case letters, as the journal's own names carry
        // it, does not pass here.
        const QString rest = name.mid(prefix.size());
        const QUuid uuid = QUuid::fromString(rest);
        return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces).toUpper() == rest;
    };
    const QLatin1String download(".download");
    // The length check asks for at least one character between the leading dot and ".download":
    // ".a.download" has 11 characters and passes, "..download" has 10 and does not.
    return uuidAfter(QLatin1String(PasteEngine::temporaryPrefix)) || uuidAfter(QLatin1String(FileCopier::asidePrefix))
        || (name.startsWith(u'.') && name.endsWith(download) && name.size() > download.size() + 1);
}

// What tells a record's hidden name from another record's: the uuid it
// carries, or the path itself where it carries none (a download's temporary
// name). A path never reads as a uuid.
QString ownershipKey(const QString &path)
{
    const QString uuid = hiddenUuid(path);
    return uuid.isEmpty() ? path : uuid;
}

QByteArray lockPath(const QString &id)
{
    return QFile::encodeName(ReplaceJournal::folder() + u'/' + id + QLatin1String(lockSuffix));
}

// A record as the disk holds it, read within bounds: its header only, or whole.
struct RecordRead
{
    // missing means no file, finished a file that starts with the finished mark, unsound a file
    // that can't be opened, parsed or believed, and sound a record that passed isSound.
    enum State { missing, finished, unsound, sound };
    State state = missing;
    ReplaceJournal::Record record;
};

// Reads a record and puts it through isSound. With headerOnly, a record that has a header line
// comes back with its lists empty, and isSound has then checked the header's paths alone; the
// lists are checked once the record is read whole.
RecordRead readRecord(const QString &id, bool headerOnly)
{
    QFile reading(recordPath(id));
    // A file that is there but can't be opened must not pass for a missing one, or a replace left
    // half done would go unreported.
    if (!reading.open(QIODevice::ReadOnly))
        return {reading.exists() ? RecordRead::unsound : RecordRead::missing, {}};
    const qint64 size = reading.size();
    // Checked before anything is read, so an oversized file never gets into memory.
    if (size > ReplaceJournal::recordBound)
        return {RecordRead::unsound, {}};
    QByteArray contents = reading.read(headerOnly ? std::min(size, ReplaceJournal::headerBound) : size);
    // Comparing the start alone is enough, because finish pads the mark with spaces up to the old
    // size of the file.
    if (contents.startsWith(finishedMark))
        return {RecordRead::finished, {}};
    std::optional<ReplaceJournal::Record> record;
    // Without a line break in the part read so far there is no header to trust, and the branch
    // below reads the rest of the file.
    const qsizetype lineEnd = contents.indexOf('\n');
    const std::optional<QJsonObject> header = lineEnd < 0 ? std::nullopt : objectFrom(contents.left(lineEnd));
    if (headerOnly && header && header->contains(QLatin1String(formatKey))) {
        record = headerFrom(*header);
    } else {
        // Whole: a claim, or a record of an earlier version, which has no header.
        if (contents.size() < size)
            contents.append(reading.read(size - contents.size()));
        record = ReplaceJournal::fromJson(contents);
    }
    if (!record || !ReplaceJournal::isSound(*record, id))
        return {RecordRead::unsound, {}};
    return {RecordRead::sound, *record};
}

// The records in the folder by id, each with the uuids its hidden names
// carry (none where it does not prove itself on its own).
using NamedUuids = QHash<QString, QSet<QString>>;

// A record that is not sound gives an empty set, yet namedUuids and scan still enter its id as a
// key. Its id therefore still counts against any other record whose hidden names carry it.
QSet<QString> uuidsOf(const RecordRead &read)
{
    QSet<QString> uuids;
    if (read.state == RecordRead::sound) {
        for (const QString &hidden : ReplaceJournal::hiddenNames(read.record))
            uuids.insert(ownershipKey(hidden));
    }
    return uuids;
}

QStringList recordIds()
{
    QStringList ids;
    const QStringList files =
        QDir(ReplaceJournal::folder()).entryList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files | QDir::Hidden);
    for (const QString &file : files)
        ids.append(file.chopped(qsizetype(std::strlen(suffix))));
    return ids;
}

// Reads every record in the folder anew, so the answer holds for this moment only. Files whose
// names are no bare uuid are left out.
NamedUuids namedUuids()
{
    NamedUuids named;
    for (const QString &id : recordIds()) {
        if (isBareUuid(id))
            named.insert(id, uuidsOf(readRecord(id, true)));
    }
    return named;
}

// Whether no other record names the record's hidden names: each carries the
// record's own id, or (as an earlier version wrote them) a uuid that no
// other record has as its id or in its hidden names. Where two records name
// one hidden copy, neither can prove it is its own.
bool ownsItsNames(const ReplaceJournal::Record &record, const NamedUuids &named)
{
    // A record without hidden names passes, as all_of over an empty list is true.
    const QStringList hidden = ReplaceJournal::hiddenNames(record);
    return std::all_of(hidden.begin(), hidden.end(), [&](const QString &name) {
        const QString uuid = ownershipKey(name);
        // A name that carries the record's own id needs no search. If another record carries that
        // uuid too, it is the other one that fails, because it meets this id as a key.
        if (uuid == record.id)
            return true;
        for (auto other = named.cbegin(); other != named.cend(); ++other) {
            // Say records A and B both have a hidden name with uuid X, which is the id of neither:
            // A finds X in B's set and B finds it in A's, so both are refused and neither can
            // delete the other's copy.
            if (other.key() != record.id && (other.key() == uuid || other.value().contains(uuid)))
                return false;
        }
        return true;
    });
}

ReplaceJournal::WriteError unrecorded(const QString &detail)
{
    return ReplaceJournal::WriteError(detail);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether the file at path is the one open as fd: a lock file removed and
// made again is another file, whose lock says nothing of this one.
bool isSameFile(int fd, const QByteArray &path)
{
    // Device and inode number together identify a file, whatever its name. If the path is gone,
    // stat fails and the answer is false.
    struct stat open;
    struct stat named;
    return ::fstat(fd, &open) == 0 && ::stat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

// On POSIX systems a rename or unlink changes the folder and not the file, so syncing the file
// alone does not secure its new name against a crash.
bool syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Written whole beside the record, synced, renamed over it and the folder
// synced: a crash leaves the old record or the new one, never half of one.
void writeDurably(const QString &path, const QByteArray &contents)
{
    const QByteArray target = QFile::encodeName(path);
    // In the same folder, because rename can't cross file systems and replaces its target in one
    // step only within one. O_TRUNC below clears what an earlier crash may have left under this
    // name.
    const QByteArray temporary = target + ".tmp";
    // After failWritesAfter(2) two writes pass and take the counter to 0, and the third and later
    // ones throw here before touching the disk. At -1 neither branch applies.
    if (writesLeft.load() == 0)
        throw unrecorded(errorText(EROFS));
    if (writesLeft.load() > 0)
        --writesLeft;
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw unrecorded(QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype written = 0;
    while (written < contents.size()) {
        // write may take only a part of the bytes, so the loop goes on from where it stopped. A
        // call interrupted by a signal before it wrote anything is simply repeated.
        const ssize_t step = ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            // Saved first, because close and unlink may set errno themselves and the message would
            // then name the wrong error.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.constData());
            throw unrecorded(QString::fromLocal8Bit(std::strerror(error)));
        }
        written += step;
    }
    // Must come before the rename: otherwise the new name could reach the disk ahead of the
    // contents, and a crash would leave an empty or partial record in place of the old one.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        throw unrecorded(QString::fromLocal8Bit(std::strerror(error)));
    }
    ::close(fd);
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw unrecorded(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!syncFolder(QFile::encodeName(QFileInfo(path).path())))
        throw unrecorded(QString::fromLocal8Bit(std::strerror(errno)));
}

}

// The base class is initialised before the members, so detail is copied into the message before it
// is moved into m_detail.
ReplaceJournal::WriteError::WriteError(QString detail)
    : RemoteError(QStringLiteral("The record of a replace couldn’t be written in “") + ReplaceJournal::folder()
                      + QStringLiteral("” (") + detail + QStringLiteral(")."),
                  ErrorKind::other)
    , m_detail(std::move(detail))
{
}

ReplaceJournal::Ownership::Ownership(QString id, int fd)
    : m_id(std::move(id))
    , m_fd(fd)
{
}

// Lets go of the lock, so whoever keeps the Owner alive decides how long the record counts as
// being run.
ReplaceJournal::Ownership::~Ownership()
{
    releaseHeldLock(m_fd);
}

void ReplaceJournal::failWritesAfter(std::optional<int> writes)
{
    writesLeft = writes.value_or(-1);
}

// Takes the lock before a replace writes its first record. LOCK_NB makes it fail at once instead
// of waiting when somebody else holds the lock, and that failure is thrown as a WriteError just
// like a folder that can't be made.
ReplaceJournal::Owner ReplaceJournal::own(const QString &id)
{
    if (!QDir().mkpath(folder()))
        throw unrecorded(QStringLiteral("the folder can’t be made"));
    // Never inherited: a child that outlives this process (an ssh master)
    // would keep the replace owned by nobody alive.
    const int fd = ::open(lockPath(id).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw unrecorded(errorText(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        throw unrecorded(errorText(error));
    }
    return Owner(new Ownership(id, fd));
}

// The counterpart of own for a record found on the disk: it reports what happened as an outcome
// instead of throwing, since a record held by somebody else is an ordinary case here.
ReplaceJournal::Locked ReplaceJournal::lock(const QString &id)
{
    Locked result;
    const QByteArray lock = lockPath(id);
    // A record of an earlier version has no lock file yet.
    int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A folder or lock file nobody may write to: a lock taken on the
        // file opened for reading excludes as well.
        const int error = errno;
        // The error reported below is that of the first attempt, so it is saved before this second
        // open can change errno.
        fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            LOG_WARN(QStringLiteral("Couldn't open the lock of the replace record ") + recordPath(id)
                     + QStringLiteral(": ") + errorText(error));
            result.outcome = ClaimOutcome::unopenable;
            result.detail = errorText(error);
            return result;
        }
    }
    // Handed over before the lock is tried, so that each return below gives the descriptor back
    // through the destructor.
    const Owner owner(new Ownership(id, fd));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.outcome = ClaimOutcome::held;
        return result;
    }
    // A lock file removed and made again meanwhile is another file, whose lock says nothing.
    if (!isSameFile(fd, lock)) {
        // The former owner removed the lock file between the open and the flock above. This lock
        // then sits on a file without a name, while another process could make and lock a new one
        // at the same path.
        result.outcome = ClaimOutcome::gone;
        return result;
    }
    result.outcome = ClaimOutcome::claimed;
    result.owner = owner;
    return result;
}

// Gives any file in the journal's folder the same durable write as a record; path is expected to
// lie in that folder, as only that one is made here.
void ReplaceJournal::writeFile(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(folder()))
        throw unrecorded(QStringLiteral("the folder can’t be made"));
    writeDurably(path, contents);
}

// Removes the given files and then the lock file, which goes last and while the lock is still
// held, so nobody can lock the record while its files are still there. The first file that can't
// be removed ends this: the owner goes to kept() and the lock file stays.
void ReplaceJournal::release(Owner owner, const QStringList &files)
{
    for (const QString &file : files) {
        if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT) {
            // Still there: it must not be taken for a record nobody runs while this process lives.
            LOG_WARN(QStringLiteral("Couldn't remove the record of a finished replace (") + errorText(errno)
                     + QStringLiteral("); it stays locked until the program quits: ") + file);
            const QMutexLocker locker(&kept().mutex);
            // The id is read before the owner is moved away in the next line.
            kept().ids.insert(owner->recordId());
            kept().owners.push_back(std::move(owner));
            return;
        }
    }
    ::unlink(lockPath(owner->recordId()).constData());
}

bool ReplaceJournal::isLocalHiddenName(const QString &name)
{
    return isLocalHidden(name);
}

bool ReplaceJournal::isKeptHere(const QString &id)
{
    return isKept(id);
}

// Takes over a record for settling. It reads the record twice: once without a lock, to turn away
// what is missing or does not prove itself, and once under the lock, since only then can nobody
// else change it. The caller gets the second reading together with the Owner that keeps others
// out.
ReplaceJournal::ClaimResult ReplaceJournal::claim(const QString &id)
{
    ClaimResult result;
    // The id becomes part of a path, so it is checked before any path is built from it.
    if (!isBareUuid(id)) {
        result.outcome = ClaimOutcome::unreadable;
        return result;
    }
    if (isKept(id))
        return result;
    // Nothing is made on the disk for a record that does not prove itself.
    const RecordRead before = readRecord(id, false);
    if (before.state == RecordRead::missing)
        return result;
    // Compares with the other records in the folder as well, which is why a record that reads well
    // by itself can still come out as unreadable.
    if (before.state == RecordRead::unsound || (before.state == RecordRead::sound && !ownsItsNames(before.record, namedUuids()))) {
        result.outcome = ClaimOutcome::unreadable;
        return result;
    }
    // A record marked finished comes this far too; it is removed below, under the lock.
    Locked locked = lock(id);
    if (!locked.owner) {
        result.outcome = locked.outcome;
        result.detail = locked.detail;
        return result;
    }
    const Owner owner = std::move(locked.owner);
    const QByteArray lock = lockPath(id);
    // Its owner may have written a later step, or finished it, before it let go.
    const RecordRead now = readRecord(id, false);
    switch (now.state) {
    // The owner finished between the two readings. The lock file, which lock may just have made
    // anew, would otherwise stay behind without a record.
    case RecordRead::missing:
        ::unlink(lock.constData());
        return result;
    case RecordRead::finished:
        // An earlier process could mark the record but not remove it, so the removal is tried
        // again.
        finish(owner);
        return result;
    case RecordRead::unsound:
        result.outcome = ClaimOutcome::unreadable;
        return result;
    case RecordRead::sound:
        break;
    }
    result.outcome = ClaimOutcome::claimed;
    result.claimed = Claimed{owner, now.record};
    return result;
}

// Ends a replace: the record has to vanish or at least stop counting, because a leftover would
// make a later process settle a replace that is already done. It tries three things in turn:
// remove the file, overwrite it with the finished mark, or keep its lock until the process ends.
void ReplaceJournal::finish(Owner owner)
{
    const QString id = owner->recordId();
    const QByteArray path = QFile::encodeName(recordPath(id));
    // The record goes before its lock file. A crash in between leaves a lone lock file, which no
    // listing looks at; the other order would leave a record without its lock.
    if (::unlink(path.constData()) == 0 || errno == ENOENT) {
        ::unlink(lockPath(id).constData());
        syncFolder(QFile::encodeName(folder()));
        return;
    }
    const int removeError = errno;
    // The record stays: it must not say a step behind what the server holds.
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info;
        QByteArray mark(finishedMark);
        // The spaces cover the old text, which would otherwise follow the mark. The mark has 17
        // bytes, so a record of 500 bytes gets 483 spaces and keeps its size.
        if (::fstat(fd, &info) == 0 && info.st_size > mark.size())
            mark.append(QByteArray(qsizetype(info.st_size) - mark.size(), ' '));
        // Counts as marked only when every byte was written and synced; a partly written mark
        // falls through to keeping the lock.
        const bool marked = ::pwrite(fd, mark.constData(), size_t(mark.size()), 0) == mark.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (marked) {
            LOG_WARN(QStringLiteral("Couldn't remove the record of a finished replace (") + errorText(removeError)
                     + QStringLiteral("), marked it finished: ") + recordPath(id));
            return;
        }
    }
    LOG_WARN(QStringLiteral("Couldn't remove nor mark the record of a finished replace (") + errorText(removeError)
             + QStringLiteral("); it stays locked until the program quits: ") + recordPath(id));
    const QMutexLocker locker(&kept().mutex);
    // From here on scan and isKept hide the record in this process, and the owner stored next
    // holds off the others.
    kept().ids.insert(id);
    kept().owners.push_back(std::move(owner));
}

QString ReplaceJournal::folder()
{
    return AppPaths::stateHome() + u'/' + QLatin1String(AppPaths::productFolder) + QStringLiteral("/replaces");
}

// Leaves out the format key, which toJson adds for a record on disk. Fields that are written only
// when set read back as empty or false, so leaving them out loses nothing.
QJsonObject ReplaceJournal::headerJson(const Record &record)
{
    QJsonObject header;
    header.insert(QStringLiteral("id"), record.id);
    header.insert(QStringLiteral("connection"), record.connectionId);
    if (!record.server.isEmpty())
        header.insert(QStringLiteral("server"), record.server);
    header.insert(QStringLiteral("method"), methodName(record.method));
    header.insert(QStringLiteral("step"), stepName(record.step));
    header.insert(QStringLiteral("target"), pathValue(record.target));
    header.insert(QStringLiteral("isDirectory"), record.isDirectory);
    header.insert(QStringLiteral("staged"), pathValue(record.staged));
    header.insert(QStringLiteral("aside"), pathValue(record.aside));
    header.insert(QStringLiteral("keptFolder"), pathValue(record.keptFolder));
    if (!record.probe.isEmpty())
        header.insert(QStringLiteral("probe"), pathValue(record.probe));
    if (record.keepsOld)
        header.insert(QStringLiteral("keepsOld"), true);
    return header;
}

std::optional<ReplaceJournal::Record> ReplaceJournal::fromHeaderJson(const QJsonObject &header)
{
    return headerFrom(header);
}

// Writes two lines, the header and then the lists, so that a listing can stop at the first line
// break however long the lists are. Optional lists are left out when empty and read back as empty.
QByteArray ReplaceJournal::toJson(const Record &record)
{
    QJsonObject header = headerJson(record);
    header.insert(QLatin1String(formatKey), headerFormat);
    QJsonObject body;
    QJsonArray kept;
    for (const auto &[original, copy] : record.kept)
        kept.append(QJsonArray{pathValue(original), pathValue(copy)});
    body.insert(QStringLiteral("kept"), kept);
    body.insert(QStringLiteral("addedFiles"), pathArray(record.addedFiles));
    body.insert(QStringLiteral("addedFolders"), pathArray(record.addedFolders));
    body.insert(QStringLiteral("oldFiles"), pathArray(record.oldFiles));
    body.insert(QStringLiteral("oldFolders"), pathArray(record.oldFolders));
    body.insert(QStringLiteral("oldVersions"), versionArray(record.oldVersions));
    body.insert(QStringLiteral("newVersions"), versionArray(record.newVersions));
    if (!record.oldTree.isEmpty())
        body.insert(QStringLiteral("oldTree"), versionArray(record.oldTree));
    if (!record.stagedTree.isEmpty())
        body.insert(QStringLiteral("stagedTree"), versionArray(record.stagedTree));
    if (!record.placedVersions.isEmpty())
        body.insert(QStringLiteral("placedVersions"), versionArray(record.placedVersions));
    if (!record.sentFiles.isEmpty())
        body.insert(QStringLiteral("sentFiles"), pathArray(record.sentFiles));
    if (!record.sentFolders.isEmpty())
        body.insert(QStringLiteral("sentFolders"), pathArray(record.sentFolders));
    // Compact JSON holds no line break: the first one ends the header.
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' + QJsonDocument(body).toJson(QJsonDocument::Compact)
        + '\n';
}

// Decides by the format key in the first line. With it, the rest must be a second object that
// parses, so a header whose lists are cut off gives nothing. Without it, the whole text is taken
// as one object, which may spread over several lines.
std::optional<ReplaceJournal::Record> ReplaceJournal::fromJson(const QByteArray &json)
{
    const qsizetype lineEnd = json.indexOf('\n');
    const std::optional<QJsonObject> first = objectFrom(lineEnd < 0 ? json : json.left(lineEnd));
    if (first && first->contains(QLatin1String(formatKey))) {
        std::optional<Record> record = headerFrom(*first);
        const std::optional<QJsonObject> body = lineEnd < 0 ? std::nullopt : objectFrom(json.mid(lineEnd + 1));
        if (!record || !body || !readBody(*body, *record))
            return std::nullopt;
        return record;
    }
    // An earlier version's record: one object holding everything.
    const std::optional<QJsonObject> whole = lineEnd < 0 ? first : objectFrom(json);
    if (!whole)
        return std::nullopt;
    std::optional<Record> record = headerFrom(*whole);
    if (!record || !readBody(*whole, *record))
        return std::nullopt;
    return record;
}

QString ReplaceJournal::recordFile(const QString &id)
{
    return folder() + u'/' + id + QLatin1String(suffix);
}

// Decides whether the paths in a record may be acted on, since a settle deletes and moves what
// they name. With target "/a/b", hidden names must lie directly in "/a", and listed paths must lie
// at or below "/a/b" or one of those hidden names: "/a/b/c" passes, "/a/c" does not.
bool ReplaceJournal::isSound(const Record &record, const QString &fileId)
{
    // The id must match the file's name, so a record copied or renamed to another id can't be
    // claimed under that one's lock.
    if (!isBareUuid(record.id) || record.id != fileId || !isCleanPath(record.target) || record.target == u'/')
        return false;
    const QString folder = PathText::parent(record.target);
    // What a settle deletes below the probe's name (its two scratch keys)
    // is only ever this record's own probe, never another of its names.
    if (!record.probe.isEmpty()
        && PathText::lastComponent(record.probe) != QLatin1String(StagedReplace::probePrefix) + record.id)
        return false;
    const QStringList hidden = hiddenNames(record);
    // Local records carry names written by the local paste or download, with another form than the
    // journal's own, so each kind is held to its own pattern.
    const bool local = isLocal(record);
    for (const QString &name : hidden) {
        // The target itself is excluded because a hidden name may be deleted as a leftover copy,
        // which must never hit the item the replace is about.
        if (!isCleanPath(name) || PathText::parent(name) != folder || name == record.target
            || (local ? !isLocalHidden(PathText::lastComponent(name)) : hiddenUuid(name).isEmpty()))
            return false;
    }
    const auto liesInItem = [&](const QString &path) {
        if (!isCleanPath(path))
            return false;
        return PathText::isAtOrBelow(path, record.target)
            || std::any_of(hidden.begin(), hidden.end(), [&path](const QString &name) { return PathText::isAtOrBelow(path, name); });
    };
    const auto liesInStaged = [&](const QString &path) {
        // Without a staged copy nothing can lie in it, so a record that lists staged paths but
        // names no staged copy is refused.
        return !record.staged.isEmpty() && isCleanPath(path) && PathText::isAtOrBelow(path, record.staged);
    };
    const auto allLie = [&](const QStringList &paths) { return std::all_of(paths.begin(), paths.end(), liesInItem); };
    // In kept both halves are paths, the original and its copy. In the version lists the second
    // half is a version text and is not checked.
    const auto pairsLie = [&](const QList<std::pair<QString, QString>> &pairs, bool secondIsPath) {
        return std::all_of(pairs.begin(), pairs.end(), [&](const std::pair<QString, QString> &pair) {
            return liesInItem(pair.first) && (!secondIsPath || liesInItem(pair.second));
        });
    };
    return allLie(record.addedFiles) && allLie(record.addedFolders) && allLie(record.oldFiles)
        && allLie(record.oldFolders) && pairsLie(record.kept, true) && pairsLie(record.oldVersions, false)
        && pairsLie(record.newVersions, false) && pairsLie(record.oldTree, false)
        && pairsLie(record.placedVersions, false)
        // What the settle may delete of the staged copy lies in it and nowhere else.
        && std::all_of(record.stagedTree.begin(), record.stagedTree.end(),
                       [&](const std::pair<QString, QString> &pair) { return liesInStaged(pair.first); })
        && std::all_of(record.sentFiles.begin(), record.sentFiles.end(), liesInStaged)
        && std::all_of(record.sentFolders.begin(), record.sentFolders.end(), liesInStaged);
}

// Leaves out the empty ones, so callers may take each entry for a real path. Both the path checks
// and the ownership checks start from this list, so a new kind of hidden name has to be added
// here.
QStringList ReplaceJournal::hiddenNames(const Record &record)
{
    QStringList names;
    for (const QString &hidden : {record.staged, record.aside, record.keptFolder, record.probe}) {
        if (!hidden.isEmpty())
            names.append(hidden);
    }
    return names;
}

// Brings a server's identity into one spelling, so that two of them can be compared as text. It
// also drops passwords, which makes the result fit to be stored. A text in none of the known forms
// comes back unchanged.
QString ReplaceJournal::normalisedServer(const QString &server)
{
    if (server.startsWith(sftpScheme, Qt::CaseInsensitive)) {
        const QUrl url(server);
        if (!url.isValid() || url.host().isEmpty())
            return sftpScheme + withoutUserInfo(server.mid(sftpScheme.size()));
        // The account only: a password never stays.
        const QString account = url.userName();
        return sftpScheme + (account.isEmpty() ? QString() : QString::fromLatin1(QUrl::toPercentEncoding(account)) + u'@')
            + hostText(url.host()) + u':' + QString::number(url.port(22));
    }
    const QString bucketStart = QStringLiteral("bucket “");
    const QString bucketEnd = QStringLiteral("” at ");
    if (server.startsWith(bucketStart)) {
        const qsizetype at = server.indexOf(bucketEnd, bucketStart.size());
        const qsizetype region = server.lastIndexOf(QLatin1String(" ("));
        if (at >= 0 && region > at && server.endsWith(u')')) {
            const QString endpoint = server.mid(at + bucketEnd.size(), region - at - bucketEnd.size());
            return server.left(at + bucketEnd.size()) + normalisedEndpoint(endpoint) + server.mid(region);
        }
        return withoutUserInfo(server);
    }
    const QLatin1String drive("Google Drive of ");
    if (server.startsWith(drive))
        return drive + server.mid(drive.size()).toLower();
    return server;
}

bool ReplaceJournal::isLocal(const Record &record)
{
    return record.connectionId == QLatin1String(localConnection);
}

// Decides whether a record may be settled over the given connection. The server's identity counts
// more than the connection's id, so a record still matches when the same server is reached through
// another connection.
bool ReplaceJournal::isOfServer(const Record &record, const QString &connectionId, const QString &serverIdentity)
{
    if (isLocal(record))
        return false;
    // The record names no server, so the connection's id is all there is to compare.
    if (record.server.isEmpty())
        return record.connectionId == connectionId;
    // The record names a server but the caller can't say which one it is on, so equal connection
    // ids are not enough.
    if (serverIdentity.isEmpty())
        return false;
    const QString recorded = normalisedServer(record.server);
    const QString current = normalisedServer(serverIdentity);
    if (recorded == current)
        return true;
    return recorded.startsWith(sftpScheme) && !recorded.contains(u'@') && current.startsWith(sftpScheme)
        && withoutAccount(current) == recorded && record.connectionId == connectionId;
}

// Replaces the whole record each time. When it throws, the step was not recorded durably, so the
// caller must not go on as if it were.
void ReplaceJournal::save(const Record &record)
{
    if (!QDir().mkpath(folder()))
        throw unrecorded(QStringLiteral("the folder can’t be made"));
    writeDurably(recordPath(record.id), toJson(record));
}

// Removing a record that is already gone counts as success, so a repeated call does no harm. Only
// the record is touched here; its lock file stays.
void ReplaceJournal::remove(const QString &id)
{
    const QByteArray path = QFile::encodeName(recordPath(id));
    if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        LOG_WARN(QStringLiteral("Couldn't remove the record of a finished replace: ") + recordPath(id));
        return;
    }
    syncFolder(QFile::encodeName(folder()));
}

namespace {

// What one pass over the folder found: the records that hold, with the time of their last save,
// and the paths of files that had to be ignored.
struct Scan
{
    struct Found
    {
        qint64 modified;
        ReplaceJournal::Record record;
    };
    QList<Found> records;
    QStringList unreadable;
};

// Needs two passes: whether a record owns its hidden names can only be told once the names of all
// the others are known. It takes no locks, so a record that another process is still running is
// listed too; claim then reports it as held.
Scan scan()
{
    Scan result;
    const QFileInfoList files = QDir(ReplaceJournal::folder())
                                    .entryInfoList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files | QDir::Hidden);
    QList<std::pair<QFileInfo, RecordRead>> reads;
    NamedUuids named;
    for (const QFileInfo &file : files) {
        const QString id = file.fileName().chopped(qsizetype(std::strlen(suffix)));
        // A file whose name is no bare uuid is not opened at all, and it is reported as
        // unreadable.
        reads.append({file, isBareUuid(id) ? readRecord(id, true) : RecordRead{RecordRead::unsound, {}}});
        if (isBareUuid(id))
            named.insert(id, uuidsOf(reads.last().second));
    }
    for (auto &[file, read] : reads) {
        // Demoted to unsound, so the record is reported to the caller and not silently left out.
        if (read.state == RecordRead::sound && !ownsItsNames(read.record, named))
            read.state = RecordRead::unsound;
        const QString id = file.fileName().chopped(qsizetype(std::strlen(suffix)));
        switch (read.state) {
        // The file vanished between the listing and the reading, as happens when its owner
        // finishes just then.
        case RecordRead::missing:
            break;
        case RecordRead::finished:
            // Finished by a process that couldn't remove it then.
            ::unlink(QFile::encodeName(file.filePath()).constData());
            break;
        case RecordRead::unsound:
            LOG_WARN(QStringLiteral("Ignored a replace record that can't be read: ") + file.filePath());
            result.unreadable.append(file.filePath());
            break;
        case RecordRead::sound:
            if (!isKept(id))
                result.records.append({file.lastModified().toMSecsSinceEpoch(), read.record});
            break;
        }
    }
    return result;
}

}

// Returns the records from the oldest save to the newest; ones with equal times keep the order of
// the listing. They come from header readings, so their lists are normally empty, which does not
// mean that the replace touched nothing: claim gives the full record.
QList<ReplaceJournal::Record> ReplaceJournal::pending(QStringList *unreadable)
{
    Scan found = scan();
    if (unreadable)
        *unreadable = found.unreadable;
    std::stable_sort(found.records.begin(), found.records.end(),
                     [](const Scan::Found &a, const Scan::Found &b) { return a.modified < b.modified; });
    QList<Record> records;
    for (const Scan::Found &entry : std::as_const(found.records))
        records.append(entry.record);
    return records;
}

// Only the records are narrowed to the connection. The unreadable files are those of the whole
// folder, since a file that can't be read does not tell which connection it belongs to.
QList<ReplaceJournal::Record> ReplaceJournal::pending(const QString &connectionId, QStringList *unreadable)
{
    QList<Record> records = pending(unreadable);
    records.removeIf([&connectionId](const Record &record) { return record.connectionId != connectionId; });
    return records;
}
