#pragma once

#include "services/remote/ReplaceJournal.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Where the staged copies of ended replaces were. A replace stopped or cut
// while its new item was being written may still have a request in the
// network when its record is settled: the settle deletes the staged copy and
// ends the record, and the request lands a moment later, bringing the staged
// name back with no record to own it. So a record that ends at that step
// leaves its staged name here, and a later settle of its server
// (ReplaceRecovery) looks there once more and removes what came back.
//
// One small file beside the records, replaced whole on each change, under a
// lock of its own so that two processes on one home never lose each other's
// entries. It is outside input like the records: an entry is used only when
// it proves itself (isSound), a damaged or oversized file is logged and
// ignored, and an entry only says where to look: the sweep still proves each
// name there orphaned (isOwned) before it deletes anything.
class StagedLeftovers
{
public:
    struct Entry
    {
        // The ended record's header: its id, connection, server, item and staged name.
        ReplaceJournal::Record record;
        // When it ended, in milliseconds since the epoch.
        qint64 ended = 0;

        bool operator==(const Entry &) const = default;
    };

    // The most entries kept: the oldest go first. A few hundred bytes each.
    static constexpr qsizetype entryBound = 1000;
    // A file larger than this is no file of ours. Paths of 16 KB each
    // (every byte percent-encoded) fit entryBound entries within it.
    static constexpr qint64 fileBound = qint64(40) * 1024 * 1024;
    // An entry whose server was not reached for this long is dropped.
    static constexpr std::chrono::hours keptFor{24 * 7};
    // How long after its record ended a staged name is first looked at
    // again: a late request has landed by then.
    static constexpr std::chrono::milliseconds lateWindow{10'000};

    // The file, in the records' folder (never named like a record).
    static QString file();
    // Whether the record's end may leave a late write behind: it ends while
    // its new item was being written under its staged name.
    static bool concerns(const ReplaceJournal::Record &record);
    // Remembers the record's staged name, when it concerns us. A failure is
    // logged: the settle that ends the record goes on. Blocks on the disk.
    static void remember(const ReplaceJournal::Record &record);
    // The entries that prove themselves; none where the file is damaged
    // (logged, left as it is). Blocks on the disk.
    static QList<Entry> entries();
    // Drops the entries of these record ids, and those kept too long. Blocks on the disk.
    static void forget(const QStringList &ids);
    // Whether a record still owns the entry's staged name: a record file of
    // its id is on the disk (readable or not, finished or not), or a pending
    // record names it. Read after the server was listed: a replace records
    // itself before its first object goes up. Blocks on the disk.
    static bool isOwned(const Entry &entry);
    // Whether an entry proves itself: a sound record's header (ReplaceJournal::isSound)
    // whose one hidden name is its staged name, named after its own id.
    static bool isSound(const Entry &entry);

    // How long the sweep waits now; a seam for tests, never set in the application.
    static std::chrono::milliseconds currentLateWindow();
    static void setLateWindowForTests(std::optional<std::chrono::milliseconds> window);

    static QByteArray toJson(const QList<Entry> &entries);
    // nullopt where the file is not one of ours; unsound entries are kept here for entries() to judge.
    static std::optional<QList<Entry>> fromJson(const QByteArray &json);
};
