#include "services/remote/StagedReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/DetachedTask.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/ReleaseOnWorker.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/ReplaceSteps.h"

#include <QDate>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

using Record = ReplaceJournal::Record;


QString StagedReplace::versionOf(const RemoteFileItem &item)
{
    // A link or a shortcut is itself, whatever it leads to.
    const QString kind = item.isSymlink ? QStringLiteral("link") : item.isDirectory ? QStringLiteral("folder") : QStringLiteral("file");
    const QString mark = !item.version.isEmpty() ? QStringLiteral("version ") + item.version
        : item.modifiedDate                      ? QStringLiteral("modified ") + QString::number(*item.modifiedDate)
                                                 : QStringLiteral("undated");
    return kind + u' ' + QString::number(item.size) + u' ' + mark;
}

namespace {

// The parts of a version of an entry that has an inode (a file on a server
// listed by its shell tools, or on this computer): "file 12 version inode 7
// modified <time> changed <time>", perhaps with a mark at its end.
struct Fields
{
    QStringView head; // the kind and the size
    QStringView inode;
    QStringView modified;
    QStringView changed; // empty where the version gives no change time
    bool marked = false;
    bool valid = false;
};

Fields fieldsOf(QStringView version)
{
    Fields fields;
    // Marks are the parts in parentheses at its end: no time holds one.
    while (version.endsWith(u')')) {
        const qsizetype at = version.lastIndexOf(QLatin1String(" ("));
        if (at < 0)
            break;
        fields.marked = true;
        version = version.left(at);
    }
    const QLatin1String inodeTag(" version inode ");
    const QLatin1String modifiedTag(" modified ");
    const QLatin1String changedTag(" changed ");
    const qsizetype inodeAt = version.indexOf(inodeTag);
    if (inodeAt < 0)
        return fields;
    QStringView rest = version.mid(inodeAt + inodeTag.size());
    const qsizetype modifiedAt = rest.indexOf(modifiedTag);
    if (modifiedAt <= 0)
        return fields;
    fields.head = version.left(inodeAt);
    fields.inode = rest.left(modifiedAt);
    rest = rest.mid(modifiedAt + modifiedTag.size());
    const qsizetype changedAt = rest.indexOf(changedTag);
    if (changedAt >= 0) {
        fields.changed = rest.mid(changedAt + changedTag.size());
        rest = rest.left(changedAt);
    }
    fields.modified = rest;
    fields.valid = !fields.modified.isEmpty();
    return fields;
}

enum class Precision { minute, second, fine };

bool isZeros(QStringView digits)
{
    return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c == u'0'; });
}

// A modification time as one dialect printed it, by the fields it gives:
// "2019-12-12 12:51:07.123456789 +0000" (GNU's full time), "Dec 12
// 12:51:07 2019" (BSD's -T), "Dec 12 12:51" or "Dec 12 2019" (ls alone), all
// in the server's zone; or "1576155067.123456789" (seconds since the epoch,
// as this computer's own reads give it). -1 for a field it doesn't give.
struct Moment
{
    int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
    qint64 epoch = -1;
    QString fraction;
    Precision precision = Precision::minute;
    bool valid = false;
    // Seconds since the epoch, where the text tells the instant: seconds
    // since the epoch themselves, or a full time with its zone's offset.
    std::optional<qint64> instant;
};

// "+0100" as seconds east of Greenwich.
std::optional<qint64> offsetOf(QStringView zone)
{
    if (zone.size() != 5 || (zone.at(0) != u'+' && zone.at(0) != u'-')
        || !std::all_of(zone.begin() + 1, zone.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    const qint64 minutes = zone.mid(1, 2).toInt() * 60 + zone.mid(3, 2).toInt();
    return minutes * 60 * (zone.at(0) == u'-' ? -1 : 1);
}

Moment momentOf(QStringView text)
{
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
                                    QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
                                    QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    Moment moment;
    const auto number = [](QStringView digits, int &into) {
        bool ok = false;
        into = digits.toInt(&ok);
        return ok;
    };
    const auto clock = [&](QStringView text, bool withSeconds) {
        const QList<QStringView> parts = text.split(u':');
        if (parts.size() != (withSeconds ? 3 : 2))
            return false;
        QStringView seconds = withSeconds ? parts.at(2) : QStringView();
        if (const qsizetype dot = seconds.indexOf(u'.'); dot >= 0) {
            moment.fraction = seconds.mid(dot + 1).toString();
            seconds = seconds.left(dot);
        }
        return number(parts.at(0), moment.hour) && number(parts.at(1), moment.minute)
            && (!withSeconds || number(seconds, moment.second));
    };
    const QList<QStringView> pieces = text.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() == 1) {
        const QList<QStringView> parts = pieces.at(0).split(u'.');
        bool ok = false;
        moment.epoch = parts.at(0).toLongLong(&ok);
        moment.fraction = parts.size() > 1 ? parts.at(1).toString() : QString();
        moment.valid = ok && parts.size() <= 2;
        if (moment.valid)
            moment.instant = moment.epoch;
        moment.precision = moment.fraction.isEmpty() || isZeros(moment.fraction) ? Precision::second : Precision::fine;
        return moment;
    }
    if (pieces.size() == 3 && pieces.at(0).contains(u'-')) {
        const QList<QStringView> date = pieces.at(0).split(u'-');
        moment.valid = date.size() == 3 && number(date.at(0), moment.year) && number(date.at(1), moment.month)
            && number(date.at(2), moment.day) && clock(pieces.at(1), true);
        const QDate civil(moment.year, moment.month, moment.day);
        const std::optional<qint64> offset = offsetOf(pieces.at(2));
        if (moment.valid && civil.isValid() && offset)
            moment.instant = (civil.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + moment.hour * 3600
                + moment.minute * 60 + moment.second - *offset;
        moment.precision = moment.fraction.isEmpty() || isZeros(moment.fraction) ? Precision::second : Precision::fine;
        return moment;
    }
    if (pieces.size() < 3)
        return moment;
    moment.month = int(months.indexOf(pieces.at(0).toString())) + 1;
    if (moment.month == 0 || !number(pieces.at(1), moment.day))
        return moment;
    if (pieces.size() == 4) {
        moment.valid = clock(pieces.at(2), true) && number(pieces.at(3), moment.year);
        moment.precision = Precision::second;
    } else if (pieces.size() == 3) {
        moment.valid = pieces.at(2).contains(u':') ? clock(pieces.at(2), false) : number(pieces.at(2), moment.year);
    }
    return moment;
}

// Whether two times agree: as instants where both tell one, so that a
// server whose zone changed between two listings reads as the same; else
// in every field both give, a comparison across dialects being at the
// coarser one's precision.
bool agree(const Moment &a, const Moment &b)
{
    if (!a.valid || !b.valid)
        return false;
    if (a.instant && b.instant) {
        const auto nanoseconds = [](const QString &fraction) { return fraction.leftJustified(9, u'0', true); };
        return *a.instant == *b.instant
            && (a.precision != Precision::fine || b.precision != Precision::fine
                || nanoseconds(a.fraction) == nanoseconds(b.fraction));
    }
    if ((a.epoch >= 0) != (b.epoch >= 0))
        return false;
    const auto same = [](int x, int y) { return x < 0 || y < 0 || x == y; };
    if (a.epoch >= 0 && a.epoch != b.epoch)
        return false;
    if (!same(a.year, b.year) || !same(a.month, b.month) || !same(a.day, b.day) || !same(a.hour, b.hour)
        || !same(a.minute, b.minute) || !same(a.second, b.second))
        return false;
    return a.precision != Precision::fine || b.precision != Precision::fine || a.fraction == b.fraction;
}

// Whether two times printed without their zone (BSD's -T, an "ls" alone)
// may be one instant read in two zones: the server's zone changed between
// two listings. They are then apart by what a change of zone moves a time,
// a whole number of quarter hours up to the 26 hours between the furthest
// zones, or, given to the day alone, by a day or two. An "ls" leaves out the
// year of a recent time: such a time may have crossed into the next year
// or back.
bool mayBeAnotherZone(const Moment &a, const Moment &b)
{
    if (!a.valid || !b.valid || a.instant || b.instant || a.epoch >= 0 || b.epoch >= 0 || a.precision != b.precision
        || (a.year < 0) != (b.year < 0) || (a.hour < 0) != (b.hour < 0) || (a.second < 0) != (b.second < 0)
        || a.fraction != b.fraction)
        return false;
    const auto seconds = [](const Moment &m, int year) -> std::optional<qint64> {
        const QDate date(year, m.month, m.day);
        if (!date.isValid())
            return std::nullopt;
        return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + qint64(std::max(m.hour, 0)) * 3600
            + qint64(std::max(m.minute, 0)) * 60 + std::max(m.second, 0);
    };
    // Where the year is left out, a leap year, so that every date is one.
    const int yearA = a.year < 0 ? 2000 : a.year;
    const std::optional<qint64> from = seconds(a, yearA);
    std::optional<qint64> apart;
    const int years[] = {yearA - 1, yearA, yearA + 1};
    for (const int year : years) {
        const std::optional<qint64> to = seconds(b, b.year < 0 ? year : b.year);
        if (from && to && (!apart || std::abs(*to - *from) < *apart))
            apart = std::abs(*to - *from);
    }
    if (!apart || *apart == 0)
        return false;
    if (a.hour < 0)
        return *apart <= 2 * 86400;
    return *apart % 900 == 0 && *apart <= 26 * 3600;
}

// A change time, "1576155067.123456789" (seconds since the epoch), to the
// second where its fraction is missing or zero (a file system that keeps
// whole seconds).
struct Change
{
    QStringView seconds;
    QStringView fraction;
    bool valid = false;
    bool fine = false;
};

Change changeOf(QStringView text)
{
    Change change;
    if (text.isEmpty())
        return change;
    const qsizetype dot = text.indexOf(u'.');
    change.seconds = dot < 0 ? text : text.left(dot);
    change.fraction = dot < 0 ? QStringView() : text.mid(dot + 1);
    change.valid = !change.seconds.isEmpty();
    change.fine = !change.fraction.isEmpty() && !isZeros(change.fraction);
    return change;
}

// How finely a version tells a rewrite: by its change time where it has one
// (which no writer can set), else by its modification time.
StagedReplace::Doubt doubtOf(const Moment &modified, const Change &change)
{
    using StagedReplace::Doubt;
    if (change.valid && !change.fine)
        return Doubt::toTheSecond;
    if (modified.precision == Precision::minute)
        return Doubt::toTheMinute;
    if (modified.precision == Precision::second)
        return Doubt::toTheSecond;
    return change.valid ? Doubt::toTheSecond : Doubt::noChangeTime;
}

// A Drive file with neither revision nor checksum (a Google Doc): an edit
// moves nothing but its last change, which a client may set.
bool isUnsummed(QStringView version)
{
    return version.startsWith(QLatin1String("file ")) && version.contains(QLatin1String(" version id "))
        && !version.contains(QLatin1String(" revision ")) && !version.contains(QLatin1String(" md5 "));
}

// Where a version holds the part a rename of the item itself moves: a
// file's change time, the last change Drive notes of a file without
// content of its own. Always its last part, but for a mark.
QStringView withoutChange(QStringView version)
{
    const qsizetype at = version.lastIndexOf(QLatin1String(" changed "));
    return at < 0 ? version : version.left(at);
}

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

StagedReplace::Reading StagedReplace::compare(const QString &earlier, const QString &now)
{
    if (earlier.isEmpty() || now.isEmpty())
        return {Proof::changed};
    // Noted once the item was moved aside: read as the version it was then,
    // which never proves more than the one it stands for did.
    if (earlier.endsWith(setAsideVersionMark)) {
        const Reading reading = compare(earlier.chopped(setAsideVersionMark.size()), now);
        return reading.proof == Proof::same ? Reading{Proof::cantTell, Doubt::noChangeTime} : reading;
    }
    // An earlier release noted less of it (a Drive file's id alone).
    if (earlier != now && now.startsWith(earlier + u' '))
        return {Proof::cantTell, Doubt::notedTooLittle};
    const Fields was = fieldsOf(earlier);
    const Fields is = fieldsOf(now);
    if (!was.valid || !is.valid) {
        if (earlier.endsWith(changedBeforeReadingMark)) {
            // Proven by the answer's reading: the same wherever it reads the
            // same but for the volume's mark, which can't say more.
            const QStringView read = QStringView(earlier).chopped(changedBeforeReadingMark.size());
            for (const QLatin1String mark : {secondsVolumeMark, modifiedOnlyVolumeMark, changedBeforeReadingMark}) {
                if (now.size() == read.size() + mark.size() && now.startsWith(read) && now.endsWith(mark))
                    return {Proof::same};
            }
            return {Proof::changed};
        }
        if (earlier != now)
            return {Proof::changed};
        if (isUnsummed(earlier))
            return {Proof::cantTell, Doubt::noChecksum};
        if (earlier.endsWith(QLatin1String(" undated")))
            return {Proof::cantTell, Doubt::noChangeTime};
        if (earlier.endsWith(secondsVolumeMark))
            return {Proof::cantTell, Doubt::volumeToTheSecond};
        if (earlier.endsWith(modifiedOnlyVolumeMark))
            return {Proof::cantTell, Doubt::volumeModifiedOnly};
        if (earlier.endsWith(unkeptTimesVolumeMark))
            return {Proof::cantTell, Doubt::volumeTimesUnkept};
        return {Proof::same};
    }
    if (was.head != is.head || was.inode != is.inode)
        return {Proof::changed};
    const Moment wasModified = momentOf(was.modified);
    const Moment isModified = momentOf(is.modified);
    const Change wasChanged = changeOf(was.changed);
    const Change isChanged = changeOf(is.changed);
    // Printed without their zone, and apart as a change of the server's
    // zone puts them: where a change time tells, it decides; where none
    // does, a rewrite can't be told from the zone.
    const bool sameTime = agree(wasModified, isModified);
    const bool inAnotherZone = !sameTime && mayBeAnotherZone(wasModified, isModified);
    if (!sameTime && !inAnotherZone)
        return {Proof::changed};
    if (wasChanged.valid && isChanged.valid
        && (wasChanged.seconds != isChanged.seconds
            || (wasChanged.fine && isChanged.fine && wasChanged.fraction != isChanged.fraction)))
        return {Proof::changed};
    // Nothing tells them apart: they are the same only where a write would have.
    if (!was.marked && !is.marked && wasChanged.fine && isChanged.fine)
        return {Proof::same};
    // Listed in another dialect since (the server's tools changed between
    // two logins), or noted by an earlier release that took no change time.
    if (wasModified.precision != isModified.precision)
        return {Proof::cantTell, Doubt::precisionChanged};
    if (wasChanged.valid != isChanged.valid || wasChanged.fine != isChanged.fine)
        return {Proof::cantTell, wasChanged.valid ? Doubt::precisionChanged : Doubt::notedTooLittle};
    if (inAnotherZone && !wasChanged.valid)
        return {Proof::cantTell, Doubt::noZone};
    return {Proof::cantTell, doubtOf(wasModified, wasChanged)};
}

QString StagedReplace::doubtText(Doubt doubt, qsizetype count)
{
    const QString them = count == 1 ? QStringLiteral("it") : QStringLiteral("them");
    switch (doubt) {
    case Doubt::toTheMinute:
        return QStringLiteral("the server lists times only to the minute, and a rewrite of the same size within a minute lists the same");
    case Doubt::toTheSecond:
        return QStringLiteral("the server lists times only to the second, and a rewrite of the same size within a second lists the same");
    case Doubt::noChangeTime:
        return QStringLiteral("the server gives no change time of ") + them
            + QStringLiteral(", and a rewrite can put the modification time back");
    case Doubt::noChecksum:
        return QStringLiteral("the server keeps no checksum of ") + them + QStringLiteral(", so an edit may list the same");
    case Doubt::precisionChanged:
        return QStringLiteral("the server lists times at another precision than when the replace began");
    case Doubt::noZone:
        return QStringLiteral("the server lists times without their zone, and a change of its zone moves them as a rewrite would");
    case Doubt::volumeToTheSecond:
        return QStringLiteral("this volume keeps times only to the second, and a rewrite of the same size within a second reads the same");
    case Doubt::volumeModifiedOnly:
        return QStringLiteral("this volume keeps only modification times, and a rewrite of the same size within two "
                              "seconds reads the same");
    case Doubt::volumeTimesUnkept:
        return QStringLiteral("this volume keeps no change time that every write moves, and a rewrite of the same "
                              "size can read the same");
    case Doubt::setAside:
        return QStringLiteral("the replace was cut just after setting ") + them
            + QStringLiteral(" aside, which moved the change time, and a rewrite can put the modification time back");
    case Doubt::notedTooLittle:
    case Doubt::none:
        break;
    }
    return QStringLiteral("an earlier version of the program began the replace and noted too little of ") + them;
}

bool StagedReplace::readsAs(const RemoteFileItem &item, const QString &version)
{
    return compare(version, versionOf(item)).proof == Proof::same;
}

bool StagedReplace::isSameItem(const RemoteFileItem &item, const QString &version)
{
    if (version.isEmpty())
        return false;
    const QString now = versionOf(item);
    return compare(version, now).proof != Proof::changed || agreesButForChange(version, now);
}

bool StagedReplace::agreesButForChange(const QString &version, const QString &other)
{
    const Fields was = fieldsOf(version);
    const Fields is = fieldsOf(other);
    if (was.valid && is.valid) {
        const Moment wasModified = momentOf(was.modified);
        const Moment isModified = momentOf(is.modified);
        return was.head == is.head && was.inode == is.inode
            && (agree(wasModified, isModified) || mayBeAnotherZone(wasModified, isModified));
    }
    return withoutChange(version) == withoutChange(other);
}

QString StagedReplace::stagedUnprovenText(const Record &record, bool whole)
{
    return (whole ? QStringLiteral("The new version it had written under the hidden name “")
                  : QStringLiteral("What it had uploaded of the new version under the hidden name “"))
        + NativePath::displayText(PathText::lastComponent(record.staged))
        + QStringLiteral("” is left there: an earlier version of the program began the replace and noted too little of "
                         "it to tell what it wrote from what may have been written into it since. Show hidden files in “")
        + folderText(record) + QStringLiteral("” to look at it, and delete it if it isn’t needed.");
}

void StagedReplace::tellLeftAlone(const Record &record, const QString &where, bool sawNoChange, bool unchanged,
                                  bool cantTell)
{
    // Of this run only: the record ends with the settle, so no later run hears of it again.
    static QSet<QString> told;
    if (told.contains(record.id))
        return;
    told.insert(record.id);
    const QString item = itemText(record);
    const QString interrupted = QStringLiteral("A replace of “") + item + QStringLiteral("” in “") + folderText(record)
        + QStringLiteral("” was interrupted. ");
    if (sawNoChange && unchanged) {
        // Nothing of the item changed: all there is to tell is what was left beside it.
        LOG_WARN(QStringLiteral("A settle left the replace of ") + NativePath::displayText(record.target)
                 + QStringLiteral(" undone. ") + where);
        AlertRequest request{AlertRequest::Style::warning,
                             QStringLiteral("The Interrupted Replace of “") + item + QStringLiteral("” Didn’t Happen"),
                             QStringLiteral("A replace of “") + item + QStringLiteral("” in “") + folderText(record)
                                 + QStringLiteral("” was interrupted before its new version was put in place, so it "
                                                  "didn’t happen.\n\n")
                                 + where,
                             {QStringLiteral("OK")},
                             -1};
        startDetached(showAlert(std::move(request)), QStringLiteral("Telling of a replace that didn't happen"));
        return;
    }
    if (sawNoChange) {
        // Nobody is known to have changed anything: the server's listing can't prove it.
        LOG_WARN(QStringLiteral("A settle kept part of the replace of ") + NativePath::displayText(record.target)
                 + QStringLiteral(" that its server can't prove unchanged. ") + where);
        AlertRequest request{AlertRequest::Style::warning,
                             QStringLiteral("The Interrupted Replace of “") + item + QStringLiteral("” Kept Some Old Files"),
                             interrupted
                                 + QStringLiteral("It has now been finished, but the server can’t prove that some of "
                                                  "the files it would have deleted are unchanged since it began, so they "
                                                  "were kept.\n\n")
                                 + where,
                             {QStringLiteral("OK")},
                             -1};
        startDetached(showAlert(std::move(request)), QStringLiteral("Telling of a replace that kept what it couldn't prove"));
        return;
    }
    // Where all that was left can't be told from the new version, nobody is said to have written there.
    LOG_WARN(QStringLiteral("A settle left part of the replace of ") + NativePath::displayText(record.target)
             + (cantTell ? QStringLiteral(" alone: it can't be told from the new version. ")
                         : QStringLiteral(" alone: it was changed on its server by someone else. "))
             + where);
    // What was changed, and when, is for where to say: it may be only the
    // hidden copy beside the item, and a change may have come before the
    // interruption as well as after it.
    AlertRequest request{AlertRequest::Style::warning,
                         QStringLiteral("The Interrupted Replace of “") + item
                             + (cantTell ? QStringLiteral("” Couldn’t Check Some Files")
                                         : QStringLiteral("” Met Changes Made Elsewhere")),
                         interrupted
                             + (cantTell ? QStringLiteral("Part of what it was working on can’t be told from the new "
                                                          "version, so it was left as it is.\n\n")
                                         : QStringLiteral("Part of what it was working on was changed on the "
                                                          "server from another window, connection or program, and was "
                                                          "left as it is.\n\n"))
                             + where,
                         {QStringLiteral("OK")},
                         -1};
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of a replace left alone"));
}

bool StagedReplace::isPartialUpload(const Record &record)
{
    return record.method == ReplaceJournal::Method::beside && record.aside.isEmpty();
}

QString StagedReplace::itemText(const Record &record)
{
    return NativePath::displayText(PathText::lastComponent(record.target));
}

QString StagedReplace::folderText(const Record &record)
{
    return NativePath::displayText(PathText::parent(record.target));
}

QString StagedReplace::earlierText(const Record &record)
{
    return (isPartialUpload(record) ? QStringLiteral("an earlier upload of “") : QStringLiteral("an earlier replace of “"))
        + itemText(record) + QStringLiteral("” in “") + folderText(record) + QStringLiteral("”");
}

QString StagedReplace::unwrittenText(const ReplaceJournal::WriteError &error, const QString &subject)
{
    return subject + QStringLiteral(" couldn’t be written in “") + ReplaceJournal::folder() + QStringLiteral("” (")
        + error.detail() + QStringLiteral(")");
}

QString StagedReplace::sentence(QString cause)
{
    if (!cause.isEmpty() && !cause.endsWith(u'.'))
        cause += u'.';
    return cause;
}

bool StagedReplace::isLostConnection()
{
    try {
        throw;
    } catch (const AppError &error) {
        return error.kind() == ErrorKind::disconnected;
    } catch (...) {
        return false;
    }
}

QString StagedReplace::whenSettledText(bool lostConnection, bool sessionEnded)
{
    if (sessionEnded)
        return QStringLiteral("the next time the connection is opened.");
    return lostConnection ? QStringLiteral("as soon as the connection is back.")
                          : QStringLiteral("once that no longer stands in the way; the program tries again each time it "
                                           "connects.");
}

QCoro::Task<ReplaceJournal::Owner> StagedReplace::begin(Record record)
{
    // Handed over outside the future: a future's result may outlive the
    // wait for it, and with it a copy of the lock the replace lets go of.
    const auto owned = std::make_shared<std::pair<ReplaceJournal::Owner, std::exception_ptr>>();
    QFuture<void> owning = QtConcurrent::run([record, owned] {
        try {
            owned->first = ReplaceJournal::own(record.id);
            ReplaceJournal::save(record);
        } catch (...) {
            if (owned->first)
                ReplaceJournal::finish(std::exchange(owned->first, nullptr));
            owned->second = std::current_exception();
        }
    });
    co_await owning;
    if (owned->second)
        std::rethrow_exception(owned->second);
    co_return std::exchange(owned->first, nullptr);
}

QFuture<std::exception_ptr> StagedReplace::saveOnWorker(Record record)
{
    return QtConcurrent::run([record = std::move(record)] {
        try {
            ReplaceJournal::save(record);
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
}

QCoro::Task<> StagedReplace::save(Record record)
{
    QFuture<std::exception_ptr> saving = saveOnWorker(std::move(record));
    const std::exception_ptr failure = co_await saving;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> StagedReplace::finish(ReplaceJournal::Owner owner)
{
    QFuture<void> finishing = QtConcurrent::run([owner] { ReplaceJournal::finish(owner); });
    co_await finishing;
}

QCoro::Task<> StagedReplace::settle(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner,
                                    std::shared_ptr<std::optional<QString>> leftAlone,
                                    std::shared_ptr<bool> sawNoChange)
{
    // A coroutine's own copy goes when its frame does, after those who
    // awaited it ended: this one may be the record's last.
    const ReleasedOnWorker released(record);
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    ReplaceSteps::Settled settled;
    std::exception_ptr refused;
    if (record.method == ReplaceJournal::Method::beside) {
        settled = co_await ReplaceSteps::settleBeside(backend, record, stop);
    } else {
        try {
            settled = co_await ReplaceSteps::settleInPlace(backend, record, stop);
        } catch (const ReplaceSteps::CopyRefused &) {
            refused = std::current_exception();
        }
    }
    if (refused) {
        co_await finish(owner);
        std::rethrow_exception(refused);
    }
    const std::optional<QString> &where = settled.leftAlone;
    if (sawNoChange)
        *sawNoChange = where && settled.sawNoChange;
    if (where && leftAlone)
        *leftAlone = where;
    else if (where)
        tellLeftAlone(record, *where, settled.sawNoChange, settled.unchanged, settled.cantTell);
    // A staged copy this settle kept is the user's now: no sweep may take it.
    if (settled.stagedGone)
        co_await ReplaceRecovery::rememberStaged(backend, record);
    co_await finish(owner);
    LOG_INFO(QStringLiteral("Settled the record of ") + NativePath::displayText(record.target));
}
