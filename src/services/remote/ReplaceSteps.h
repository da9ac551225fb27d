#pragma once

#include "models/RemoteFileItem.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceJournal.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class RemoteCancellation;

// The steps and checks both ways of replacing share: the record's life
// around each step that changes the server, and how a settle reads what the
// server holds against the versions its record expects.
namespace ReplaceSteps {

using Record = ReplaceJournal::Record;

// Before each change a replace or its settle makes on the server (a copy,
// an upload, a delete, a rename): once the session's end began (a
// Disconnect, a quit), none starts, neither of the replace nor of its
// undoing, and the record stays for the next session. stop is the session's
// stop as it was when the replace or the settle began: the end swaps it for
// a fresh one, so a later look at the backend's would miss it.
void refuseAfterStop(const RemoteBackend &backend, const std::shared_ptr<RemoteCancellation> &stop);

// Met by the placing of a replace on a server that refuses to copy on its
// side: no retry would ever place the rest, so the staged copy is gone and
// the record ends (StagedReplace::settle ends it and throws this on). The
// text says why and what is where.
class CopyRefused : public RemoteError
{
public:
    explicit CopyRefused(QString text)
        : RemoteError(std::move(text), ErrorKind::unsupported)
    {
    }
};

// The files and folders of an item, by their paths relative to it ("" is
// the item itself), and each file's version (StagedReplace::versionOf).
struct ItemShape
{
    QSet<QString> files;
    QSet<QString> folders;
    QHash<QString, QString> versions;
};

// Whether a walk of a tree goes into the item: a folder, never a link or a
// shortcut, which is one entry of the folder that holds it, removed as itself.
bool isWalkedInto(const RemoteFileItem &item);

// Whether the local path is a folder itself, never a link to one.
bool isLocalFolder(const QString &path);

// A listing where only "not found" counts as nothing there: every other
// failure is thrown, so that a settle never takes a failed read for an
// absent object.
QCoro::Task<QList<RemoteFileItem>> listOrNothing(std::shared_ptr<RemoteBackend> backend, QString folder);

// What a remote item holds now, hidden items included, listed in one go
// where the server can, else folder by folder; an item that is not there
// has an empty shape.
QCoro::Task<ItemShape> remoteShape(std::shared_ptr<RemoteBackend> backend, QString path, bool isDirectory);

QString within(const QString &root, const QString &relative);

QStringList sorted(const QSet<QString> &set);

// What is gone already is fine: a settle may run again after a cut. The
// journal's own copies are deleted outright, never sent to a Trash.
QCoro::Task<> deleteIfThere(std::shared_ptr<RemoteBackend> backend, QString path, bool isDirectory);

Record newRecord(const RemoteBackend &backend, const RemoteFileItem &replaced, ReplaceJournal::Method method);

// What kept a settle from running: its text, and whether the connection was
// lost (only then is its return what the record waits for).
struct Stuck
{
    QString cause;
    bool lostConnection = false;
    // The session was ended (the user's Disconnect, a quit): only the next one settles it.
    bool sessionEnded = false;
};

// Told to whoever started a replace whose undoing could not run to its end.
// Its promise holds whichever end the settle reaches; the connection's return
// is promised only where the settle stopped for a lost connection.
// mayHaveChanged: no copy into place was answered, but one may have landed.
RemoteError notSettledYet(const Record &record, const QString &cause, bool oldTouched, bool lostConnection,
                          bool sessionEnded = false, bool mayHaveChanged = false);

// Settles the record now; when the server cannot be reached, later, by a
// retry or whoever connects next. What stopped it, when it could not run.
QCoro::Task<std::optional<Stuck>> settleNowOrLater(std::shared_ptr<RemoteBackend> backend, Record record,
                                                     ReplaceJournal::Owner owner,
                                                     std::shared_ptr<std::optional<QString>> leftAlone = {},
                                                     std::shared_ptr<bool> sawNoChange = {});

// Runs one step that changes the server; its failure settles the record and is thrown.
QCoro::Task<> stepOrUndo(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner,
                         bool oldTouched, std::function<QCoro::Task<>()> step);

// Saves the record's next step; where it cannot be written, the record the
// disk still holds (onDisk) is settled as after a failed step.
QCoro::Task<> saveOrUndo(std::shared_ptr<RemoteBackend> backend, Record next, Record onDisk,
                         ReplaceJournal::Owner owner, bool oldTouched);

// Before the server changes: the record and its lock, or a text that names
// the item, its folder and the state folder.
QCoro::Task<ReplaceJournal::Owner> startRecord(Record record);

// The record's folder as the server lists it now, hidden items included;
// nullopt when the folder is gone, so that nothing of the replace is left
// to put in order. Any other failure to read it is thrown.
QCoro::Task<std::optional<QList<RemoteFileItem>>> listFolderOf(std::shared_ptr<RemoteBackend> backend, Record record);

QString quotedName(const QString &path);

// What a record says an object at path is, or "" where it does not say.
QString expectedAt(const QList<std::pair<QString, QString>> &versions, const QString &path);

// The entry of the listing at path that has the version expected, where
// one has it, else the first at path (a server may hold two of one name).
std::optional<RemoteFileItem> entryAt(const QList<RemoteFileItem> &listed, const QString &path, const QString &expected);

bool isVersion(const std::optional<RemoteFileItem> &item, const QString &expected);

// Relative paths as a message lists them: “a.txt”, “sub/b.txt” and 3 more.
// The empty path, an item's own, is named by the item's path given.
QString namesText(QStringList relatives, const QString &item = QString());
// The same, in the order given: where the order tells something, as the
// order the user selected items in.
QString namesInOrderText(const QStringList &relatives, const QString &item = QString());

// What a settle did that its caller acts on: what it leaves for the user to
// hear, where part of the item was left alone; and whether the staged copy
// is gone, deleted by this settle or found absent. Only then may a late
// write under its name be swept later: a copy a settle kept on purpose,
// because someone else changed it, is never swept.
struct Settled
{
    std::optional<QString> leftAlone;
    // Whether all that was left alone is what the server's versions can't
    // tell from a change (StagedReplace::compare): nobody is known to have changed anything.
    bool sawNoChange = false;
    // Whether all that was left alone is what can't be told from the new
    // version (a file too large to compare): nobody is known to have written there.
    bool cantTell = false;
    bool stagedGone = false;
    // Whether the item was left as the replace found it (the old one put
    // back, or never moved): the replace didn't happen.
    bool unchanged = false;
};

// The two settles a record's method takes.
QCoro::Task<Settled> settleBeside(std::shared_ptr<RemoteBackend> backend, Record record,
                                  std::shared_ptr<RemoteCancellation> stop);
QCoro::Task<Settled> settleInPlace(std::shared_ptr<RemoteBackend> backend, Record record,
                                   std::shared_ptr<RemoteCancellation> stop);

}
