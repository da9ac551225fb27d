/*
 * Fills new workspace records, maps their members to stored columns and words how long ago one was
 * saved. The constructor sets a fresh record's values, and entityDescription() reads the column
 * defaults back from such a record, so the two agree without a second list. Each setter hands its
 * member, the new value and the matching signal to the inherited assign(). Both forms of summary()
 * end in abbreviatedRelativeTime(), which works on the updatedAt value alone.
 */
#include "models/Workspace.h"

// The update time copies the creation time instead of reading the clock again, so both are the
// same instant in a new record. That relies on m_createdAt being declared before m_updatedAt,
// since members are initialized in declaration order.
Workspace::Workspace(const QString &name)
    : m_id(newUuidText())
    , m_name(name)
    , m_createdAt(QDateTime::currentDateTimeUtc())
    , m_updatedAt(m_createdAt)
    , m_viewModeRaw(QStringLiteral("dualPane"))
    , m_singleModeRaw(QStringLiteral("local"))
    , m_leftModeRaw(QStringLiteral("local"))
    , m_rightModeRaw(QStringLiteral("remote"))
{
}

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The initializer itself creates a Workspace, so the constructor must not call this
// function: re-entering a static's initialization is undefined.
const EntityDescription &Workspace::entityDescription()
{
    using W = Workspace;
    static const EntityDescription description = [] {
        EntityDescription entity{
            QStringLiteral("Workspace"),
            {
                attribute("id", &W::m_id),
                attribute("name", &W::m_name),
                attribute("createdAt", &W::m_createdAt),
                attribute("updatedAt", &W::m_updatedAt),
                attribute("viewModeRaw", &W::m_viewModeRaw),
                attribute("splitRatio", &W::m_splitRatio),
                attribute("singleModeRaw", &W::m_singleModeRaw),
                attribute("singlePath", &W::m_singlePath),
                attribute("leftModeRaw", &W::m_leftModeRaw),
                attribute("leftPath", &W::m_leftPath),
                attribute("rightModeRaw", &W::m_rightModeRaw),
                attribute("rightPath", &W::m_rightPath),
                attribute("singleConnectionUUID", &W::m_singleConnectionUUID),
                attribute("leftConnectionUUID", &W::m_leftConnectionUUID),
                attribute("rightConnectionUUID", &W::m_rightConnectionUUID),
                attribute("singleRecents", &W::m_singleRecents),
                attribute("leftRecents", &W::m_leftRecents),
                attribute("rightRecents", &W::m_rightRecents),
                attribute("singleTree", &W::m_singleTree),
                attribute("singleDetails", &W::m_singleDetails),
                attribute("leftTree", &W::m_leftTree),
                attribute("leftDetails", &W::m_leftDetails),
                attribute("rightTree", &W::m_rightTree),
                attribute("rightDetails", &W::m_rightDetails),
            },
            [] { return std::make_unique<Workspace>(); },
        };
        // The schema's column defaults are those of a new workspace, except
        // the identity and the two times, which each record gets when made.
        const Workspace blank;
        // Reading each column from the blank record gives splitRatio the default 0.5, leftModeRaw
        // "local" and rightModeRaw "remote". A column added to the list above gets its default
        // here with no further code.
        for (AttributeDescription &column : entity.attributes) {
            if (column.name != QLatin1String("id") && column.name != QLatin1String("createdAt")
                && column.name != QLatin1String("updatedAt"))
                column.defaultValue = column.read(blank);
        }
        return entity;
    }();
    return description;
}

// The clock is read at the call, so the text is a snapshot and goes stale until it is asked for
// again.
QString Workspace::summary() const
{
    return summary(QDateTime::currentDateTimeUtc());
}

QString Workspace::summary(const QDateTime &now) const
{
    // Only the exact text "singlePane" counts as single; an empty or unknown mode reads as dual.
    const QString layout
        = m_viewModeRaw == QLatin1String("singlePane") ? QStringLiteral("Single pane") : QStringLiteral("Dual pane");
    return layout + QStringLiteral(" \u00B7 saved ") + abbreviatedRelativeTime(m_updatedAt, now);
}

// Puts the two times in order, takes off whole years, then months, then days, and words only the
// largest unit that is not zero. From 10 January 2023 12:00 to 25 March 2024 11:00 that is 1 year,
// 2 months and 14 days, shown as "1 yr. ago". Equal times give "0 sec. ago".
QString Workspace::abbreviatedRelativeTime(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid() || !now.isValid())
        return {};
    const bool past = date <= now;
    // Ordered so that from is never after to, which lets the counts below only go up from zero.
    // Local time makes the days and months those of the user's calendar.
    const QDateTime from = (past ? date : now).toLocalTime();
    const QDateTime to = (past ? now : date).toLocalTime();

    // Calendar differences, largest unit first, each one whole (never rounded up).
    int years = 0;
    // Each try adds the whole count to the starting date instead of stepping on from the last
    // result. 29 February 2024 plus one year is 28 February, yet plus four it is the 29th again;
    // single steps would stay on the 28th.
    while (from.addYears(years + 1) <= to)
        ++years;
    QDateTime cursor = from.addYears(years);
    int months = 0;
    // Counted from the fixed cursor for the same reason: 31 January plus two months is 31 March,
    // while two single steps would end on the 28th or 29th.
    while (cursor.addMonths(months + 1) <= to)
        ++months;
    cursor = cursor.addMonths(months);
    // daysTo() counts changes of date and ignores the time of day. From 23:00 to 01:00 the next
    // day it says 1, but a full day later is past the end, so the loop takes it back to 0 and the
    // remaining 7200 seconds read as "2 hr.".
    qint64 days = cursor.daysTo(to);
    while (days > 0 && cursor.addDays(days) > to)
        --days;
    cursor = cursor.addDays(days);
    const qint64 seconds = cursor.secsTo(to);

    QString amount;
    // Integer division cuts off the remainder: 13 days are "1 wk." and 7199 seconds "1 hr.". Days
    // are the one unit with a separate plural.
    if (years > 0)
        amount = QString::number(years) + QStringLiteral(" yr.");
    else if (months > 0)
        amount = QString::number(months) + QStringLiteral(" mo.");
    else if (days >= 7)
        amount = QString::number(days / 7) + QStringLiteral(" wk.");
    else if (days > 0)
        amount = QString::number(days) + (days == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
    else if (seconds >= 3600)
        amount = QString::number(seconds / 3600) + QStringLiteral(" hr.");
    else if (seconds >= 60)
        amount = QString::number(seconds / 60) + QStringLiteral(" min.");
    else
        amount = QString::number(seconds) + QStringLiteral(" sec.");
    return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

// In this and the setters below, member and signal must belong together. The signals share one
// signature, so a mismatched pair would still compile and would announce the wrong property.
void Workspace::setId(const QString &id)
{
    assign(m_id, id, &Workspace::idChanged);
}
void Workspace::setName(const QString &name)
{
    assign(m_name, name, &Workspace::nameChanged);
}
void Workspace::setCreatedAt(const QDateTime &createdAt)
{
    assign(m_createdAt, createdAt, &Workspace::createdAtChanged);
}
void Workspace::setUpdatedAt(const QDateTime &updatedAt)
{
    assign(m_updatedAt, updatedAt, &Workspace::updatedAtChanged);
}
// The text is not compared with the known modes here.
void Workspace::setViewModeRaw(const QString &viewModeRaw)
{
    assign(m_viewModeRaw, viewModeRaw, &Workspace::viewModeRawChanged);
}
// No range check here; sanitizedSplitRatio() is what maps a number outside 0 to 1, or NaN, to the
// default.
void Workspace::setSplitRatio(double splitRatio)
{
    assign(m_splitRatio, splitRatio, &Workspace::splitRatioChanged);
}
void Workspace::setSingleModeRaw(const QString &singleModeRaw)
{
    assign(m_singleModeRaw, singleModeRaw, &Workspace::singleModeRawChanged);
}
void Workspace::setSinglePath(const QString &singlePath)
{
    assign(m_singlePath, singlePath, &Workspace::singlePathChanged);
}
void Workspace::setLeftModeRaw(const QString &leftModeRaw)
{
    assign(m_leftModeRaw, leftModeRaw, &Workspace::leftModeRawChanged);
}
void Workspace::setLeftPath(const QString &leftPath)
{
    assign(m_leftPath, leftPath, &Workspace::leftPathChanged);
}
void Workspace::setRightModeRaw(const QString &rightModeRaw)
{
    assign(m_rightModeRaw, rightModeRaw, &Workspace::rightModeRawChanged);
}
void Workspace::setRightPath(const QString &rightPath)
{
    assign(m_rightPath, rightPath, &Workspace::rightPathChanged);
}
// The connection is held as text, not as a pointer to its model, so nothing here ensures that a
// connection with that uuid exists.
void Workspace::setSingleConnectionUUID(const QString &singleConnectionUUID)
{
    assign(m_singleConnectionUUID, singleConnectionUUID, &Workspace::singleConnectionUUIDChanged);
}
void Workspace::setLeftConnectionUUID(const QString &leftConnectionUUID)
{
    assign(m_leftConnectionUUID, leftConnectionUUID, &Workspace::leftConnectionUUIDChanged);
}
void Workspace::setRightConnectionUUID(const QString &rightConnectionUUID)
{
    assign(m_rightConnectionUUID, rightConnectionUUID, &Workspace::rightConnectionUUIDChanged);
}
void Workspace::setSingleRecents(bool singleRecents)
{
    assign(m_singleRecents, singleRecents, &Workspace::singleRecentsChanged);
}
void Workspace::setLeftRecents(bool leftRecents)
{
    assign(m_leftRecents, leftRecents, &Workspace::leftRecentsChanged);
}
void Workspace::setRightRecents(bool rightRecents)
{
    assign(m_rightRecents, rightRecents, &Workspace::rightRecentsChanged);
}
void Workspace::setSingleTree(bool singleTree)
{
    assign(m_singleTree, singleTree, &Workspace::singleTreeChanged);
}
void Workspace::setSingleDetails(bool singleDetails)
{
    assign(m_singleDetails, singleDetails, &Workspace::singleDetailsChanged);
}
void Workspace::setLeftTree(bool leftTree)
{
    assign(m_leftTree, leftTree, &Workspace::leftTreeChanged);
}
void Workspace::setLeftDetails(bool leftDetails)
{
    assign(m_leftDetails, leftDetails, &Workspace::leftDetailsChanged);
}
void Workspace::setRightTree(bool rightTree)
{
    assign(m_rightTree, rightTree, &Workspace::rightTreeChanged);
}
void Workspace::setRightDetails(bool rightDetails)
{
    assign(m_rightDetails, rightDetails, &Workspace::rightDetailsChanged);
}
