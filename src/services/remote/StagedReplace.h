#pragma once

#include "models/RemoteFileItem.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"

#include <QCoroTask>
#include <QFuture>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

// The one way an item on a server is replaced, with its record in the
// ReplaceJournal saved before each step that changes the server, and the one
// way a record is settled, whether its replace failed a moment ago or was cut
// by a lost connection, a quit or a crash long before. Which method a replace
// takes, and whether it replaces at all, is the caller's decision.
namespace StagedReplace {

// The hidden names a replace writes under while it runs.
inline constexpr auto stagingPrefix = ".corvanthel-upload-";
inline constexpr auto replacedPrefix = ".corvanthel-replaced-";
// Below this, where a backend learns how its server answers before it
// copies (NamedFiles::copyWhereUnchanged): a name no item being replaced can have.
inline constexpr auto probePrefix = ".corvanthel-probe-";

// Writes the local item beside the old one under a hidden name, moves the
// old one aside, renames the new one into place and deletes the old one. For
// a backend that renames. answered: the old item's tree as the user
// answered on it (ReplaceSteps::remoteShape), which is all the replace may
// delete; without it, the tree as the replace begins.
QCoro::Task<> beside(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                     RemoteBackend::ProgressCallback progress, std::optional<ReplaceSteps::ItemShape> answered = std::nullopt);
// For a backend that cannot rename (it copiesOnServer): writes the local
// item under a hidden name beside the old one, notes the version of every
// object it wrote, then copies them into place on the server and deletes
// what the old item had and the new one has not, then the hidden copy. A
// failure before the placing leaves the old item untouched; a failure
// during it is finished forward by the record's settle.
QCoro::Task<> inPlace(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                      RemoteBackend::ProgressCallback progress, std::optional<ReplaceSteps::ItemShape> answered = std::nullopt);

// Brings the record's replace to one of its two ends, by what the server
// holds now and the step the record reached: the old item put back whole
// under its name where the new one is not whole, or the new one kept, and
// every staged and moved-aside name removed. Removes the record once done.
// Throws when the server cannot be reached or refuses; the record stays.
// A server that refuses to copy on its side ends the record all the same
// (ReplaceSteps::CopyRefused is thrown once it ended).
// The caller holds the record's lock (owner), which is released once it ends.
// A record whose folder is gone is finished: nothing is left to put in order.
// Where the settle leaves part of the item alone because someone else changed
// it, the user hears what is where (tellLeftAlone); a caller that tells it
// as its own failure passes leftAlone, which then receives that text instead.
// sawNoChange, where given, receives whether all that was left alone is
// only what can't be told from a change (Settled::sawNoChange).
QCoro::Task<> settle(std::shared_ptr<RemoteBackend> backend, ReplaceJournal::Record record,
                     ReplaceJournal::Owner owner, std::shared_ptr<std::optional<QString>> leftAlone = {},
                     std::shared_ptr<bool> sawNoChange = {});

// The journal's disk work, on a worker thread, since the state folder is on a disk.
// begin takes a new record's lock and saves it; where it cannot, nothing of it stays.
QCoro::Task<ReplaceJournal::Owner> begin(ReplaceJournal::Record record);
QCoro::Task<> save(ReplaceJournal::Record record);
// save begun on a worker: what its future holds is the failure, if any.
// Several may wait on one save.
QFuture<std::exception_ptr> saveOnWorker(ReplaceJournal::Record record);
QCoro::Task<> finish(ReplaceJournal::Owner owner);

// How a settle recognises one version of an object it may change: its
// kind, its size, and the server's version where it gives one (an S3 ETag,
// a Drive file's id with its revision and checksum, a file's inode with its
// modification and change times), else its modification time. Two listings
// of an untouched object give the same text; a write moves it wherever the
// server's version can tell one (see compare). A rename of the object
// itself keeps all but its "changed" part.
QString versionOf(const RemoteFileItem &item);
// Ends a version whose server gives times only to the minute: it never
// reads as the same.
inline constexpr QLatin1String coarseVersionMark(" (to the minute)");
// End a version of a local file whose volume can't tell every rewrite by
// its change time: one that keeps it only to the second (ext4 with small
// inodes), one that keeps only a modification time, which a writer may
// set (FAT, exFAT), or one that keeps no change time every write moves (a
// network share, whose times another computer sets by its clock and this
// one may show late, a file system in user space, whose times a writer may
// set). Alone they never read as the same; a reading's start may prove the
// first two (changedBeforeReadingMark).
inline constexpr QLatin1String secondsVolumeMark(" (volume times to the second)");
inline constexpr QLatin1String modifiedOnlyVolumeMark(" (volume modification times only)");
inline constexpr QLatin1String unkeptTimesVolumeMark(" (volume times unkept)");
// Ends, in place of either of the first two, a version of an entry last
// changed before the second in which the reading the user answered on
// began (LocalReplace::judged): a later write would have moved it, so a
// version read since that agrees but for its mark proves it the same.
inline constexpr QLatin1String changedBeforeReadingMark(" (changed before its reading)");
// Ends a version noted once the replace had moved the item aside, which
// moved its change time: it says which item it is, never that it is unchanged.
inline constexpr QLatin1String setAsideVersionMark(" (noted once set aside)");

// What two versions of one path prove. Equal texts prove the object
// unchanged only where any write would have moved the version: a change
// time finer than the second (which no writer can put back), an ETag, a
// Drive revision or checksum. Times to the minute or the second, a
// modification time alone, a Drive file without a checksum (a Google Doc)
// can't tell a rewrite that kept its size. Versions listed in two dialects
// of a server's tools (its tools changed between two logins) are compared
// in the fields both give, at the coarser precision.
enum class Proof { same, changed, cantTell };
// Why a version can't tell, for the user.
enum class Doubt {
    none,
    toTheMinute,
    toTheSecond,
    noChangeTime,
    noChecksum,
    precisionChanged,
    // Times without their zone moved as a change of the server's zone moves them.
    noZone,
    notedTooLittle,
    volumeToTheSecond,
    volumeModifiedOnly,
    volumeTimesUnkept,
    // A local replace was cut just after it set the file aside, a rename
    // that moved its change time.
    setAside
};
struct Reading
{
    Proof proof = Proof::changed;
    Doubt doubt = Doubt::none;
};
Reading compare(const QString &earlier, const QString &now);
// "the server lists times only to the minute, …": why count entries can't
// be told from a changed version, to follow "can’t be told from a changed version: ".
QString doubtText(Doubt doubt, qsizetype count);

// Whether the item reads as that version: compare proves it the same.
bool readsAs(const RemoteFileItem &item, const QString &version);
// Whether the item is the one that version was noted of, perhaps renamed
// since: it agrees in everything a rename keeps. A version an earlier
// release noted holds less (a Drive file's id alone, a local file without
// its change time); what it holds still names the item. Never a proof
// that its content is unchanged: nothing is deleted on its word alone.
bool isSameItem(const RemoteFileItem &item, const QString &version);
// Whether two versions of one item differ in nothing a rename of it keeps.
bool agreesButForChange(const QString &version, const QString &other);

// Tells the user, once per record and run, that a settle left part of the
// item alone because someone else changed it on the server since the replace
// (another window, another connection to the same server, another client).
// where: one or more sentences saying what is where now. sawNoChange: all
// it left is what the server can't tell from a change, and nobody is said to
// have changed anything.
// unchanged: the item was left as the replace found it, so the replace didn't happen.
// cantTell: all it left is what can't be told from the new version, and
// nobody is said to have written there.
void tellLeftAlone(const ReplaceJournal::Record &record, const QString &where, bool sawNoChange = false,
                   bool unchanged = false, bool cantTell = false);
// What a settle says of a staged copy it keeps because its record, an
// earlier version's, notes too little of what the replace wrote there to
// tell it from what someone else wrote into it since. whole: the upload
// had ended; else it was cut.
QString stagedUnprovenText(const ReplaceJournal::Record &record, bool whole);

// Whether the record is of a plain upload's temporary copy (SFTP writes
// every upload under a hidden name), which is no replace.
bool isPartialUpload(const ReplaceJournal::Record &record);
// A record's item and folder, as a message names them.
QString itemText(const ReplaceJournal::Record &record);
QString folderText(const ReplaceJournal::Record &record);
// "an earlier replace of “item” in “folder”", or of an upload.
QString earlierText(const ReplaceJournal::Record &record);
// Where a record could not be written, as a message names it: "its record
// couldn’t be written in “<state folder>” (<why>)", with another subject.
QString unwrittenText(const ReplaceJournal::WriteError &error, const QString &subject = QStringLiteral("its record"));
// A cause ending as a sentence.
QString sentence(QString cause);
// Called while a settle's failure is handled: whether it was a lost
// connection, the one cause that ends by itself; any other failure would
// meet the next try as well.
bool isLostConnection();
// When a record that couldn't be settled will be: the next time the
// connection is opened where the session was ended (the user's Disconnect,
// a quit), "as soon as the connection is back." after a lost connection,
// else once its cause is gone.
QString whenSettledText(bool lostConnection, bool sessionEnded = false);

}
