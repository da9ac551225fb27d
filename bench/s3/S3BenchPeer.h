#pragma once

// What the S3 benchmarks share: the S3 peer with the bucket "bench", and
// rclone pointed at it through its environment alone.

#include "BenchSupport.h"
#include "S3Peer.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

namespace S3BenchPeer {

inline const QString rcloneRemote = QStringLiteral("corvanthelbench:bench");

// The remote "corvanthelbench" for rclone. The machine's own AWS settings (a
// CA bundle, a profile) are not the peer's, and the user's rclone
// configuration is never read.
inline void configureRclone(const QString &endpoint)
{
    for (const QString &variable : QProcessEnvironment::systemEnvironment().keys()) {
        if (variable.startsWith(QLatin1String("AWS_")) || variable.startsWith(QLatin1String("RCLONE_")))
            qunsetenv(qPrintable(variable));
    }
    qputenv("RCLONE_CONFIG", "/dev/null");
    qputenv("RCLONE_CONFIG_CORVANTHELBENCH_TYPE", "s3");
    qputenv("RCLONE_CONFIG_CORVANTHELBENCH_PROVIDER", "Other");
    qputenv("RCLONE_CONFIG_CORVANTHELBENCH_ACCESS_KEY_ID", S3Peer::accessKey);
    qputenv("RCLONE_CONFIG_CORVANTHELBENCH_SECRET_ACCESS_KEY", S3Peer::secret);
    qputenv("RCLONE_CONFIG_CORVANTHELBENCH_ENDPOINT", endpoint.toUtf8());
    qputenv("RCLONE_CONFIG_CORVANTHELBENCH_REGION", "us-east-1");
    qputenv("RCLONE_CONFIG_CORVANTHELBENCH_FORCE_PATH_STYLE", "true");
}

// Runs rclone quietly to its end; stops the benchmark when it fails.
inline QByteArray rclone(const QStringList &arguments)
{
    return BenchSupport::runTool(QStringLiteral("rclone"), QStringList{QStringLiteral("-q")} + arguments);
}

// The running peer with rclone pointed at it, or nothing after a line on
// standard error when rclone is missing or the peer does not start.
inline std::unique_ptr<S3Peer> start(const char *program)
{
    if (QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty()) {
        std::fprintf(stderr, "%s: rclone is not installed (scripts/bootstrap --bench installs it)\n", program);
        return nullptr;
    }
    auto peer = std::make_unique<S3Peer>(QStringList{QStringLiteral("bench")});
    if (!peer->isRunning()) {
        std::fprintf(stderr, "%s: the S3 server did not start\n", program);
        return nullptr;
    }
    configureRclone(peer->endpoint());
    return peer;
}

}
