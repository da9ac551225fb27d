#pragma once

#include "BenchSupport.h"
#include "SSHPeer.h"

#include "platform/AppError.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>

#include <cstdio>
#include <exception>

namespace SFTPBench {

// What every SFTP benchmark starts from: a throwaway home, no agent to
// answer for the key, and the test server. False (with the reason printed)
// when the server did not start.
inline bool startPeer(SSHPeer &peer, const char *benchName)
{
    if (peer.start())
        return true;
    std::fprintf(stderr, "%s: the OpenSSH server did not start\n", benchName);
    return false;
}

inline void isolate()
{
    BenchSupport::isolateHome();
    qunsetenv("SSH_AUTH_SOCK");
}

// Runs a task to its end and keeps the text of its failure: QCoro's
// waitFor() never returns from a task that throws, so it is caught inside.
struct Waiter
{
    QString failure;

    bool operator()(QCoro::Task<> task)
    {
        auto guarded = [this, &task]() -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (const std::exception &error) {
                failure = userFacingText(error);
            }
        };
        QCoro::waitFor(guarded());
        return failure.isEmpty();
    }
};

}
