// A second window of the program, as far as the replace journal goes: it
// opens the same connection in a process of its own, sharing the first
// one's home, and finishes whatever replaces it may, as a session start
// does. Prints how many records of the connection are left and exits 0
// once its recovery has run.
//
//   replace_recovery_probe folder <root> <connection id>
//   replace_recovery_probe s3 <endpoint> <region> <bucket> <access key> <connection id>
//       (the secret access key on standard input)
//   replace_recovery_probe sftp <host> <port> <user> <key> <known hosts> <connection id>
//       (the key's passphrase from the keychain the first process saved it in)

#include "FolderBackend.h"

#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/AppError.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/s3/S3Session.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"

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
    std::unique_ptr<SFTPConnection> sftpConnection;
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
    } else if (arguments.size() == 7 && arguments.at(0) == QLatin1String("sftp")) {
        // The first process's own host keys, never the user's files.
        SSHClient::setExtraOptions({QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                                    QStringLiteral("UserKnownHostsFile=") + arguments.at(5), QStringLiteral("-o"),
                                    QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                                    QStringLiteral("IdentitiesOnly=yes")});
        sftpConnection = std::make_unique<SFTPConnection>(QStringLiteral("Second window"), arguments.at(1),
                                                          arguments.at(2).toLongLong(), arguments.at(3), arguments.at(4));
        sftpConnection->setUuid(arguments.at(6));
        // A bare session, as the S3 one: a manager's would start a recovery of its own beside this one.
        auto session = std::make_shared<SFTPSession>(sftpConnection.get());
        try {
            QCoro::waitFor(session->connect());
            backend = session;
        } catch (const AppError &error) {
            std::fprintf(stderr, "the SFTP session did not connect: %s\n", qPrintable(error.userMessage()));
            return 1;
        }
    } else {
        std::fputs("usage: replace_recovery_probe folder <root> <id> | s3 <endpoint> <region> <bucket> <key> <id>"
                   " | sftp <host> <port> <user> <key> <known hosts> <id>\n",
                   stderr);
        return 2;
    }
    QCoro::waitFor(ReplaceRecovery::recover(backend));
    const qsizetype left = ReplaceJournal::pending(backend->connectionId()).size();
    std::printf("left %d\n", int(left));
    std::fflush(stdout);
    if (sftpConnection) {
        QCoro::waitFor(backend->disconnect());
        backend.reset();
        SSHRuntime::stopOwnAgent();
    }
    return 0;
}
