#pragma once

#include "services/remote/RemoteError.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// The durable record of a replace under way on a server: the hidden names it
// writes under and moves the old item to, and where it stands. A record is on
// the disk (synced) before the replace changes anything on the server, and is
// removed only once the replace has ended whole, with either the old item or
// the new one under its name. So whoever connects to that server next, in this
// run or a later one, finds what a cut, a quit or a crash left half done and
// finishes it. One file per record in the application's state folder.
//
// A record belongs to the process running its replace: that process holds an
// advisory lock on the record's lock file ("<id>.lock" beside it) for the
// replace's whole life, and the kernel releases it when the process dies. A
// recovery acts only on a record whose lock it could take, so a second
// window of the program never touches a replace still running in the first.
//
// A record is outside input too: a file in the folder may be damaged or
// edited by hand. One is used only when it proves itself (isSound): its id
// is a bare uuid and its file's name, the paths it names lie in its item or
// in its own hidden names beside it, and it is smaller than recordBound; and
// no other record names its hidden names (a record names them after its own
// id; one of an earlier version named them after a uuid of their own, which
// no other record may then name too). Anything else is reported as
// unreadable and never acted on.
//
// A record is written as a small header line (what a listing needs: the
// record's id, connection, server, item and hidden names) followed by the
// rest, so that looking for pending records before each command reads a
// bounded few bytes of each, however large the records are. Records of
// earlier versions are one JSON object and are read whole, within the bound.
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
        // In place, staged: the new item is whole under its hidden staging
        // name, and its objects are being copied into place on the server;
        // what the old item had and the new one has not goes after them.
        placing,
    };

    struct Record
    {
        QString id;
        QString connectionId;
        // The server the replace ran on (RemoteBackend::serverIdentity): a
        // connection edited to another server keeps its uuid, and another
        // connection to the same server settles it as well. Empty in the
        // records of earlier versions, which meant the connection's server;
        // their identities may be spelt otherwise (normalisedServer reads them).
        QString server;
        Method method = Method::beside;
        Step step = Step::writing;
        // The item replaced, and whether it is a folder.
        QString target;
        bool isDirectory = false;
        // Beside: the new item's hidden name, and the hidden name the old one
        // is moved to. In place, the new item's hidden name too (none in the
        // records of earlier versions).
        QString staged;
        QString aside;
        // In place, as earlier versions wrote it: the hidden folder of copies, each overwritten file with its copy,
        // what the new item adds that the old one did not have, and what is
        // left of the old item once the new one is whole.
        QString keptFolder;
        QList<std::pair<QString, QString>> kept;
        // In place, staged: the hidden name below which the backend learns
        // how its server answers before it copies (NamedFiles), noted
        // before anything is written there; a settle deletes what is left
        // below it. Empty where nothing may be.
        QString probe;
        QStringList addedFiles;
        QStringList addedFolders;
        QStringList oldFiles;
        QStringList oldFolders;
        // How each object a settle may change is recognised
        // (StagedReplace::versionOf), by its path: as the replace found the
        // old item, and as it wrote the new one. A settle changes an object
        // only where it finds the version it expects.
        QList<std::pair<QString, QString>> oldVersions;
        QList<std::pair<QString, QString>> newVersions;
        // In place, staged: each file the placing copied into place, by its
        // path in the item, with the version the server answered for its
        // copy (a copy may get an ETag of its own), noted before the placing
        // goes on. Empty in the records of earlier versions.
        QList<std::pair<QString, QString>> placedVersions;
        // Beside: the old item's tree as the replace found it when it began,
        // by path: each file with its version and each folder with the
        // version "folder", the item itself included. Of the old item, a
        // settle deletes only what still reads so, entry by entry. Empty in
        // the records of earlier versions.
        QList<std::pair<QString, QString>> oldTree;
        // Beside, a folder's: what the replace wrote under the staged name,
        // as read right after the upload, in the form of oldTree. A settle
        // deletes of the staged copy only what still reads so; what someone
        // else wrote into it stays. Empty in the records of earlier versions
        // and before the upload was read.
        QList<std::pair<QString, QString>> stagedTree;
        // What the upload sends under the staged name, noted before it
        // starts: its files and its folders (the staged name itself for a
        // file, and for a folder among the folders). A settle of a record cut
        // during the upload deletes of the staged copy only these; what
        // someone else wrote there stays. Empty in the records of earlier
        // versions and of plain uploads.
        QStringList sentFiles;
        QStringList sentFolders;
        // Beside: the old item changed on the server while the new one was
        // written, so once the new one is in place the old one is kept under
        // a visible name instead of deleted.
        bool keepsOld = false;

        bool operator==(const Record &) const = default;
    };

    // A record or its lock that could not be written; detail says why.
    class WriteError : public RemoteError
    {
    public:
        explicit WriteError(QString detail);
        QString detail() const { return m_detail; }

    private:
        QString m_detail;
    };

    // The lock of one record, held while this object lives. Released when
    // destroyed unless finish() had to keep it for the process's life.
    class Ownership
    {
    public:
        ~Ownership();
        Ownership(const Ownership &) = delete;
        Ownership &operator=(const Ownership &) = delete;
        const QString &recordId() const { return m_id; }

    private:
        friend class ReplaceJournal;
        Ownership(QString id, int fd);
        QString m_id;
        int m_fd = -1;
    };
    using Owner = std::shared_ptr<Ownership>;

    // A pending record taken by a recovery: its lock, and the record as it
    // stands on the disk now (its owner may have written a later step than
    // the one a listing read before it died).
    struct Claimed
    {
        Owner owner;
        Record record;
    };
    enum class ClaimOutcome {
        claimed,
        // A live process (this one included) holds its lock.
        held,
        // Finished meanwhile.
        gone,
        // The record does not prove itself (isSound); nothing was touched for it.
        unreadable,
        // Its lock file can be neither opened nor made (a folder nobody may
        // write to, and no lock file left by the record's writer).
        unopenable,
    };
    struct ClaimResult
    {
        ClaimOutcome outcome = ClaimOutcome::gone;
        std::optional<Claimed> claimed;
        // Unopenable: why, as the system says it.
        QString detail;
    };

    // A record larger than this is no record of ours. The largest a replace
    // writes is that of a folder of many files: per file, its path in the
    // item, its copy's path, its old and new versions with their paths, and
    // once more among the added or old files (beside, its old tree and what
    // it staged: a path and a version a file each), and what its upload
    // sends: a path a file. With paths of 200 bytes (after percent-encoding)
    // that is about 1.3 KB a file, 130 MB for a folder of 100,000 files: the
    // bound leaves about twice that.
    static constexpr qint64 recordBound = qint64(256) * 1024 * 1024;
    // What a listing reads of a record at most: its header line. Four paths
    // of 16 KB each (a long path, every byte percent-encoded) fit many times.
    static constexpr qint64 headerBound = qint64(256) * 1024;

    // The folder of the records: the state folder's "replaces".
    static QString folder();
    // The lock of a new record, taken before the record is first saved.
    // Throws a WriteError when the lock file cannot be made. Blocks on the disk.
    static Owner own(const QString &id);
    // Takes a pending record when no live process holds it, it is still
    // there and it proves itself, reading it whole (within recordBound).
    // Where its lock file cannot be opened for writing nor made, the lock is
    // taken on the existing file opened for reading. Never waits for a lock.
    // Blocks on the disk.
    static ClaimResult claim(const QString &id);
    // The lock of a record kept in the folder in a form of its own (a local
    // command's), taken when no live process holds it; never waits. claimed
    // with the owner, else why not (held, unopenable with detail, or gone:
    // its lock file was removed meanwhile). Blocks on the disk.
    struct Locked
    {
        ClaimOutcome outcome = ClaimOutcome::gone;
        Owner owner;
        QString detail;
    };
    static Locked lock(const QString &id);
    // Writes a file of the folder whole, synced, as save writes a record.
    // Throws a WriteError. Blocks on the disk.
    static void writeFile(const QString &path, const QByteArray &contents);
    // Ends such a record: removes its files, then its lock file, still
    // holding the lock. Where a file can't be removed, the lock is held for
    // the process's life and isKeptHere tells so. Blocks on the disk.
    static void release(Owner owner, const QStringList &files);
    static bool isKeptHere(const QString &id);
    // Whether name is one a local replace writes beside its item: a paste's
    // temporary copy, a download's, or where an old item is moved aside.
    static bool isLocalHiddenName(const QString &name);
    // Writes the record (a new one, or the next step of one) and syncs it to
    // the disk. Throws a WriteError when it cannot, so that a replace never
    // starts without its record. Blocks on the disk.
    static void save(const Record &record);
    // Ends the owned record once its replace has ended whole: removes the
    // record, then its lock file, still holding the lock. Where the record
    // cannot be removed, it is overwritten with a mark that it is finished;
    // where even that fails, the lock is held for the process's life and the
    // record counts as finished in this process. Never leaves a record whose
    // step is behind what the server holds. Blocks on the disk.
    static void finish(Owner owner);
    // Removes a record without its lock; for records nobody runs. Blocks on the disk.
    static void remove(const QString &id);
    // The records of every connection, oldest first, finished ones left out
    // (and removed where they can be); a record that cannot be read or does
    // not prove itself is logged, left where it is and its file added to
    // unreadable. Reads each record's header only: the lists of a record
    // (kept, added, old, versions) are empty here, and claim reads them.
    // Blocks on the disk.
    static QList<Record> pending(QStringList *unreadable = nullptr);
    // The same, of one connection.
    static QList<Record> pending(const QString &connectionId, QStringList *unreadable = nullptr);
    // The record's file.
    static QString recordFile(const QString &id);

    // Whether a record proves itself on its own, read from the file of that
    // id: its id is a bare uuid and the file's, its hidden names are direct
    // children of the target's folder named after the staging or replaced
    // prefix and a uuid (a local record's: the temporary names of a paste or
    // a download, or the name FileCopier moves an old item aside to), every path it names lies in its item (the target or
    // below it) or in one of its own hidden names, no path has an empty, "."
    // or ".." component, and the target is not the root. Whether another
    // record names its hidden names is for claim and pending to tell.
    static bool isSound(const Record &record, const QString &fileId);
    // The record's hidden names on the server: its staged, aside and kept folders and its probe, where it has them.
    static QStringList hiddenNames(const Record &record);

    // A server's identity, normalised so that two spellings of one server
    // give the same text, and never holding a password or key:
    // "sftp://user@host:port" (the account decides which files the server
    // shows: a chrooted one sees a tree of its own); "bucket “b” at
    // scheme://host:port (region)" (requests ignore the endpoint's path);
    // "Google Drive of account" with the account in lower case; a local
    // folder as it is. Takes the identities records of earlier versions
    // wrote too (an endpoint with credentials or a path in it) and gives
    // what the backend gives now for the same server.
    static QString normalisedServer(const QString &server);
    // A local replace (a paste or a download onto an item of this computer)
    // records itself too: its connection is this, and so is its server.
    // Only the settle at the program's start takes such a record; no
    // backend's server is this computer, a Drive-for-desktop folder neither.
    static constexpr auto localConnection = "local";
    static bool isLocal(const Record &record);
    // Whether a record was made on the server a backend of that connection
    // and identity leads to. Their normalised identities are one; a record
    // naming no server meant its connection's; a record of an SFTP server
    // that names no account (as identities were written before they held
    // one) is its own connection's only, and only while that connection
    // leads to the same host and port: another connection there may log in
    // to another account, which may see another tree.
    static bool isOfServer(const Record &record, const QString &connectionId, const QString &serverIdentity);

    // A seam for tests: the writes of records after the next `writes` fail
    // as on a read-only disk; nullopt writes again. Never set in the application.
    static void failWritesAfter(std::optional<int> writes);

    // A record's file: its header line, then the rest. fromJson also reads
    // the one JSON object of an earlier version's record.
    static QByteArray toJson(const Record &record);
    static std::optional<Record> fromJson(const QByteArray &json);
    // The header's fields alone, for a file that keeps what a record named.
    static QJsonObject headerJson(const Record &record);
    static std::optional<Record> fromHeaderJson(const QJsonObject &header);
};
