#include "services/remote/ReplaceJournal.h"

#include "platform/AppLogger.h"
#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "services/remote/RemoteError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QMutex>
#include <QSet>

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
    QMutex mutex;
    QSet<QString> ids;
    std::vector<ReplaceJournal::Owner> owners;
};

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
    return QString::fromLatin1(NativePath::encode(path).toPercentEncoding("/"));
}

QString pathFrom(const QJsonValue &value)
{
    return NativePath::decode(QByteArray::fromPercentEncoding(value.toString().toLatin1()));
}

QJsonArray pathArray(const QStringList &paths)
{
    QJsonArray array;
    for (const QString &path : paths)
        array.append(pathValue(path));
    return array;
}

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
    return QString();
}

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

QString recordPath(const QString &id)
{
    return ReplaceJournal::folder() + u'/' + id + QLatin1String(suffix);
}

QByteArray lockPath(const QString &id)
{
    return QFile::encodeName(ReplaceJournal::folder() + u'/' + id + QLatin1String(lockSuffix));
}

ReplaceJournal::WriteError unrecorded(const QString &detail)
{
    return ReplaceJournal::WriteError(detail);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isFinishedMark(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isObject() && document.object().value(QStringLiteral("finished")).toBool();
}

// Whether the file at path is the one open as fd: a lock file removed and
// made again is another file, whose lock says nothing of this one.
bool isSameFile(int fd, const QByteArray &path)
{
    struct stat open;
    struct stat named;
    return ::fstat(fd, &open) == 0 && ::stat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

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
    const QByteArray temporary = target + ".tmp";
    if (writesLeft.load() == 0)
        throw unrecorded(errorText(EROFS));
    if (writesLeft.load() > 0)
        --writesLeft;
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw unrecorded(QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype written = 0;
    while (written < contents.size()) {
        const ssize_t step = ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.constData());
            throw unrecorded(QString::fromLocal8Bit(std::strerror(error)));
        }
        written += step;
    }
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

ReplaceJournal::Ownership::~Ownership()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ReplaceJournal::failWritesAfter(std::optional<int> writes)
{
    writesLeft = writes.value_or(-1);
}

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

std::pair<ReplaceJournal::ClaimOutcome, std::optional<ReplaceJournal::Claimed>> ReplaceJournal::claim(const QString &id)
{
    const auto gone = std::make_pair(ClaimOutcome::gone, std::optional<Claimed>());
    if (isKept(id))
        return gone;
    const QByteArray lock = lockPath(id);
    // A record of an earlier version has no lock file yet.
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A folder nobody may write to: only a process that already made the lock can own the record.
        LOG_WARN(QStringLiteral("Couldn't open the lock of the replace record ") + recordPath(id)
                 + QStringLiteral(": ") + errorText(errno));
        return {ClaimOutcome::held, std::nullopt};
    }
    const Owner owner(new Ownership(id, fd));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return {ClaimOutcome::held, std::nullopt};
    if (!isSameFile(fd, lock))
        return gone;
    QFile reading(recordPath(id));
    if (!reading.open(QIODevice::ReadOnly)) {
        // Its owner finished it between the listing and the lock.
        ::unlink(lock.constData());
        return gone;
    }
    const QByteArray json = reading.readAll();
    if (isFinishedMark(json)) {
        finish(owner);
        return gone;
    }
    const std::optional<Record> record = fromJson(json);
    if (!record)
        return gone;
    return {ClaimOutcome::claimed, Claimed{owner, *record}};
}

void ReplaceJournal::finish(Owner owner)
{
    const QString id = owner->recordId();
    const QByteArray path = QFile::encodeName(recordPath(id));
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
        if (::fstat(fd, &info) == 0 && info.st_size > mark.size())
            mark.append(QByteArray(qsizetype(info.st_size) - mark.size(), ' '));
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
    kept().ids.insert(id);
    kept().owners.push_back(std::move(owner));
}

QString ReplaceJournal::folder()
{
    return AppPaths::stateHome() + u'/' + QLatin1String(AppPaths::productFolder) + QStringLiteral("/replaces");
}

QByteArray ReplaceJournal::toJson(const Record &record)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), record.id);
    object.insert(QStringLiteral("connection"), record.connectionId);
    if (!record.server.isEmpty())
        object.insert(QStringLiteral("server"), record.server);
    object.insert(QStringLiteral("method"), methodName(record.method));
    object.insert(QStringLiteral("step"), stepName(record.step));
    object.insert(QStringLiteral("target"), pathValue(record.target));
    object.insert(QStringLiteral("isDirectory"), record.isDirectory);
    object.insert(QStringLiteral("staged"), pathValue(record.staged));
    object.insert(QStringLiteral("aside"), pathValue(record.aside));
    object.insert(QStringLiteral("keptFolder"), pathValue(record.keptFolder));
    QJsonArray kept;
    for (const auto &[original, copy] : record.kept)
        kept.append(QJsonArray{pathValue(original), pathValue(copy)});
    object.insert(QStringLiteral("kept"), kept);
    object.insert(QStringLiteral("addedFiles"), pathArray(record.addedFiles));
    object.insert(QStringLiteral("addedFolders"), pathArray(record.addedFolders));
    object.insert(QStringLiteral("oldFiles"), pathArray(record.oldFiles));
    object.insert(QStringLiteral("oldFolders"), pathArray(record.oldFolders));
    object.insert(QStringLiteral("oldVersions"), versionArray(record.oldVersions));
    object.insert(QStringLiteral("newVersions"), versionArray(record.newVersions));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ReplaceJournal::Record> ReplaceJournal::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<Method> method = methodFrom(object.value(QStringLiteral("method")).toString());
    const std::optional<Step> step = stepFrom(object.value(QStringLiteral("step")).toString());
    Record record;
    record.id = object.value(QStringLiteral("id")).toString();
    record.connectionId = object.value(QStringLiteral("connection")).toString();
    record.server = object.value(QStringLiteral("server")).toString();
    record.target = pathFrom(object.value(QStringLiteral("target")));
    if (!method || !step || record.id.isEmpty() || record.connectionId.isEmpty() || record.target.isEmpty())
        return std::nullopt;
    record.method = *method;
    record.step = *step;
    record.isDirectory = object.value(QStringLiteral("isDirectory")).toBool();
    record.staged = pathFrom(object.value(QStringLiteral("staged")));
    record.aside = pathFrom(object.value(QStringLiteral("aside")));
    record.keptFolder = pathFrom(object.value(QStringLiteral("keptFolder")));
    for (const QJsonValue &pair : object.value(QStringLiteral("kept")).toArray()) {
        const QJsonArray both = pair.toArray();
        if (both.size() != 2)
            return std::nullopt;
        record.kept.append({pathFrom(both.at(0)), pathFrom(both.at(1))});
    }
    record.addedFiles = pathsFrom(object.value(QStringLiteral("addedFiles")));
    record.addedFolders = pathsFrom(object.value(QStringLiteral("addedFolders")));
    record.oldFiles = pathsFrom(object.value(QStringLiteral("oldFiles")));
    record.oldFolders = pathsFrom(object.value(QStringLiteral("oldFolders")));
    const std::optional<QList<std::pair<QString, QString>>> oldVersions =
        versionsFrom(object.value(QStringLiteral("oldVersions")));
    const std::optional<QList<std::pair<QString, QString>>> newVersions =
        versionsFrom(object.value(QStringLiteral("newVersions")));
    if (!oldVersions || !newVersions)
        return std::nullopt;
    record.oldVersions = *oldVersions;
    record.newVersions = *newVersions;
    return record;
}

void ReplaceJournal::save(const Record &record)
{
    if (!QDir().mkpath(folder()))
        throw unrecorded(QStringLiteral("the folder can’t be made"));
    writeDurably(recordPath(record.id), toJson(record));
}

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

Scan scan()
{
    Scan result;
    const QFileInfoList files = QDir(ReplaceJournal::folder())
                                    .entryInfoList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        QFile reading(file.filePath());
        if (!reading.open(QIODevice::ReadOnly)) {
            if (reading.exists()) {
                LOG_WARN(QStringLiteral("Couldn't read the replace record ") + file.filePath());
                result.unreadable.append(file.filePath());
            }
            continue;
        }
        const QByteArray json = reading.readAll();
        if (isFinishedMark(json)) {
            // Finished by a process that couldn't remove it then.
            ::unlink(QFile::encodeName(file.filePath()).constData());
            continue;
        }
        const std::optional<ReplaceJournal::Record> record = ReplaceJournal::fromJson(json);
        if (!record) {
            LOG_WARN(QStringLiteral("Ignored a replace record that can't be read: ") + file.filePath());
            result.unreadable.append(file.filePath());
            continue;
        }
        if (!isKept(record->id))
            result.records.append({file.lastModified().toMSecsSinceEpoch(), *record});
    }
    return result;
}

}

QList<ReplaceJournal::Record> ReplaceJournal::pending(const QString &connectionId, QStringList *unreadable)
{
    Scan found = scan();
    if (unreadable)
        *unreadable = found.unreadable;
    found.records.removeIf([&](const Scan::Found &entry) { return entry.record.connectionId != connectionId; });
    std::stable_sort(found.records.begin(), found.records.end(),
                     [](const Scan::Found &a, const Scan::Found &b) { return a.modified < b.modified; });
    QList<Record> records;
    for (const Scan::Found &entry : std::as_const(found.records))
        records.append(entry.record);
    return records;
}
