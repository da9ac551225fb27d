// A second window of the program, as far as the replace journal goes: it
// opens the same connection in a process of its own, sharing the first
// one's home, and finishes whatever replaces it may, as a session start
// does. Prints how many records of the connection are left and exits 0
// once its recovery has run.
//
//   replace_recovery_probe folder <root> <connection id>
//   replace_recovery_probe s3 <endpoint> <region> <bucket> <access key> <connection id>
//       (the secret access key on standard input)

#include "FolderBackend.h"

#include "models/S3Connection.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/s3/S3Session.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    std::shared_ptr<RemoteBackend> backend;
    std::unique_ptr<S3Connection> connection;
    if (arguments.size() == 3 && arguments.at(0) == QLatin1String("folder")) {
        backend = std::make_shared<FolderBackend>(arguments.at(1), RemoteCapability::s3Session | RemoteCapability::rename,
                                                  arguments.at(2));
    } else if (arguments.size() == 6 && arguments.at(0) == QLatin1String("s3")) {
        std::string secret;
        std::getline(std::cin, secret);
        connection = std::make_unique<S3Connection>(QStringLiteral("Second window"), arguments.at(1), arguments.at(2),
                                                    arguments.at(3), arguments.at(4), true);
        connection->setUuid(arguments.at(5));
        backend = std::make_shared<S3Session>(connection.get(), QString::fromStdString(secret));
    } else {
        std::fputs("usage: replace_recovery_probe folder <root> <id> | s3 <endpoint> <region> <bucket> <key> <id>\n", stderr);
        return 2;
    }
    QCoro::waitFor(ReplaceRecovery::recover(backend));
    const qsizetype left = ReplaceJournal::pending(backend->connectionId()).size();
    std::printf("left %d\n", int(left));
    return 0;
}
