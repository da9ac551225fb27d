#pragma once

#include "platform/FolderPlace.h"
#include "services/remote/OldTreeRemoval.h"
#include "services/remote/ReplaceJournal.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include <sys/stat.h>

// The durable record of one command's replaces of local items (a paste or a
// download into one folder): which items it replaces, under which hidden
// names their new copies are written and their old versions set aside, and
// what of each old version may go. It is written whole and synced once,
// before the first swap; what the command learns later (a copy's identity,
// what its own unlinks left of a file with several names, a tree read when
// the item's turn came) is appended to its notes, unsynced: a note the disk
// lost only makes a settle keep more. So the next start, or a newer command
// on one of its items, finds what a kill left half done wherever it is now.
//
// It lies beside the journal's records ("<id>.local", notes in
// "<id>.local-notes") and shares their locks: the process running the
// command holds the lock for its whole life, and a settle takes only a
// record no live process holds. It is outside input, used only when it
// proves itself (isSound).
class LocalReplaceRecord
{
public:
    // A file another name of which a removal unlinked: its status as the
    // removal judged it, and as that unlink left it.
    struct Unlinked
    {
        struct stat judged;
        struct stat after;
    };

    struct Item
    {
        // Its name in the folder, and the hidden names (in the same folder)
        // its new copy is written under and, where the file system can't
        // exchange two names, its old version is moved to.
        QString name;
        QString staged;
        QString aside;
        bool isDirectory = false;
        // Nothing was under its name when the command began: its copy takes
        // a free name and replaces nothing, and has no aside name.
        bool isNew = false;
        // A note: the new copy took the name (swapped in, or placed), so
        // what the hidden names hold is what is left of the old item, under
        // oldAt where the swap put it under one.
        bool inPlace = false;
        QString oldAt;
        // What the old item and the new copy are, whatever their names
        // (identity()); the new copy's once it is whole, a note.
        QString oldIdentity;
        QString newIdentity;
        // The device number the old item had when noted: versions name it.
        quint64 device = 0;
        // What of the old version may go, by paths relative to the item ("",
        // the item itself): a folder's tree as the user answered on it; a
        // file's version as a rename keeps it. None: nothing of it goes.
        std::optional<OldTreeRemoval::Tree> oldTree;
        // Notes: what this command's own unlinks left of files with several names.
        QList<Unlinked> unlinked;
    };

    QString id;
    FolderPlace folder;
    QList<Item> items;
    // Its command is a download rather than a paste: what the user is told says so.
    bool download = false;
    // Its command notes when each copy takes the name (Item::inPlace):
    // without that note, the copy never did. Records of earlier versions
    // don't, and prove nothing by its absence.
    bool notesInPlace = false;
    // Notes: the user was told the folder couldn't be found, or that what
    // is hidden in it can't be removed or renamed now.
    bool toldNotFound = false;
    bool toldNotWritable = false;

    // The file of a record, and of its notes.
    static QString recordFile(const QString &id);
    static QString notesFile(const QString &id);

    // What an item is, whatever its name: its kind, the id of its file
    // system as place names volumes, and its inode, which a remount and a
    // rename keep; on a volume that numbers inodes anew at each mount, its
    // birth time instead, where the volume gives one. folderVolume is that
    // of the folder holding it, for an item on the same device.
    static QString identity(const struct stat &status, const FolderPlace &place, quint64 folderVolume,
                            dev_t folderDevice, int folder, const char *name);

    // Writes the record whole and syncs it. Throws ReplaceJournal::WriteError.
    void save() const;
    // Appends a note about item index (or the record where index is -1);
    // durably where it must be on the disk before the next step.
    void note(int index, const QJsonObject &fields, bool durably = false) const;
    // The same through the notes file kept open: openNotes opens it for
    // appending (throws ReplaceJournal::WriteError), writeNote appends.
    static int openNotes(const QString &id);
    static void writeNote(int fd, int index, const QJsonObject &fields, bool durably = false);
    // A record read whole, its notes applied; nothing where it is missing,
    // finished or doesn't prove itself (unsound says which).
    static std::optional<LocalReplaceRecord> read(const QString &id, bool *unsound = nullptr);
    // The ids of the local records in the journal's folder, oldest first.
    static QStringList pendingIds();
    // Of a record that doesn't prove itself: what of it can be read, for
    // the user to look there (nothing where it isn't a record at all), and
    // whether its notes say the user was told of it (a note "toldUnreadable").
    static std::optional<LocalReplaceRecord> readAsIs(const QString &id);
    static bool isToldUnreadable(const QString &id);

    // Whether the record proves itself: a bare uuid id, an absolute clean
    // folder path, plain item names and hidden names of a local replace's
    // own, none named twice.
    bool isSound() const;

    QByteArray toJson() const;
    static std::optional<LocalReplaceRecord> fromJson(const QByteArray &json);
    static QJsonObject treeJson(const OldTreeRemoval::Tree &tree);
    static QJsonObject statusJson(const struct stat &status);
    static std::optional<struct stat> statusFrom(const QJsonValue &value);
};
