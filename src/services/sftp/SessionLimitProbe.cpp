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

} // namespace

QCoro::Task<std::optional<SessionLimitProbe::Outcome>> SessionLimitProbe::run(QString program, QStringList arguments,
                                                                              QProcessEnvironment environment, int count,
                                                                              std::chrono::milliseconds limit)
{
    const QByteArray marker = "corvanthel-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    // The shell says it runs, then holds its session until its input ends.
    const QByteArray script = "printf '%s\\n' " + marker + "\nexec cat >/dev/null\n";
    Sessions sessions;
    for (int index = 0; index < count; ++index) {
        auto session = std::make_shared<ProbeSession>();
        session->process = SSHRuntime::startWaiting(program, arguments, environment);
        QProcess *process = session->process.get();
        if (process->state() == QProcess::Running)
            process->write(script);
        else
            QObject::connect(process, &QProcess::started, process, [process, script] { process->write(script); });
        sessions.push_back(std::move(session));
    }
    // Locals: GCC 12 destroys temporaries inside a co_await expression twice.
    bool (*const decided)(const ProbeSession &) = [](const ProbeSession &session) { return session.opened || session.ended; };
    const QDeadlineTimer answering(limit);
    const bool answered = co_await waitUntil(sessions, marker, decided, answering);

    Outcome outcome;
    bool failed = !answered;
    for (const std::shared_ptr<ProbeSession> &session : sessions) {
        if (session->opened)
            ++outcome.opened;
        else if (session->ended && SSHError::saysSessionRefused(QString::fromUtf8(session->errors)))
            outcome.refused = true;
        else
            failed = true;
        session->process->closeWriteChannel();
    }
    // The sessions close before their places are given out again: one the
    // server still holds would make the next command's session look refused.
    bool (*const ended)(const ProbeSession &) = [](const ProbeSession &session) { return session.ended; };
    const QDeadlineTimer closing(limit);
    co_await waitUntil(sessions, marker, ended, closing);
    if (failed)
        co_return std::nullopt;
    co_return outcome;
}
