#pragma once

#include "services/sftp/SSHClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QString>

#include <csignal>

#include <unistd.h>

// The OpenSSH server of scripts/peers/sshd, started for one test or benchmark
// program and stopped at its end. ssh gets its own known_hosts and identity from it and
// never reads the real user's files.
//
// Run as root, the server's login user is an account of its own with a plain
// POSIX shell, not the user running the tests: files meant to be seen,
// renamed or deleted through the server live in workFolder() or a tree
// given to that user with handOver(), as the server's own files would be.
class SSHPeer
{
public:
    // serverOptions: lines added to the server's configuration ("MaxSessions 3").
    bool start(const QStringList &serverOptions = {})
    {
        // A folder of its own per server: a program may run several at once.
        static int started = 0;
        m_folder = QDir::tempPath() + QStringLiteral("/corvanthel-sshd-") + QString::number(QCoreApplication::applicationPid())
            + u'-' + QString::number(++started);
        QProcess peer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANTHEL_SSHD_OPTIONS"), serverOptions.join(u'\n'));
        peer.setProcessEnvironment(environment);
        peer.start(QStringLiteral(CORVANTHEL_PEERS_DIR "/sshd"), {QStringLiteral("start"), m_folder});
        // A bound only: on a loaded machine many tests start their servers at once.
        if (!peer.waitForFinished(300000) || peer.exitCode() != 0) {
            qWarning().noquote() << "the sshd peer did not start:" << peer.readAllStandardError();
            return false;
        }
        for (const QString &line : QString::fromUtf8(peer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            m_values.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        SSHClient::setExtraOptions(clientOptions());
        return true;
    }

    // What ssh and scp are given in place of the user's own files.
    QStringList clientOptions() const
    {
        return {QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                QStringLiteral("UserKnownHostsFile=") + value("KNOWN_HOSTS"), QStringLiteral("-o"),
                QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes")};
    }

    void stop()
    {
        if (!m_folder.isEmpty())
            QProcess::execute(QStringLiteral(CORVANTHEL_PEERS_DIR "/sshd"), {QStringLiteral("stop"), m_folder});
        m_folder.clear();
    }

    QString value(const char *key) const { return m_values.value(QString::fromLatin1(key)); }
    qint64 port() const { return value("PORT").toLongLong(); }
    // The login user's name and its home on the server.
    QString user() const { return value("USER"); }
    QString home() const { return value("HOME"); }
    // A folder only the login user may change, deleted when the server stops.
    QString workFolder() const { return value("WORK"); }

    // Makes path and everything below it the login user's (or owner's), so
    // the server can rename or delete what a test wrote there. Nothing to do
    // when the tests run as that user. Only what the tests wrote as root
    // changes hands: a chown moves a file's change time, and what the server
    // had already must read as untouched.
    bool handOver(const QString &path, QString owner = {}) const
    {
        if (owner.isEmpty())
            owner = user();
        if (geteuid() != 0 || owner == QLatin1String("root"))
            return true;
        const int code = QProcess::execute(QStringLiteral("/bin/chown"),
                                           {QStringLiteral("-R"), QStringLiteral("--from=root"), QStringLiteral("--"), owner + u':', path});
        if (code != 0)
            qWarning().noquote() << "could not hand" << path << "over to" << owner;
        return code == 0;
    }

    // The login shells the server has an account for ("dash", "bash",
    // "fish", "tcsh" as root; the test user's own shell otherwise), and
    // that account's name and work folder.
    QStringList shells() const { return value("SHELLS").split(u' ', Qt::SkipEmptyParts); }
    QString shellUser(const QString &shell) const { return m_values.value(QStringLiteral("USER_") + shell); }
    QString shellWorkFolder(const QString &shell) const { return m_values.value(QStringLiteral("WORK_") + shell); }

    // Stops or resumes every process the server runs for its sessions (not
    // the listening server itself): the connections stay open, and nothing
    // on them answers. False when there was no session to stop.
    bool freezeSessions(bool frozen) const
    {
        QFile pidFile(m_folder + QStringLiteral("/sshd.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return false;
        const pid_t server = pid_t(pidFile.readAll().trimmed().toLongLong());
        if (server <= 0)
            return false;
        QList<pid_t> parents{server};
        QList<pid_t> sessions;
        // Children first found, then theirs, until no new process turns up.
        for (int round = 0; round < 4; ++round) {
            const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &entry : entries) {
                bool number = false;
                const pid_t pid = pid_t(entry.toLongLong(&number));
                if (!number || sessions.contains(pid))
                    continue;
                QFile statFile(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
                if (!statFile.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray stat = statFile.readAll();
                // The fields after the command name's closing parenthesis: state, then the parent's id.
                const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
                if (fields.size() > 1 && parents.contains(pid_t(fields.at(1).toLongLong())))
                    sessions.append(pid);
            }
            parents = QList<pid_t>{server} + sessions;
        }
        for (const pid_t pid : std::as_const(sessions))
            ::kill(pid, frozen ? SIGSTOP : SIGCONT);
        return !sessions.isEmpty();
    }

private:
    QString m_folder;
    QHash<QString, QString> m_values;
};
