#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The durable record of a replace under way on a server: the hidden names it
// writes under and moves the old item to, and where it stands. A record is on
// the disk (synced) before the replace changes anything on the server, and is
// removed only once the replace has ended whole, with either the old item or
// the new one under its name. So whoever connects to that server next, in this
// run or a later one, finds what a cut, a quit or a crash left half done and
// finishes it. One file per record in the application's state folder.
class ReplaceJournal
{
public:
    enum class Method {
        // The new item is written under a hidden name beside the old one, the
        // old one moved aside, the new one renamed into place, the old one deleted.
        beside,
        // The new item is written in place over the old one (a server that
        // cannot rename); the old files it overwrites are first copied aside.
        inPlace,
    };
    enum class Step {
        // In place: the old files being copied aside; nothing of the old item touched yet.
        copyingAside,
        // The new item being written (beside, or in place).
        writing,
        // In place: the old files were put back; only the copies and what the new item added go.
        restored,
        // The new item is whole under its name; what is left of the old one goes.
        removingOld,
    };

    struct Record
    {
        QString id;
        QString connectionId;
        Method method = Method::beside;
        Step step = Step::writing;
        // The item replaced, and whether it is a folder.
        QString target;
        bool isDirectory = false;
        // Beside: the new item's hidden name, and the hidden name the old one is moved to.
        QString staged;
        QString aside;
        // In place: the hidden folder of copies, each overwritten file with its copy,
        // what the new item adds that the old one did not have, and what is
        // left of the old item once the new one is whole.
        QString keptFolder;
        QList<std::pair<QString, QString>> kept;
        QStringList addedFiles;
        QStringList addedFolders;
        QStringList oldFiles;
        QStringList oldFolders;

        bool operator==(const Record &) const = default;
    };

    // The folder of the records: the state folder's "replaces".
    static QString folder();
    // Writes the record (a new one, or the next step of one) and syncs it to
    // the disk. Throws a RemoteError when it cannot, so that a replace never
    // starts without its record. Blocks on the disk.
    static void save(const Record &record);
    // Removes the record once its replace has ended whole. Blocks on the disk.
    static void remove(const QString &id);
    // The records of one connection, oldest first; a record that cannot be
    // read is logged and left where it is. Blocks on the disk.
    static QList<Record> pending(const QString &connectionId);

    static QByteArray toJson(const Record &record);
    static std::optional<Record> fromJson(const QByteArray &json);
};
