#pragma once

#include "services/sftp/SSHClient.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QCoreApplication>
#include <QDebug>

// The OpenSSH server of scripts/peers/sshd, started for one test or benchmark
// program and stopped at its end. ssh gets its own known_hosts and identity from it and
// never reads the real user's files.
class SSHPeer
{
public:
    bool start()
    {
        m_folder = QDir::tempPath() + QStringLiteral("/corvanthel-sshd-") + QString::number(QCoreApplication::applicationPid());
        QProcess peer;
        peer.start(QStringLiteral(CORVANTHEL_PEERS_DIR "/sshd"), {QStringLiteral("start"), m_folder});
        if (!peer.waitForFinished(60000) || peer.exitCode() != 0) {
            qWarning().noquote() << "the sshd peer did not start:" << peer.readAllStandardError();
            return false;
        }
        for (const QString &line : QString::fromUtf8(peer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            m_values.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        SSHClient::setExtraOptions({QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                                    QStringLiteral("UserKnownHostsFile=") + value("KNOWN_HOSTS"), QStringLiteral("-o"),
                                    QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                                    QStringLiteral("IdentitiesOnly=yes")});
        return true;
    }

    void stop()
    {
        if (!m_folder.isEmpty())
            QProcess::execute(QStringLiteral(CORVANTHEL_PEERS_DIR "/sshd"), {QStringLiteral("stop"), m_folder});
        m_folder.clear();
    }

    QString value(const char *key) const { return m_values.value(QString::fromLatin1(key)); }
    qint64 port() const { return value("PORT").toLongLong(); }

private:
    QString m_folder;
    QHash<QString, QString> m_values;
};
