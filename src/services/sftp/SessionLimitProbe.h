#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// How many sessions a server opens at once on one connection, asked before
// long work takes any: `count` command sessions are opened side by side
// through the master, each holding its shell open until all have answered.
// The server answers the requests of one connection in the order they came,
// so those it opened before its first refusal are what it takes beside the
// sessions that were open already. GUI thread only.
class SessionLimitProbe
{
public:
    struct Outcome
    {
        int opened = 0;
        bool refused = false; // the server refused at least one of them
    };

    // program and arguments open one command session through the master
    // (ssh ... "sh -s"). Nothing when nothing decisive came within limit
    // (the master gone, a session that failed for another reason): the
    // server's limit is then as unknown as before.
    static QCoro::Task<std::optional<Outcome>> run(QString program, QStringList arguments,
                                                   QProcessEnvironment environment, int count,
                                                   std::chrono::milliseconds limit);
};
