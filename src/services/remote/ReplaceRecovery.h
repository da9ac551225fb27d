#pragma once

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

    // Held by a replace of this process while it runs its own record, which
    // a recovery meanwhile must leave alone.
    class Running
    {
    public:
        explicit Running(QString recordId);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        QString m_recordId;
    };

    // Settles every record of the backend's connection that no replace of
    // this process is running. A record that cannot be settled now stays for
    // the next try, and the user hears of it once in an alert that names the
    // item and its folder. Returns whether no record of the connection is left.
    static QCoro::Task<bool> recover(std::shared_ptr<RemoteBackend> backend);
    // From now on recovers whenever the backend's session starts, and at once
    // when it is connected already.
    static void watch(const std::shared_ptr<RemoteBackend> &backend);
    // Recovers again after a while, and so on, while the backend lives, its
    // session runs and records are left.
    static void retryLater(const std::shared_ptr<RemoteBackend> &backend);
};
