#pragma once

#include <QProcess>
#include <QTemporaryDir>

// s3rver on 127.0.0.1 behind the signature verifier of scripts/peers/s3-server,
// with the buckets named at start. Lives as long as the object; a peer that
// does not start fails the test loudly.
class S3Peer
{
public:
    static constexpr auto accessKey = "S3RVER";
    static constexpr auto secret = "S3RVER";

    explicit S3Peer(const QStringList &buckets)
    {
        QStringList arguments{QStringLiteral("--install-dir"), QStringLiteral(CORVANTHEL_BINARY_DIR "/peers"),
                              QStringLiteral("--data"), m_data.path()};
        for (const QString &bucket : buckets)
            arguments << QStringLiteral("--bucket") << bucket;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(CORVANTHEL_SOURCE_DIR "/scripts/peers/s3-server"), arguments);
        // The first run installs s3rver from the npm registry.
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(180'000);
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("listening "))
            m_port = line.mid(10).toInt();
    }

    ~S3Peer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished();
    }

    bool isRunning() const { return m_port > 0; }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    int m_port = 0;
};
