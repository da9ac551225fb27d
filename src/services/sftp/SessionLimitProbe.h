#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// How many sessions a server holds at once for one connection, asked before
// long work takes any: `count` command sessions are opened side by side
// through the master, each holding its shell open until the probe ends.
//
// A refusal counts only where it shows the server full: the connection's
// other sessions may be opening or closing at that instant (a command just
// ended is still being closed there), so refused sessions are asked for
// again after a pause, for as long as that gains one or the connection's own
// sessions change; only a round that gains nothing after a settled pause,
// with the connection's own sessions as they were, is the server's limit.
// GUI thread only.
class SessionLimitProbe
{
public:
    // The connection's own sessions besides the probe's: how many run, and a
    // count that moves whenever one starts or ends.
    struct Own
    {
        int running = 0;
        quint64 changes = 0;
    };

    struct Outcome
    {
        int held = 0;      // the probe's own sessions open at its end
        int own = 0;       // the connection's other sessions open beside them
        bool refused = false; // the server was seen full: held + own is what it holds
    };

    // program and arguments open one command session through the master
    // (ssh ... "sh -s"). Nothing when nothing decisive came within limit
    // (the master gone, a session that failed for another reason, sessions
    // of the connection's own that never settled): the server's limit is
    // then as unknown as before.
    static QCoro::Task<std::optional<Outcome>> run(QString program, QStringList arguments,
                                                   QProcessEnvironment environment, int count,
                                                   std::chrono::milliseconds limit, std::function<Own()> own);

    // The pauses before refused sessions are asked for again: doubling from
    // the first, and a refusal is the server's limit only after the last.
    static constexpr std::chrono::milliseconds firstPause{250};
    static constexpr std::chrono::milliseconds settledPause{1000};
};
