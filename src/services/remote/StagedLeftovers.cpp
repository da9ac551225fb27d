/*
 * Keeps a JSON list on disk of the staged names left by replaces that ended while writing, bounded
 * by age and by count. A change, whether remember or forget makes it, takes ChangeLock first, then
 * reads the list with readFile, edits it in memory and hands it to writeFile, which replaces the
 * file or removes it once empty. Reading through entries takes no lock. fromJson lets an unsound
 * entry through, and isSound judges it later, both before entries hands it out and before
 * writeFile stores it.
 */
#include "services/remote/StagedLeftovers.h"

#include "platform/AppLogger.h"
#include "platform/HeldLock.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/StagedReplace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entry = StagedLeftovers::Entry;
using Record = ReplaceJournal::Record;

// fromJson refuses a file with another number here. A missing or non-numeric format reads as 0, so
// it is refused too.
constexpr int fileFormat = 2;
// The seam of setLateWindowForTests, in milliseconds; -1 for lateWindow.
std::atomic<qint64> lateWindowMs{-1};

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool isExpired(const Entry &entry, qint64 at)
{
    // The limit itself still counts as kept: with 7 days, 604,800,000 ms, an entry of exactly that
    // age stays and one a millisecond older goes. If the clock was set back, the difference is
    // negative and the entry stays.
    return at - entry.ended > std::chrono::duration_cast<std::chrono::milliseconds>(StagedLeftovers::keptFor).count();
}

// What an entry keeps of a record: where its staged copy was, and whose.
Record headerOf(const Record &record)
{
    // The aside and kept folder are left out because isSound refuses an entry that has either.
    Record header;
    header.id = record.id;
    header.connectionId = record.connectionId;
    header.server = record.server;
    header.target = record.target;
    header.isDirectory = record.isDirectory;
    header.staged = record.staged;
    return header;
}

QString errorText(int error)
{
    // strerror gives bytes in the locale's encoding, hence fromLocal8Bit. Callers pass errno
    // straight from the failed call, before another call can change it.
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file's own lock, held while its entries are read, changed and written
// back: another process's change in between would otherwise be lost.
class ChangeLock
{
public:
    ChangeLock()
    {
        // O_CREAT below makes the lock file but not its folder, so the folder has to come first.
        if (!QDir().mkpath(ReplaceJournal::folder())) {
            m_problem = QStringLiteral("the folder can’t be made");
            return;
        }
        // The lock sits on a file of its own because each write puts a new file in the list's
        // place: a lock on the list would stay with the replaced file, and the next process would
        // lock the new one without waiting.
        m_fd = ::open(QFile::encodeName(StagedLeftovers::file() + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_problem = errorText(errno);
            return;
        }
        // Held for a read and a write of a small file: a short wait at most.
        while (::flock(m_fd, LOCK_EX) != 0) {
            // A signal can end the wait before the lock is had; that is no failure, so the wait
            // starts again.
            if (errno != EINTR) {
                m_problem = errorText(errno);
                return;
            }
        }
    }
    ~ChangeLock() { releaseHeldLock(m_fd); }
    ChangeLock(const ChangeLock &) = delete;
    ChangeLock &operator=(const ChangeLock &) = delete;
    // Why the lock could not be had; empty once held.
    const QString &problem() const { return m_problem; }

private:
    int m_fd = -1;
    QString m_problem;
};

// The file's entries as they are, sound or not; nullopt where the file is
// damaged or can't be read now, why in damage (unreadable says which). A
// missing file holds none.
std::optional<QList<Entry>> readFile(QString *damage, bool *unreadable = nullptr)
{
    QFile reading(StagedLeftovers::file());
    if (!reading.open(QIODevice::ReadOnly)) {
        // A failed open means an empty list only if there is no file. One that is there but can't
        // be opened is reported as unreadable, so that remember doesn't start a fresh list over
        // it.
        if (!reading.exists())
            return QList<Entry>();
        *damage = reading.errorString();
        if (unreadable)
            *unreadable = true;
        return std::nullopt;
    }
    // Checked before readAll, so that an oversized file is never loaded into memory. It counts as
    // damaged, not unreadable, so remember sets it aside.
    if (reading.size() > StagedLeftovers::fileBound) {
        *damage = QStringLiteral("it is larger than any of ours");
        return std::nullopt;
    }
    std::optional<QList<Entry>> entries = StagedLeftovers::fromJson(reading.readAll());
    if (!entries)
        *damage = QStringLiteral("it isn’t one of ours");
    return entries;
}

void warnDamaged(const QString &damage)
{
    LOG_WARN(QStringLiteral("Ignored the list of staged names of ended replaces (") + damage + QStringLiteral("): ")
             + StagedLeftovers::file());
}

// Writes the entries that prove themselves, or removes the file when none is left.
void writeFile(QList<Entry> entries)
{
    entries.removeIf([](const Entry &entry) { return !StagedLeftovers::isSound(entry); });
    if (entries.isEmpty()) {
        // remove also fails when there was no file to begin with; the second check keeps that case
        // out of the log.
        if (!QFile::remove(StagedLeftovers::file()) && QFile::exists(StagedLeftovers::file()))
            LOG_WARN(QStringLiteral("Couldn't remove the emptied list of staged names of ended replaces: ")
                     + StagedLeftovers::file());
        return;
    }
    QSaveFile writing(StagedLeftovers::file());
    // The list changes only at commit. If opening, writing or committing fails, the earlier file
    // stays as it was and this change is lost.
    if (!writing.open(QIODevice::WriteOnly) || writing.write(StagedLeftovers::toJson(entries)) < 0 || !writing.commit())
        LOG_WARN(QStringLiteral("Couldn't write the list of staged names of ended replaces (") + writing.errorString()
                 + QStringLiteral("): ") + StagedLeftovers::file());
}

}

QString StagedLeftovers::file()
{
    return ReplaceJournal::folder() + QStringLiteral("/ended-staged");
}

bool StagedLeftovers::concerns(const Record &record)
{
    return record.step == ReplaceJournal::Step::writing && !record.staged.isEmpty();
}

void StagedLeftovers::remember(const Record &record)
{
    if (!concerns(record))
        return;
    // Timed before the wait for the lock; the same time then decides below which older entries
    // have expired.
    const Entry entry{headerOf(record), now()};
    // A record of an earlier version names its staged copy otherwise: nothing to remember of it.
    if (!isSound(entry))
        return;
    // Held until the function returns, so the read, the setting aside and the write are one step
    // to other processes.
    const ChangeLock lock;
    if (!lock.problem().isEmpty()) {
        LOG_WARN(QStringLiteral("Couldn't remember the staged name of an ended replace of ")
                 + NativePath::displayText(record.target) + QStringLiteral(": ") + lock.problem());
        return;
    }
    QString damage;
    bool unreadable = false;
    std::optional<QList<Entry>> entries = readFile(&damage, &unreadable);
    if (!entries) {
        warnDamaged(damage);
        // A list that can't be read now may be whole: it stays as it is.
        if (unreadable)
            return;
        // Kept for a look, and a fresh list started: nothing in it could be acted on anyway.
        const QString aside = file() + QStringLiteral(".damaged");
        // QFile::rename doesn't overwrite an existing file, so an earlier set-aside list has to go
        // first. One damaged list is kept at most.
        QFile::remove(aside);
        if (!QFile::rename(file(), aside)) {
            LOG_WARN(QStringLiteral("Couldn't set the damaged list aside, so the staged name of the ended replace of ")
                     + NativePath::displayText(record.target) + QStringLiteral(" isn't remembered"));
            return;
        }
        entries = QList<Entry>();
    }
    // Dropping the same id first means that a record remembered twice has one entry, with the
    // later time.
    entries->removeIf([&](const Entry &each) { return each.record.id == record.id || isExpired(each, entry.ended); });
    entries->append(entry);
    if (entries->size() > entryBound) {
        LOG_WARN(QStringLiteral("Forgot the staged names of %1 replaces ended long ago: more are kept than the list holds")
                     .arg(entries->size() - entryBound));
        // Oldest first, so the surplus is at the front: 1,003 entries lose the first 3. The entry
        // just added is normally the newest and stays.
        std::stable_sort(entries->begin(), entries->end(), [](const Entry &a, const Entry &b) { return a.ended < b.ended; });
        entries->erase(entries->begin(), entries->begin() + (entries->size() - entryBound));
    }
    writeFile(*entries);
}

QList<StagedLeftovers::Entry> StagedLeftovers::entries()
{
    // No lock is needed to read: a write replaces the file in one step, so this sees the list from
    // before it or after it, never half of one.
    QString damage;
    std::optional<QList<Entry>> entries = readFile(&damage);
    if (!entries) {
        warnDamaged(damage);
        return {};
    }
    const qsizetype all = entries->size();
    entries->removeIf([](const Entry &entry) { return !isSound(entry); });
    if (entries->size() < all)
        LOG_WARN(QStringLiteral("Ignored %1 entries that don't prove themselves in ").arg(all - entries->size()) + file());
    return *entries;
}

void StagedLeftovers::forget(const QStringList &ids)
{
    const ChangeLock lock;
    if (!lock.problem().isEmpty()) {
        LOG_WARN(QStringLiteral("Couldn't update the list of staged names of ended replaces: ") + lock.problem());
        return;
    }
    QString damage;
    std::optional<QList<Entry>> entries = readFile(&damage);
    // Nothing is written over a list that couldn't be read; setting a damaged one aside is left to
    // remember.
    if (!entries)
        return;
    const QSet<QString> gone(ids.begin(), ids.end());
    const qint64 at = now();
    const qsizetype before = entries->size();
    entries->removeIf([&](const Entry &entry) {
        // Tested before the age, so an entry that was asked to go isn't logged as one whose server
        // was never reached.
        if (gone.contains(entry.record.id))
            return true;
        if (!isExpired(entry, at))
            return false;
        LOG_INFO(QStringLiteral("Stopped watching the staged name of a replace of ") + NativePath::displayText(entry.record.target)
                 + QStringLiteral(" ended long ago: its server wasn't reached since"));
        return true;
    });
    // Without a removal the file isn't rewritten. Unsound entries don't cause a write by
    // themselves, but go with the next one.
    if (entries->size() != before)
        writeFile(*entries);
}

bool StagedLeftovers::isOwned(const Entry &entry)
{
    // lstat looks at the name itself, so even a link that leads nowhere counts as a record file.
    // errno is read only when lstat has failed.
    struct stat info;
    // Anything but a certain "not there" counts as a record.
    if (::lstat(QFile::encodeName(ReplaceJournal::recordFile(entry.record.id)).constData(), &info) == 0 || errno != ENOENT)
        return true;
    const QList<Record> pending = ReplaceJournal::pending();
    return std::any_of(pending.begin(), pending.end(), [&](const Record &record) {
        return ReplaceJournal::hiddenNames(record).contains(entry.record.staged);
    });
}

bool StagedLeftovers::isSound(const Entry &entry)
{
    const Record &record = entry.record;
    // The staged name must be exactly the one its id gives, beside the target: for target /a/b and
    // id X, that is /a/ followed by the staging prefix and X. An entry naming some other path is
    // refused, so the list can't send the sweep to an unrelated file. An ended of 0, which a
    // missing time reads as, fails as well.
    return entry.ended > 0 && !record.connectionId.isEmpty() && record.aside.isEmpty() && record.keptFolder.isEmpty()
        && ReplaceJournal::isSound(record, record.id)
        && record.staged == PathText::child(PathText::parent(record.target), QLatin1String(StagedReplace::stagingPrefix) + record.id);
}

std::chrono::milliseconds StagedLeftovers::currentLateWindow()
{
    const qint64 set = lateWindowMs.load();
    // Only a negative value means unset; 0 is a real setting, a window of no length.
    return set < 0 ? lateWindow : std::chrono::milliseconds(set);
}

void StagedLeftovers::setLateWindowForTests(std::optional<std::chrono::milliseconds> window)
{
    // nullopt puts back the -1 that makes currentLateWindow answer lateWindow.
    lateWindowMs = window ? window->count() : -1;
}

QByteArray StagedLeftovers::toJson(const QList<Entry> &entries)
{
    QJsonArray array;
    for (const Entry &entry : entries) {
        QJsonObject object;
        object.insert(QStringLiteral("record"), ReplaceJournal::headerJson(entry.record));
        object.insert(QStringLiteral("ended"), entry.ended);
        array.append(object);
    }
    QJsonObject file;
    file.insert(QStringLiteral("format"), fileFormat);
    file.insert(QStringLiteral("entries"), array);
    return QJsonDocument(file).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QList<StagedLeftovers::Entry>> StagedLeftovers::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject file = document.object();
    if (file.value(QStringLiteral("format")).toInt() != fileFormat || !file.value(QStringLiteral("entries")).isArray())
        return std::nullopt;
    QList<Entry> entries;
    for (const QJsonValue &value : file.value(QStringLiteral("entries")).toArray()) {
        // An entry that isn't an object condemns the whole file, while a bad header or time spoils
        // just its own entry.
        if (!value.isObject())
            return std::nullopt;
        // The time is read as a double, which is exact for whole numbers up to 2^53, far beyond
        // present times in milliseconds.
        const QJsonObject object = value.toObject();
        // A header that doesn't read leaves an entry that proves nothing (isSound).
        entries.append({ReplaceJournal::fromHeaderJson(object.value(QStringLiteral("record")).toObject()).value_or(Record()),
                        qint64(object.value(QStringLiteral("ended")).toDouble())});
    }
    return entries;
}
