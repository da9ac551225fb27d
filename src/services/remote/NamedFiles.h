#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// A backend whose files are read and copied one by one by their names,
// where its listings may lag behind writes and deletes (an object store): a
// replace proves by these what no listing can, that a file it deleted is
// gone and that one it placed is there, and places nothing over a file
// another client wrote while its copies ran. Its deleteFilesOutright reads
// each file back by its name once deleted: a file it deleted without
// failing is proven gone.
class NamedFiles
{
public:
    virtual ~NamedFiles() = default;

    // The version (StagedReplace::versionOf) of each file the server holds
    // at one of the paths, each read by its name; a path where it holds
    // nothing is left out.
    virtual QCoro::Task<QHash<QString, QString>> versionsByName(QStringList paths) = 0;

    struct Copy
    {
        QString from;
        QString to;
        // The version the destination reads as where the copy may go over
        // it; empty where nothing may be there.
        QString expected;
    };
    struct Copied
    {
        // Whether the copy was made.
        bool placed = false;
        // Made: the server's own version of the placed file as it answered
        // the copy (an S3 ETag), empty where its answer named none. Not
        // made: the version the destination read as instead, empty where
        // nothing was there.
        QString version;
        // Not known to be made, but it may have been: a try whose answer
        // was lost may have landed, and the destination can't be told from
        // that copy (version: what it reads as), or the copy ended in a
        // failure after such a try (then this goes to made just before the
        // failure is thrown). The destination may hold the new file.
        bool mayBePlaced = false;
    };
    // Copies each file over its destination on the server, each only where
    // the destination still reads as expected when the copy lands: where
    // the server is known to hold conditional writes to their conditions,
    // by that condition alone; elsewhere by a read just before the copy.
    // One result for each copy, in their order. Where made is given, each
    // copy's result goes to it as it comes (with the copy's index), and no
    // further copy starts in that copy's place until it ended; so does,
    // before the failure is thrown, that of a copy that failed after a try
    // that may have landed (mayBePlaced).
    // Where it must first learn whether the server holds those conditions
    // (probesBeforeCopies), it writes what it learns by below probe, and
    // deletes that again, each proven gone by its name, before any copy:
    // probe is a hidden path of the caller's own that no item being
    // replaced can have, noted in the caller's record before this is
    // called. Without one, nothing is learnt, and each copy goes only by
    // the read before it.
    using Made = std::function<QCoro::Task<>(qsizetype index, const Copied &copied)>;
    virtual QCoro::Task<QList<Copied>> copyWhereUnchanged(QList<Copy> copies, QString probe, Made made = {}) = 0;
    // Whether copyWhereUnchanged would write below its probe now.
    virtual bool probesBeforeCopies() const = 0;
    // Deletes what copyWhereUnchanged may have left below probe (a cut, a
    // crash), each proven gone by its name; nothing where this connection
    // proved it gone already. Throws FilesLeftOnServer for what the server
    // keeps even then.
    virtual QCoro::Task<> clearProbe(QString probe) = 0;
};
