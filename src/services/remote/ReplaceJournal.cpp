#include "services/remote/ReplaceJournal.h"

#include "platform/AppLogger.h"
#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "services/remote/RemoteError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto suffix = ".json";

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
    }
    return QString();
}

std::optional<ReplaceJournal::Step> stepFrom(const QString &name)
{
    for (ReplaceJournal::Step step : {ReplaceJournal::Step::copyingAside, ReplaceJournal::Step::writing,
                                      ReplaceJournal::Step::restored, ReplaceJournal::Step::removingOld}) {
        if (stepName(step) == name)
            return step;
    }
    return std::nullopt;
}

QString recordPath(const QString &id)
{
    return ReplaceJournal::folder() + u'/' + id + QLatin1String(suffix);
}

RemoteError unrecorded(const QString &detail)
{
    return RemoteError(QStringLiteral("The replace couldn't start: its record couldn't be written (") + detail
                           + QStringLiteral(")."),
                       ErrorKind::other);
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

QString ReplaceJournal::folder()
{
    return AppPaths::stateHome() + u'/' + QLatin1String(AppPaths::productFolder) + QStringLiteral("/replaces");
}

QByteArray ReplaceJournal::toJson(const Record &record)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), record.id);
    object.insert(QStringLiteral("connection"), record.connectionId);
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
    return record;
}

void ReplaceJournal::save(const Record &record)
{
    if (!QDir().mkpath(folder()))
        throw unrecorded(QStringLiteral("the folder ") + folder() + QStringLiteral(" can't be made"));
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

QList<ReplaceJournal::Record> ReplaceJournal::pending(const QString &connectionId)
{
    struct Found
    {
        qint64 modified;
        Record record;
    };
    QList<Found> found;
    const QFileInfoList files =
        QDir(folder()).entryInfoList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        QFile reading(file.filePath());
        if (!reading.open(QIODevice::ReadOnly)) {
            LOG_WARN(QStringLiteral("Couldn't read the replace record ") + file.filePath());
            continue;
        }
        const std::optional<Record> record = fromJson(reading.readAll());
        if (!record) {
            LOG_WARN(QStringLiteral("Ignored a replace record that can't be read: ") + file.filePath());
            continue;
        }
        if (record->connectionId == connectionId)
            found.append({file.lastModified().toMSecsSinceEpoch(), *record});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.modified < b.modified; });
    QList<Record> records;
    for (const Found &entry : std::as_const(found))
        records.append(entry.record);
    return records;
}
