// Connects to the test's OpenSSH server, starts an upload that takes long,
// says so and waits to be killed: what a crash during a copy leaves running.
// Arguments: port, user, key, passphrase, local file, remote path, then the
// options ssh and scp are given.
#include "TaskFailure.h"

#include "services/sftp/SSHClient.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 7)
        return 2;
    SSHClient::setExtraOptions(arguments.mid(7));
    SSHClient client(QStringLiteral("127.0.0.1"), arguments.at(1).toLongLong(), arguments.at(2), arguments.at(3));
    if (const std::optional<TaskFailure> failure = taskFailure(client.connect(arguments.at(4), {}))) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(failure->message));
        return 3;
    }
    // Never awaited: the process is killed while it runs.
    QCoro::Task<> copy = client.upload(QUrl::fromLocalFile(arguments.at(5)), arguments.at(6),
                                       arguments.at(6) + QStringLiteral(".part"));
    std::printf("copying\n");
    std::fflush(stdout);
    return application.exec();
}
