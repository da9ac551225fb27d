#include "services/sftp/SFTPListing.h"

#include "platform/Collation.h"
#include "platform/NativePath.h"
#include "platform/ParallelParts.h"
#include "services/remote/StagedReplace.h"
#include "services/sftp/SFTPTools.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <vector>


namespace {

// Decimal digits alone; an empty text holds none.
bool isDecimal(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isBlankButNotNewline(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedBlanks(QStringView line, bool trimEnd)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isBlankButNotNewline(line.at(start)))
        ++start;
    while (trimEnd && end > start && isBlankButNotNewline(line.at(end - 1)))
        --end;
    return line.sliced(start, end - start);
}

std::optional<int> monthNumber(const QString &abbreviation)
{
    static const QStringList months = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                       QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                       QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                       QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const qsizetype index = months.indexOf(abbreviation);
    if (index < 0)
        return std::nullopt;
    return int(index) + 1;
}

std::optional<int> number(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high || text.startsWith(u'+') || text.startsWith(u'-'))
        return std::nullopt;
    return value;
}

bool isDeviceEntry(const QList<QStringView> &pieces)
{
    const QChar type = pieces.at(0).isEmpty() ? QChar() : pieces.at(0).at(0);
    return (type == u'c' || type == u'b') && pieces.at(4).endsWith(u',') && pieces.size() >= 10;
}

} // namespace

namespace {

// The bytes an "ls -b" name stands for.
QByteArray unescapedBytes(QStringView escaped)
{
    QByteArray bytes;
    const QByteArray input = escaped.toUtf8();
    for (qsizetype i = 0; i < input.size(); ++i) {
        const char c = input.at(i);
        if (c != '\\' || i + 1 == input.size()) {
            bytes.append(c);
            continue;
        }
        const char next = input.at(++i);
        if (next >= '0' && next <= '7') {
            int value = 0;
            int digits = 0;
            while (digits < 3 && i < input.size() && input.at(i) >= '0' && input.at(i) <= '7') {
                value = value * 8 + (input.at(i) - '0');
                ++i;
                ++digits;
            }
            --i;
            bytes.append(char(value));
            continue;
        }
        switch (next) {
        case 'n': bytes.append('\n'); break;
        case 't': bytes.append('\t'); break;
        case 'r': bytes.append('\r'); break;
        case 'a': bytes.append('\a'); break;
        case 'b': bytes.append('\b'); break;
        case 'f': bytes.append('\f'); break;
        case 'v': bytes.append('\v'); break;
        default: bytes.append(next); break; // "\ ", "\\" and any other escaped character stand for themselves
        }
    }
    return bytes;
}

// Where the name of a link ends in "NAME -> TARGET": at the " -> " after
// which the target is as long as the link's size, which is its target's
// length in bytes. A BSD "ls -b" leaves blanks bare, so an arrow may be in
// either; GNU's escapes them, and the first bare arrow is the one. Where
// no arrow gives that length (a server whose links list another size),
// the first.
qsizetype linkArrow(const QString &name, bool escaped, std::optional<qint64> targetBytes)
{
    const QString arrow = QStringLiteral(" -> ");
    qsizetype first = -1;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = name.indexOf(arrow, from);
        if (at < 0)
            return first;
        from = at + 1;
        qsizetype backslashes = 0;
        for (qsizetype i = at - 1; escaped && i >= 0 && name.at(i) == u'\\'; --i)
            ++backslashes;
        if (backslashes % 2 != 0)
            continue;
        if (first < 0)
            first = at;
        if (!targetBytes)
            return first;
        const QStringView target = QStringView(name).mid(at + arrow.size());
        const qint64 length = escaped ? unescapedBytes(target).size() : NativePath::encode(target).size();
        if (length == *targetBytes)
            return at;
        // Each later arrow leaves a shorter target.
        if (length < *targetBytes)
            return first;
    }
}

} // namespace

QString SFTPListing::unescapeName(const QString &escaped)
{
    // Names are bytes: one that is not valid UTF-8 keeps them, and never
    // reads as its look-alike holding U+FFFD.
    return NativePath::decode(unescapedBytes(escaped));
}

namespace {

// The zone and the year dates without one are given. Asking the system for
// its zone reads a file, so a listing asks once, not once per line; and the
// entries of a folder share few dates, so each date text is turned into a
// time once.
struct DateContext
{
    QTimeZone zone = QTimeZone::systemTimeZone();
    int year = QDateTime::currentDateTime().toTimeZone(zone).date().year();
    QHash<QString, std::optional<qint64>> known;
};

// "2026-12-15 08:23:08.123456789 +0100", as "ls --time-style=full-iso"
// prints a time in the server's zone, its offset given.
std::optional<qint64> fullTimeOf(const QStringList &pieces)
{
    const QStringList date = pieces.at(0).split(u'-');
    const QStringList clock = pieces.at(1).split(u':');
    const QString &zone = pieces.at(2);
    if (date.size() != 3 || clock.size() != 3 || zone.size() != 5 || (zone.at(0) != u'+' && zone.at(0) != u'-'))
        return std::nullopt;
    const std::optional<int> year = number(date.at(0), 1, 9999);
    const std::optional<int> month = number(date.at(1), 1, 12);
    const std::optional<int> day = number(date.at(2), 1, 31);
    const std::optional<int> hour = number(clock.at(0), 0, 23);
    const std::optional<int> minute = number(clock.at(1), 0, 59);
    const QString seconds = clock.at(2).section(u'.', 0, 0);
    const QString fraction = clock.at(2).section(u'.', 1);
    const std::optional<int> second = number(seconds, 0, 60);
    const std::optional<int> zoneHours = number(zone.mid(1, 2), 0, 23);
    const std::optional<int> zoneMinutes = number(zone.mid(3, 2), 0, 59);
    bool fractionOk = true;
    const int millis = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt(&fractionOk);
    if (!year || !month || !day || !hour || !minute || !second || !zoneHours || !zoneMinutes || !fractionOk)
        return std::nullopt;
    const QDate civil(*year, *month, *day);
    if (!civil.isValid())
        return std::nullopt;
    const qint64 offset = (qint64(*zoneHours) * 60 + *zoneMinutes) * 60 * (zone.at(0) == u'-' ? -1 : 1);
    const qint64 local = (civil.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + qint64(*hour) * 3600
        + qint64(*minute) * 60 + *second;
    return (local - offset) * 1000 + millis;
}

// The same as seconds since the epoch with its fraction as given, nine
// digits: "1576135867.123456789".
std::optional<QString> fullEpochOf(const QStringList &pieces)
{
    const std::optional<qint64> millis = fullTimeOf(pieces);
    if (!millis || pieces.at(1).count(u'.') > 1)
        return std::nullopt;
    const QString fraction = pieces.at(1).section(u'.', 1);
    if (fraction.size() > 9 || !std::all_of(fraction.cbegin(), fraction.cend(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    const qint64 seconds = (*millis - (*millis % 1000 + 1000) % 1000) / 1000;
    return QString::number(seconds) + (fraction.isEmpty() ? QString() : u'.' + fraction.leftJustified(9, u'0'));
}

// "Dec 12 12:51:07 2019", as a BSD "ls -T" prints a time in the server's
// zone, which it leaves out: taken as the system's, as a short date is.
std::optional<qint64> secondsTimeOf(const QStringList &pieces, const DateContext &context)
{
    const std::optional<int> month = monthNumber(pieces.at(0));
    const std::optional<int> day = number(pieces.at(1), 1, 31);
    const QStringList clock = pieces.at(2).split(u':');
    const std::optional<int> year = number(pieces.at(3), 1, 9999);
    if (!month || !day || !year || clock.size() != 3)
        return std::nullopt;
    const std::optional<int> hour = number(clock.at(0), 0, 23);
    const std::optional<int> minute = number(clock.at(1), 0, 59);
    const std::optional<int> second = number(clock.at(2), 0, 60);
    const QDate date(*year, *month, *day);
    if (!hour || !minute || !second || !date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(*hour, *minute, std::min(*second, 59)), context.zone).toMSecsSinceEpoch();
}

std::optional<qint64> timeOf(const QString &text, const DateContext &context)
{
    const QStringList pieces = text.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() == 4)
        return secondsTimeOf(pieces, context);
    if (pieces.size() != 3)
        return std::nullopt;
    if (pieces.at(0).contains(u'-'))
        return fullTimeOf(pieces);
    const std::optional<int> month = monthNumber(pieces.at(0));
    const std::optional<int> day = number(pieces.at(1), 1, 31);
    if (!month || !day)
        return std::nullopt;
    const QString &last = pieces.at(2);
    if (last.contains(u':')) {
        const QStringList clock = last.split(u':');
        if (clock.size() != 2)
            return std::nullopt;
        const std::optional<int> hour = number(clock.at(0), 0, 23);
        const std::optional<int> minute = number(clock.at(1), 0, 59);
        if (!hour || !minute || clock.at(1).size() != 2)
            return std::nullopt;
        // "ls" leaves the year out of recent entries: they are given this year.
        const QDate date(context.year, *month, *day);
        if (!date.isValid())
            return std::nullopt;
        return QDateTime(date, QTime(*hour, *minute), context.zone).toMSecsSinceEpoch();
    }
    const std::optional<int> year = number(last, 1, 9999);
    const QDate date(year.value_or(0), *month, *day);
    if (!year || !date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), context.zone).toMSecsSinceEpoch();
}

std::optional<qint64> dateIn(const QString &text, DateContext &context)
{
    const auto found = context.known.constFind(text);
    if (found != context.known.cend())
        return *found;
    const std::optional<qint64> time = timeOf(text, context);
    context.known.insert(text, time);
    return time;
}

std::optional<RemoteFileItem> lineItem(QStringView line, const QString &folderPath, bool showHidden,
                                       SFTPListing::Names names, DateContext &context, QString *linkTarget = nullptr)
{
    const bool escaped = names == SFTPListing::Names::escaped;
    // An escaped name never ends in a bare blank ("\ " at most), so only the
    // start is trimmed there; trimming the end would cut that escape in half.
    const QStringView trimmed = trimmedBlanks(line, !escaped);
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("total")))
        return std::nullopt;
    // Views into the line: a listing of many entries makes no string per column.
    QList<QStringView> pieces = trimmed.split(u' ', Qt::SkipEmptyParts);
    // "ls -i" puts the inode first; the mode never starts with a digit.
    QStringView inode;
    if (!pieces.isEmpty() && !pieces.first().isEmpty() && pieces.first().first().isDigit())
        inode = pieces.takeFirst();
    if (pieces.size() < 9)
        return std::nullopt;

    // A device shows "major, minor" where the size stands: one column more.
    const bool device = isDeviceEntry(pieces);
    const int dateColumn = device ? 6 : 5;
    // BSD's "ls -T" writes "Dec 12 12:51:07 2019": a clock with seconds, then the year.
    const bool withSeconds = pieces.size() > dateColumn + 4 && pieces.at(dateColumn + 2).count(u':') == 2
        && pieces.at(dateColumn + 3).size() == 4 && !pieces.at(dateColumn).contains(u'-');
    const int datePieces = withSeconds ? 4 : 3;
    const QStringView lastDatePiece = pieces.at(dateColumn + datePieces - 1);
    qsizetype position = (lastDatePiece.data() - trimmed.data()) + lastDatePiece.size();
    // "ls" writes one blank before the name. An escaped name has no bare
    // blank of its own at its start with GNU's "ls", but may with BSD's, so
    // only that one blank goes.
    if (escaped && position < trimmed.size() && trimmed.at(position) == u' ')
        ++position;
    while (!escaped && position < trimmed.size() && trimmed.at(position).isSpace())
        ++position;
    if (position >= trimmed.size())
        return std::nullopt;
    QString name = trimmed.sliced(position).toString();
    const QStringView permissions = pieces.at(0);
    if (permissions.startsWith(u'l')) {
        bool sizeOk = false;
        const qint64 size = pieces.at(4).toLongLong(&sizeOk);
        const qsizetype arrow = linkArrow(name, escaped, sizeOk ? std::optional<qint64>(size) : std::nullopt);
        if (arrow >= 0) {
            if (linkTarget) {
                const QString target = name.mid(arrow + 4);
                *linkTarget = escaped ? SFTPListing::unescapeName(target) : target;
            }
            name.truncate(arrow);
        }
    }
    if (escaped)
        name = SFTPListing::unescapeName(name);
    if (name.startsWith(u'.') && !showHidden)
        return std::nullopt;

    RemoteFileItem item;
    item.name = name;
    item.path = folderPath == QLatin1String("/") ? QLatin1String("/") + name : folderPath + u'/' + name;
    item.id = item.path;
    item.isDirectory = permissions.startsWith(u'd');
    item.isSymlink = permissions.startsWith(u'l');
    item.isHidden = name.startsWith(u'.');
    bool sizeOk = false;
    item.size = device ? 0 : pieces.at(4).toLongLong(&sizeOk);
    if (!sizeOk)
        item.size = 0;
    item.permissions = permissions.toString();
    item.owner = pieces.at(2).toString();
    item.group = pieces.at(3).toString();
    QString dateText;
    dateText.reserve(24);
    for (int piece = 0; piece < datePieces; ++piece) {
        if (piece)
            dateText.append(u' ');
        dateText.append(pieces.at(dateColumn + piece));
    }
    // A full time is the entry's own: no other line shares it, so it isn't kept for them.
    const bool fullTime = dateText.contains(u'-');
    item.modifiedDate = fullTime || withSeconds ? timeOf(dateText, context) : dateIn(dateText, context);
    // What tells this entry from another of the name: its inode, and its time
    // as finely as "ls" gives it. A time to the minute, which a rewrite within
    // the minute would share, is marked so that it never counts as the same.
    if (!inode.isEmpty())
        item.version = QStringLiteral("inode ") + inode.toString() + QStringLiteral(" modified ") + dateText
            + (fullTime || withSeconds ? QLatin1String() : StagedReplace::coarseVersionMark);
    return item;
}

} // namespace

namespace {

// A change time given as seconds since the epoch, perhaps with a fraction,
// as versions note it.
std::optional<QString> epochChangeText(QByteArrayView time)
{
    const qsizetype dot = time.indexOf('.');
    const QByteArrayView whole = dot < 0 ? time : time.first(dot);
    const QByteArrayView fraction = dot < 0 ? QByteArrayView() : time.sliced(dot + 1);
    if (!isDecimal(whole) || (dot >= 0 && !isDecimal(fraction)))
        return std::nullopt;
    QString text = QString::fromLatin1(whole);
    if (dot < 0)
        return text;
    // GNU's find writes ten digits, the last always 0: nine are nanoseconds.
    text.reserve(text.size() + 10);
    text.append(u'.').append(QLatin1String(fraction.first(std::min<qsizetype>(fraction.size(), 9))));
    return text.leftJustified(whole.size() + 10, u'0');
}

}

std::optional<QString> SFTPListing::changeTimeText(QStringView time)
{
    const QStringList pieces = time.toString().split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() == 3)
        return fullEpochOf(pieces);
    if (pieces.size() != 1)
        return std::nullopt;
    return epochChangeText(pieces.at(0).toLatin1());
}

void SFTPListing::addChangeTimes(QList<RemoteFileItem> &items, QStringView answer)
{
    QHash<QString, QString> times;
    QSet<QString> twice;
    for (const QStringView line : answer.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype blank = line.indexOf(u' ');
        if (blank <= 0)
            continue;
        const QString inode = line.left(blank).toString();
        const std::optional<QString> time = changeTimeText(line.mid(blank + 1));
        if (!time || !std::all_of(inode.cbegin(), inode.cend(), [](QChar c) { return c.isDigit(); }))
            continue;
        const auto known = times.constFind(inode);
        if (known != times.cend() && *known != *time)
            twice.insert(inode);
        times.insert(inode, *time);
    }
    const QLatin1String inodeTag("inode ");
    for (RemoteFileItem &item : items) {
        if (!item.version.startsWith(inodeTag))
            continue;
        const QString inode = item.version.mid(inodeTag.size()).section(u' ', 0, 0);
        const auto time = times.constFind(inode);
        if (time == times.cend() || twice.contains(inode))
            continue;
        // Before a mark, which ends a version.
        const qsizetype mark = item.version.endsWith(u')') ? item.version.lastIndexOf(QLatin1String(" (")) : -1;
        item.version.insert(mark < 0 ? item.version.size() : mark, QStringLiteral(" changed ") + *time);
    }
}

QList<RemoteFileItem> SFTPListing::parseTimedListing(const QByteArray &output, const QString &folderPath, bool showHidden)
{
    // "ls -l" starts each line with an inode or "total": the marker's line is none of its.
    const QByteArray marker = '\n' + QByteArray(SFTPTools::changeTimesMarker) + '\n';
    const qsizetype at = output.indexOf(marker);
    QList<RemoteFileItem> items = parseListing(QString::fromUtf8(at < 0 ? output : output.left(at + 1)), folderPath,
                                               showHidden, Names::escaped);
    if (at >= 0)
        addChangeTimes(items, QString::fromUtf8(output.mid(at + marker.size())));
    return items;
}

std::optional<qint64> SFTPListing::parseListingDate(const QString &text)
{
    return timeOf(text, DateContext());
}

std::optional<RemoteFileItem> SFTPListing::parseListingLine(const QString &line, const QString &folderPath,
                                                            bool showHidden, Names names, QString *linkTarget)
{
    DateContext context;
    return lineItem(line, folderPath, showHidden, names, context, linkTarget);
}

namespace {
// Folders first, then by name as the file browser orders names; each item
// moves once, into its place.
QList<RemoteFileItem> inListingOrder(const std::vector<RemoteFileItem *> &all);
}

QList<RemoteFileItem> SFTPListing::parseListing(const QString &output, const QString &folderPath, bool showHidden,
                                                Names names)
{
    const auto isNewline = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    // A large listing is read in parts of whole lines, side by side.
    const int partCount = ParallelParts::partCount(output.size(), 256 * 1024);
    std::vector<qsizetype> partStart(std::size_t(partCount) + 1, output.size());
    partStart[0] = 0;
    for (int part = 1; part < partCount; ++part) {
        qsizetype at = std::max(partStart[std::size_t(part) - 1], output.size() * part / partCount);
        while (at < output.size() && !isNewline(output.at(at)))
            ++at;
        partStart[std::size_t(part)] = std::min(at + 1, output.size());
    }
    std::vector<QList<RemoteFileItem>> parts(static_cast<std::size_t>(partCount));
    ParallelParts::run(partCount, [&](int part) {
        const qsizetype end = partStart[std::size_t(part) + 1];
        QList<RemoteFileItem> &items = parts[std::size_t(part)];
        qsizetype start = partStart[std::size_t(part)];
        items.reserve(QStringView(output).mid(start, end - start).count(u'\n') + 1);
        DateContext context;
        for (qsizetype i = start; i <= end; ++i) {
            if (i < end && !isNewline(output.at(i)))
                continue;
            std::optional<RemoteFileItem> item =
                lineItem(QStringView(output).sliced(start, i - start), folderPath, showHidden, names, context);
            if (item && item->name != QLatin1String(".") && item->name != QLatin1String(".."))
                items.append(std::move(*item));
            start = i + 1;
        }
    });
    // The items stay where their part put them until they move once, into
    // their place in the order.
    std::vector<RemoteFileItem *> all;
    for (QList<RemoteFileItem> &part : parts) {
        for (RemoteFileItem &item : part)
            all.push_back(&item);
    }
    return inListingOrder(all);
}

namespace {

QList<RemoteFileItem> inListingOrder(const std::vector<RemoteFileItem *> &all)
{
    // Links known to lead to folders go among them, as markFolderLinks puts them.
    // One sort key per name: comparing names pairwise costs far more than the
    // parse on a large folder.
    const Collation::Ranking ranking = Collation::rank(
        int(all.size()), [&all](int i) { return QStringView(all[std::size_t(i)]->name); },
        Collation::NameOrder::standard,
        [&all](int i) { return all[std::size_t(i)]->isDirectory || all[std::size_t(i)]->linksToFolder ? 0 : 1; });
    QList<RemoteFileItem> sorted;
    sorted.reserve(qsizetype(all.size()));
    for (const int position : ranking.order)
        sorted.append(std::move(*all[std::size_t(position)]));
    return sorted;
}

QList<RemoteFileItem> inListingOrder(std::vector<RemoteFileItem> &items)
{
    std::vector<RemoteFileItem *> all;
    all.reserve(items.size());
    for (RemoteFileItem &item : items)
        all.push_back(&item);
    return inListingOrder(all);
}

// One entry of a stat listing: the attributes before its "./", its name after.
std::optional<RemoteFileItem> statItem(QByteArrayView attributes, QByteArrayView name, const QString &folderPath)
{
    // "%i %A %s %u %g %U %G %y %z": inode, mode, size, the owner's and the
    // group's numbers and names, and two full times in three pieces each,
    // the modification's and the change's.
    const QList<QByteArray> pieces = attributes.toByteArray().split(' ');
    if (pieces.size() < 14 || !pieces.last().isEmpty() || name.isEmpty())
        return std::nullopt;
    const QString inode = QString::fromLatin1(pieces.at(0));
    const QString permissions = QString::fromLatin1(pieces.at(1));
    bool sizeOk = false;
    const qint64 size = pieces.at(2).toLongLong(&sizeOk);
    const qsizetype count = pieces.size() - 1; // the last piece is what came before "./"
    const QString dateText = QString::fromLatin1(pieces.mid(count - 6, 3).join(' '));
    const std::optional<qint64> modified = fullTimeOf(dateText.split(u' '));
    const std::optional<QString> changed = fullEpochOf(QString::fromLatin1(pieces.mid(count - 3, 3).join(' ')).split(u' '));
    if (inode.isEmpty() || !inode.at(0).isDigit() || permissions.size() < 10 || !sizeOk || !modified || !changed)
        return std::nullopt;
    RemoteFileItem item;
    item.name = NativePath::decode(name);
    if (item.name.isEmpty() || item.name.contains(u'/') || item.name == QLatin1String(".") || item.name == QLatin1String(".."))
        return std::nullopt;
    item.path = folderPath == QLatin1String("/") ? QLatin1String("/") + item.name : folderPath + u'/' + item.name;
    item.id = item.path;
    item.isDirectory = permissions.startsWith(u'd');
    item.isSymlink = permissions.startsWith(u'l');
    item.isHidden = item.name.startsWith(u'.');
    const QChar type = permissions.at(0);
    item.size = type == u'c' || type == u'b' ? 0 : size;
    item.permissions = permissions;
    // stat's word for an id without a name: the number says more.
    const QByteArray unnamed = "UNKNOWN";
    const QByteArray owner = pieces.at(5);
    const QByteArray group = pieces.mid(6, count - 12).join(' ');
    item.owner = QString::fromUtf8(owner == unnamed ? pieces.at(3) : owner);
    item.group = QString::fromUtf8(group == unnamed ? pieces.at(4) : group);
    item.modifiedDate = modified;
    item.version =
        QStringLiteral("inode ") + inode + QStringLiteral(" modified ") + dateText + QStringLiteral(" changed ") + *changed;
    return item;
}

} // namespace

QList<RemoteFileItem> SFTPListing::parseStatListing(const QByteArray &output, const QString &folderPath, bool showHidden,
                                                    bool *malformed)
{
    // Every entry is "attributes ./name\n", and only the "./" holds a "/":
    // an entry's name runs to the last line break before the next "/", a
    // line break in the name included.
    std::vector<RemoteFileItem> items;
    bool broken = false;
    qsizetype at = 0;
    while (at < output.size()) {
        const qsizetype slash = output.indexOf('/', at);
        if (slash < 0) {
            broken = broken || !output.sliced(at).trimmed().isEmpty();
            break;
        }
        const qsizetype next = output.indexOf('/', slash + 1);
        const qsizetype end = next < 0 ? output.size() - (output.endsWith('\n') ? 1 : 0) : output.lastIndexOf('\n', next);
        const QByteArrayView attributes = QByteArrayView(output).sliced(at, slash - at);
        if (end <= slash || !attributes.endsWith(" .")) {
            broken = true;
            break;
        }
        const QByteArrayView name = QByteArrayView(output).sliced(slash + 1, end - slash - 1);
        const std::optional<RemoteFileItem> item = statItem(attributes.chopped(1), name, folderPath);
        if (!item) {
            broken = true;
            break;
        }
        if (showHidden || !item->isHidden)
            items.push_back(*item);
        at = end + 1;
    }
    if (malformed)
        *malformed = broken;
    return inListingOrder(items);
}

namespace {

// A time find -printf gave as %T@ ("1576155067.1234567890", seconds since
// the epoch) with its zone's offset as %Tz gives it ("+0100"): in
// milliseconds, and as GNU's "ls --time-style=full-iso" prints it, so that
// a version noted from either reads alike. find writes the whole seconds
// with their sign and then the nanoseconds that follow them: a quarter of a
// second before the epoch is "-1.7500000000", a second less three quarters.
struct FoundTime
{
    qint64 millis = 0;
    QString text;
};

std::optional<FoundTime> foundTime(QByteArrayView epoch, QByteArrayView zone)
{
    const bool negative = epoch.startsWith('-');
    if (negative)
        epoch = epoch.sliced(1);
    const qsizetype dot = epoch.indexOf('.');
    const QByteArrayView whole = dot < 0 ? epoch : epoch.first(dot);
    const QByteArrayView fraction = dot < 0 ? QByteArrayView() : epoch.sliced(dot + 1);
    if (whole.isEmpty() || whole.size() > 12 || !isDecimal(whole) || (!fraction.isEmpty() && !isDecimal(fraction))
        || zone.size() != 5 || (zone.at(0) != '+' && zone.at(0) != '-') || !isDecimal(zone.sliced(1)))
        return std::nullopt;
    const qint64 seconds = whole.toByteArray().toLongLong() * (negative ? -1 : 1);
    const qint64 nanos = (fraction.toByteArray() + QByteArray(9, '0')).left(9).toLongLong();
    const int zoneMinutes = (zone.at(1) - '0') * 600 + (zone.at(2) - '0') * 60 + (zone.at(3) - '0') * 10 + (zone.at(4) - '0');
    const qint64 local = seconds + qint64(zoneMinutes) * 60 * (zone.at(0) == '-' ? -1 : 1);
    const qint64 days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    const qint64 clock = local - days * 86400;
    const QDate date = QDate(1970, 1, 1).addDays(days);
    if (!date.isValid())
        return std::nullopt;
    FoundTime time;
    time.millis = seconds * 1000 + nanos / 1'000'000;
    int year = 0, month = 0, day = 0;
    date.getDate(&year, &month, &day);
    if (year >= 0 && year <= 9999) {
        // "2019-12-12 12:51:07.123456789 +0100", written in place: a listing writes one an entry.
        time.text = QString(35, Qt::Uninitialized);
        QChar *out = time.text.data();
        const auto put = [&out](qint64 value, int width, char after) {
            for (int i = width - 1; i >= 0; --i, value /= 10)
                out[i] = QLatin1Char(char('0' + value % 10));
            out += width;
            if (after)
                *out++ = QLatin1Char(after);
        };
        put(year, 4, '-');
        put(month, 2, '-');
        put(day, 2, ' ');
        put(clock / 3600, 2, ':');
        put(clock / 60 % 60, 2, ':');
        put(clock % 60, 2, '.');
        put(nanos, 9, ' ');
        for (const char c : zone)
            *out++ = QLatin1Char(c);
        return time;
    }
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09lld %.5s", date.year(), date.month(),
                                     date.day(), int(clock / 3600), int(clock / 60 % 60), int(clock % 60),
                                     static_cast<long long>(nanos), zone.data());
    if (length <= 0 || length >= int(sizeof text))
        return std::nullopt;
    time.text = QString::fromLatin1(text, length);
    return time;
}

// One entry of a found listing: "%i %M %s %T@ %Tz %C@ %Y", the owner's and
// the group's numbers and the name.
std::optional<RemoteFileItem> foundItem(QByteArrayView attributes, const QString &owner, const QString &group,
                                        QByteArrayView name, const QString &folderPath,
                                        const std::function<QString(QByteArrayView)> &shared)
{
    QByteArrayView pieces[7];
    qsizetype count = 0;
    for (qsizetype at = 0; count < 7;) {
        const qsizetype blank = attributes.indexOf(' ', at);
        pieces[count++] = attributes.sliced(at, (blank < 0 ? attributes.size() : blank) - at);
        if (blank < 0)
            break;
        at = blank + 1;
    }
    if (count != 7 || pieces[0].isEmpty() || pieces[1].size() < 10 || pieces[6].size() != 1 || name.isEmpty())
        return std::nullopt;
    const QString permissions = shared(pieces[1]);
    const std::optional<FoundTime> modified = foundTime(pieces[3], pieces[4]);
    const std::optional<QString> changed = epochChangeText(pieces[5]);
    bool sizeOk = false;
    const qint64 size = pieces[2].toByteArray().toLongLong(&sizeOk);
    if (!modified || !changed || !isDecimal(pieces[0]) || !sizeOk)
        return std::nullopt;
    RemoteFileItem item;
    item.name = NativePath::decode(name);
    if (item.name.contains(u'/') || item.name == QLatin1String(".") || item.name == QLatin1String(".."))
        return std::nullopt;
    item.path = folderPath == QLatin1String("/") ? QLatin1String("/") + item.name : folderPath + u'/' + item.name;
    item.id = item.path;
    const char type = pieces[1].at(0);
    item.isDirectory = type == 'd';
    item.isSymlink = type == 'l';
    // %Y is the kind of what a link leads to.
    item.linksToFolder = item.isSymlink && pieces[6].at(0) == 'd';
    item.isHidden = item.name.startsWith(u'.');
    item.size = type == 'c' || type == 'b' ? 0 : size;
    item.permissions = permissions;
    item.owner = owner;
    item.group = group;
    item.modifiedDate = modified->millis;
    item.version.reserve(pieces[0].size() + modified->text.size() + changed->size() + 24);
    item.version.append(QLatin1String("inode ")).append(QLatin1String(pieces[0])).append(QLatin1String(" modified "));
    item.version.append(modified->text).append(QLatin1String(" changed ")).append(*changed);
    return item;
}

} // namespace

QList<RemoteFileItem> SFTPListing::parseFoundListing(const QByteArray &output, const QString &folderPath, bool showHidden,
                                                     bool *malformed)
{
    // NUL ends every field, and no name holds one: four fields an entry,
    // its attributes, its owner's and its group's numbers and its name.
    // Each entry begins after every fourth NUL, and a large listing is read
    // in parts of whole entries, side by side.
    std::vector<qsizetype> starts{0};
    starts.reserve(std::size_t(output.size() / 64) + 1);
    int fields = 0;
    for (qsizetype at = output.indexOf('\0'); at >= 0; at = output.indexOf('\0', at + 1)) {
        if (++fields % 4 == 0)
            starts.push_back(at + 1);
    }
    // What follows the last whole entry is one cut short.
    bool broken = starts.back() != output.size();
    const qsizetype entries = qsizetype(starts.size()) - 1;
    const int partCount = ParallelParts::partCount(entries, 2000);
    std::vector<std::vector<RemoteFileItem>> parts(static_cast<std::size_t>(partCount));
    std::vector<char> partBroken(static_cast<std::size_t>(partCount), 0);
    ParallelParts::run(partCount, [&](int part) {
        std::vector<RemoteFileItem> &items = parts[std::size_t(part)];
        const qsizetype first = entries * part / partCount;
        const qsizetype last = entries * (part + 1) / partCount;
        items.reserve(std::size_t(last - first));
        // Most entries share an owner, a group and permissions: one string each.
        QHash<QByteArray, QString> names;
        const auto named = [&names](QByteArrayView bytes) {
            auto known = names.constFind(QByteArray::fromRawData(bytes.data(), bytes.size()));
            if (known == names.cend())
                known = names.insert(bytes.toByteArray(), QString::fromUtf8(bytes));
            return *known;
        };
        for (qsizetype entry = first; entry < last; ++entry) {
            QByteArrayView field[4];
            qsizetype at = starts[std::size_t(entry)];
            for (QByteArrayView &each : field) {
                const qsizetype end = output.indexOf('\0', at);
                each = QByteArrayView(output).sliced(at, end - at);
                at = end + 1;
            }
            std::optional<RemoteFileItem> item;
            if (isDecimal(field[1]) && isDecimal(field[2]))
                item = foundItem(field[0], named(field[1]), named(field[2]), field[3], folderPath, named);
            if (!item) {
                partBroken[std::size_t(part)] = 1;
                return;
            }
            if (showHidden || !item->isHidden)
                items.push_back(std::move(*item));
        }
    });
    broken = broken || std::any_of(partBroken.cbegin(), partBroken.cend(), [](char each) { return each != 0; });
    if (malformed)
        *malformed = broken;
    // The items stay where their part put them until they move once, into
    // their place in the order.
    std::vector<RemoteFileItem *> all;
    all.reserve(std::size_t(entries));
    for (std::vector<RemoteFileItem> &part : parts) {
        for (RemoteFileItem &item : part)
            all.push_back(&item);
    }
    return inListingOrder(all);
}

QList<RemoteFileItem> SFTPListing::parseFolder(SFTPTools::Kind kind, const QByteArray &output, const QString &folderPath,
                                               bool showHidden, bool *malformed)
{
    if (malformed)
        *malformed = false;
    switch (kind) {
    case SFTPTools::Kind::found:
        return parseFoundListing(output, folderPath, showHidden, malformed);
    case SFTPTools::Kind::statFind:
        return parseStatListing(output, folderPath, showHidden, malformed);
    case SFTPTools::Kind::gnu:
    case SFTPTools::Kind::bsd:
    case SFTPTools::Kind::minutes:
    case SFTPTools::Kind::none:
        break;
    }
    return parseTimedListing(output, folderPath, showHidden);
}

QList<SFTPListing::TreeEntry> SFTPListing::parseFoundTree(const QByteArray &output, QString *unsafeName)
{
    QList<TreeEntry> entries;
    const auto refuse = [unsafeName](const QString &name) {
        if (unsafeName)
            *unsafeName = name.isEmpty() ? QStringLiteral("") : name; // never null: null is "none"
        return QList<TreeEntry>();
    };
    // find lists a folder before what it holds and never enters a link: a
    // path below anything but a folder listed already is a lie.
    QSet<QString> folders;
    QSet<QString> seen;
    const QList<QByteArray> records = output.split('\0');
    // The text after the last NUL is what the command printed after its
    // entries: nothing.
    if (!records.last().isEmpty())
        return refuse(NativePath::decode(records.last()));
    for (qsizetype i = 0; i + 1 < records.size(); ++i) {
        const QByteArray &record = records.at(i);
        const char kind = record.isEmpty() ? '\0' : record.at(0);
        if (record.size() < 4 || record.mid(1, 2) != "./")
            return refuse(NativePath::decode(record));
        const QString path = NativePath::decode(record.mid(3));
        if (!isSafeTreePath(path) || seen.contains(path))
            return refuse(path);
        const QString parent = path.contains(u'/') ? path.section(u'/', 0, -2) : QString();
        if (!parent.isEmpty() && !folders.contains(parent))
            return refuse(path);
        seen.insert(path);
        TreeEntry entry;
        entry.path = path;
        switch (kind) {
        case 'd':
            entry.kind = TreeEntry::Kind::folder;
            folders.insert(path);
            break;
        case 'f':
            entry.kind = TreeEntry::Kind::file;
            break;
        case 'l': {
            entry.kind = TreeEntry::Kind::link;
            if (i + 2 >= records.size() || !records.at(i + 1).endsWith('\n'))
                return refuse(path);
            // readlink ends the target with a line break of its own.
            entry.linkTarget = NativePath::decode(records.at(++i).chopped(1));
            if (entry.linkTarget.isEmpty())
                return refuse(path);
            break;
        }
        case 'o':
            entry.kind = TreeEntry::Kind::other;
            break;
        default:
            return refuse(path);
        }
        entries.append(std::move(entry));
    }
    return entries;
}

void SFTPListing::markFolderLinks(QList<RemoteFileItem> &items, const QString &answer)
{
    QList<qsizetype> links;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).isSymlink)
            links.append(i);
    }
    bool marked = false;
    for (const QStringView line : QStringView(answer).split(u'\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qsizetype place = line.trimmed().toLongLong(&ok);
        if (ok && place >= 0 && place < links.size()) {
            items[links.at(place)].linksToFolder = true;
            marked = true;
        }
    }
    if (!marked)
        return;
    // Both groups are in name order already: one merge puts the links among the folders.
    QList<RemoteFileItem> folders;
    QList<RemoteFileItem> linked;
    QList<RemoteFileItem> rest;
    for (RemoteFileItem &item : items)
        (item.isDirectory ? folders : item.linksToFolder ? linked : rest).append(std::move(item));
    QList<RemoteFileItem> ordered;
    ordered.reserve(items.size());
    std::merge(std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()),
               std::make_move_iterator(linked.begin()), std::make_move_iterator(linked.end()),
               std::back_inserter(ordered), [](const RemoteFileItem &a, const RemoteFileItem &b) {
                   return Collation::localizedStandardCompare(a.name, b.name) < 0;
               });
    for (RemoteFileItem &item : rest)
        ordered.append(std::move(item));
    items = std::move(ordered);
}

QList<SFTPListing::TreeEntry> SFTPListing::parseTree(const QString &output, QString *unsafeName)
{
    QList<TreeEntry> entries;
    DateContext context;
    QString folder; // below the top, "/"-separated; empty for the top itself
    // Every folder listed so far: "ls -R" lists a folder's items before it
    // enters any of its subfolders, and never enters a link, so a header
    // names one of these or the server is lying about its tree.
    QSet<QString> folders;
    QSet<QString> seen;
    const auto refuse = [unsafeName](const QString &name) {
        if (unsafeName)
            *unsafeName = name.isEmpty() ? QStringLiteral("") : name; // never null: null is "none"
        return QList<TreeEntry>();
    };
    // GNU's "ls -R" heads the top's entries with ".:"; BSD's gives the top
    // no header, so its listing starts with the top's "total" line.
    const bool headedTop = !output.startsWith(QLatin1String("total "));
    bool header = headedTop;
    bool top = headedTop;
    // "ls -b" writes a line break inside a name as an escape: every real line
    // break ends a line.
    for (const QStringView line : QStringView(output).split(u'\n')) {
        if (line.isEmpty()) {
            header = true;
            continue;
        }
        if (header) {
            // ".:" for the top, "./a/b:" below it.
            header = false;
            const QString path = unescapeName(line.chopped(line.endsWith(u':') ? 1 : 0).toString());
            if (path == QLatin1String(".") && top) {
                folder.clear();
            } else if (path.startsWith(QLatin1String("./")) && !top) {
                folder = path.mid(2);
                if (!folders.contains(folder) || !isSafeTreePath(folder))
                    return refuse(path);
            } else {
                return refuse(path);
            }
            top = false;
            continue;
        }
        QString target;
        const std::optional<RemoteFileItem> item = lineItem(line, QString(), true, Names::escaped, context, &target);
        if (!item || item->name == QLatin1String(".") || item->name == QLatin1String(".."))
            continue;
        if (!isSafeTreePath(item->name) || item->name.contains(u'/'))
            return refuse(item->name);
        TreeEntry entry;
        entry.path = folder.isEmpty() ? item->name : folder + u'/' + item->name;
        // A second item of one name would write through what the first made.
        if (seen.contains(entry.path))
            return refuse(entry.path);
        seen.insert(entry.path);
        const QChar type = item->permissions.isEmpty() ? QChar() : item->permissions.at(0);
        entry.kind = type == u'd' ? TreeEntry::Kind::folder
            : type == u'-'        ? TreeEntry::Kind::file
            : type == u'l'        ? TreeEntry::Kind::link
                                  : TreeEntry::Kind::other;
        if (entry.kind == TreeEntry::Kind::folder)
            folders.insert(entry.path);
        entry.linkTarget = target;
        entry.size = item->size;
        entries.append(std::move(entry));
    }
    return entries;
}

bool SFTPListing::isSafeTreePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    for (const QStringView component : QStringView(path).split(u'/')) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..")
            || component.contains(QChar(u'\0')))
            return false;
    }
    return true;
}
