#pragma once

#include "services/remote/ReplaceJournal.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

class RemoteBackend;

// Finishes the replaces a cut, a quit or a crash left half done, from their
// records in the ReplaceJournal: whenever a session of that connection
// starts, in this run or a later one, and again after a while as long as
// records are left. The records are all it needs; what it keeps in memory
// only spares the user a second alert and a replace still running its own
// record. Lives on the GUI thread.
class ReplaceRecovery
{
public:
    // How long a retry waits after a settle that could not run, doubling up to retryLimit.
    static constexpr std::chrono::milliseconds retryInterval{5000};
    static constexpr std::chrono::milliseconds retryLimit{60000};

    // Settles every record of the backend's server, whichever saved
    // connection wrote it, that no live process holds. A record that cannot
    // be settled now stays for the next try, and the user hears of it once
    // in an alert that names the item and its folder; a record of this
    // connection on another server stays, and the user hears once which
    // server still holds it; a record that cannot be read or does not prove
    // itself stays untouched, and the user hears once of its file; one whose
    // lock can be had in no way stays, and the user hears once why, naming
    // the state folder. Returns whether no record this connection could
    // settle is left.
    static QCoro::Task<bool> recover(std::shared_ptr<RemoteBackend> backend);
    // At the program's start: settles every local replace a kill cut
    // (LocalReplace::settle) whose record no live process holds, a second
    // instance of the program on this home included, and tells what it kept
    // as the replace itself tells it. A record that can't be settled now
    // stays for the next start. A record whose folder is on a network or
    // FUSE mount is settled apart, after the others, on a thread nothing
    // waits for (this task ends without it, and so may the program), and
    // where its share doesn't answer the user hears that it waits for it.
    // Never throws.
    static QCoro::Task<> settleLocal();
    // Before a command of the user's changes the item at path (an upload, a
    // replace, a delete or a rename): settles every pending record of this
    // server, whichever connection wrote it, whose item or one of whose
    // hidden names is path, holds it or lies in it, so that no retry acts
    // after the command. Throws, naming the item, when one cannot be settled
    // now. Says what it settled: a replace may have put an old item back, a
    // plain upload's partial copy puts nothing back.
    enum Settled { nothing, onlyPartialUploads, aReplace };
    static QCoro::Task<Settled> settleBefore(std::shared_ptr<RemoteBackend> backend, QString path);
    // The user was told of this record's interruption already (by the
    // command it stopped): a retry does not tell again.
    static void markTold(const QString &recordId);
    // Whether a record was made on the backend's server (ReplaceJournal::isOfServer).
    static bool isOfServer(const ReplaceJournal::Record &record, const RemoteBackend &backend);
    // From now on recovers whenever the backend's session starts, and at once
    // when it is connected already.
    static void watch(const std::shared_ptr<RemoteBackend> &backend);
    // Recovers again after a while, and so on, while the backend lives, its
    // session runs and records are left.
    static void retryLater(const std::shared_ptr<RemoteBackend> &backend);

    // Before a settle ends a record cut while its new item was being
    // written: a request of that upload may still land under the staged
    // name after the settle removed it. The name is remembered
    // (StagedLeftovers), and a later recover of that server, or a sweep a
    // little later while the session runs, removes what came back, once it
    // proves no record owns it. Nothing of it reaches the user: removals are
    // logged, and what cannot run now runs at the next try.
    static QCoro::Task<> rememberStaged(std::shared_ptr<RemoteBackend> backend, ReplaceJournal::Record record);
    // Sweeps the backend's remembered staged names once the late window has
    // passed, while the backend lives and its session runs.
    static void sweepLater(const std::shared_ptr<RemoteBackend> &backend);
};
