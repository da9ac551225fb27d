// Starts a child that ignores SIGTERM, hands it to SSHRuntime::stopInBackground
// and ends the application at once, as a quit does while an ssh process is
// still ending. Prints the child's process id.
#include "services/sftp/SSHRuntime.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    auto *child = new QProcess;
    child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; exec sleep 60")});
    // The trap is set once it says so: SIGTERM alone cannot end it then.
    if (!child->waitForReadyRead(60000))
        return 2;
    std::printf("%lld\n", static_cast<long long>(child->processId()));
    std::fflush(stdout);
    SSHRuntime::stopInBackground(child);
    return 0;
}
