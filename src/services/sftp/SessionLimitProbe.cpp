#include "services/sftp/SessionLimitProbe.h"

#include "services/sftp/SSHError.h"
#include "services/sftp/SSHRuntime.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct ProbeSession
{
    std::shared_ptr<QProcess> process;
    QByteArray output;
    QByteArray errors;
    bool opened = false; // its shell printed the marker
    bool ended = false;
};

using Sessions = std::vector<std::shared_ptr<ProbeSession>>;

// How often the sessions are looked at: they answer within milliseconds, and
// a signal emitted by each of them would outlive the wait that heard it.
constexpr std::chrono::milliseconds lookInterval{20};

void look(ProbeSession &session, const QByteArray &marker)
{
    session.output += session.process->readAllStandardOutput();
    session.errors += session.process->readAllStandardError();
    session.opened = session.opened || session.output.contains(marker + '\n');
    session.ended = session.process->state() == QProcess::NotRunning;
}

// Looks at the sessions until every one satisfies done or the deadline passes.
QCoro::Task<bool> waitUntil(const Sessions &sessions, QByteArray marker, bool (*done)(const ProbeSession &),
                            QDeadlineTimer deadline)
{
    for (;;) {
        bool all = true;
        for (const std::shared_ptr<ProbeSession> &session : sessions) {
            look(*session, marker);
            all = all && done(*session);
        }
        if (all)
            co_return true;
        if (deadline.hasExpired())
            co_return false;
        co_await QCoro::sleepFor(lookInterval);
    }
}

std::shared_ptr<ProbeSession> openSession(const QString &program, const QStringList &arguments,
                                          const QProcessEnvironment &environment, const QByteArray &script)
{
    auto session = std::make_shared<ProbeSession>();
    session->process = SSHRuntime::startWaiting(program, arguments, environment);
    QProcess *process = session->process.get();
    if (process->state() == QProcess::Running)
        process->write(script);
    else
        QObject::connect(process, &QProcess::started, process, [process, script] { process->write(script); });
    return session;
}

} // namespace

QCoro::Task<std::optional<SessionLimitProbe::Outcome>> SessionLimitProbe::run(QString program, QStringList arguments,
                                                                              QProcessEnvironment environment, int count,
                                                                              std::chrono::milliseconds limit,
                                                                              std::function<Own()> own)
{
    const QByteArray marker = "corvanthel-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    // The shell says it runs, then holds its session until its input ends.
    const QByteArray script = "printf '%s\\n' " + marker + "\nexec cat >/dev/null\n";
    // Locals: GCC 12 destroys temporaries inside a co_await expression twice.
    bool (*const decided)(const ProbeSession &) = [](const ProbeSession &session) { return session.opened || session.ended; };
    const QDeadlineTimer answering(limit);
    Sessions all;
    int held = 0;
    std::optional<Outcome> outcome;
    std::chrono::milliseconds pause = firstPause;
    // What the connection's own sessions were as the last pause began.
    Own before = own();
    bool settled = false;
    for (;;) {
        Sessions round;
        for (int index = held; index < count; ++index)
            round.push_back(openSession(program, arguments, environment, script));
        all.insert(all.end(), round.begin(), round.end());
        if (!co_await waitUntil(round, marker, decided, answering))
            break;
        int gained = 0;
        bool refused = false;
        bool failed = false;
        for (const std::shared_ptr<ProbeSession> &session : round) {
            if (session->opened)
                ++gained;
            else if (SSHError::saysSessionRefused(QString::fromUtf8(session->errors)))
                refused = true;
            else
                failed = true;
        }
        held += gained;
        const Own now = own();
        if (failed)
            break;
        if (!refused) {
            outcome = Outcome{held, now.running, false};
            break;
        }
        // Full now, with nothing of ours coming or going since before the
        // last pause and nothing freed by it: that is what the server holds.
        if (settled && gained == 0 && now.changes == before.changes) {
            outcome = Outcome{held, now.running, true};
            break;
        }
        if (answering.hasExpired())
            break;
        settled = pause >= settledPause;
        before = now;
        co_await QCoro::sleepFor(pause);
        pause = std::min(pause * 2, settledPause);
        // A round is only as settled as the pause before it was quiet.
        if (own().changes != before.changes)
            settled = false;
    }
    for (const std::shared_ptr<ProbeSession> &session : all)
        session->process->closeWriteChannel();
    // The sessions close before their places are given out again: one the
    // server still holds would make the next command's session look refused.
    bool (*const ended)(const ProbeSession &) = [](const ProbeSession &session) { return session.ended; };
    const QDeadlineTimer closing(limit);
    co_await waitUntil(all, marker, ended, closing);
    co_return outcome;
}
