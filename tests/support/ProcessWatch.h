#pragma once

#include "TestWaits.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>

#include <sys/types.h>

// Finding and watching the processes a test's copies start.
namespace ProcessWatch {

// The process ids pgrep finds with arguments.
inline QList<pid_t> pgrep(const QStringList &arguments)
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("/usr/bin/pgrep"), arguments);
    if (!pgrep.waitForFinished(TestWaits::limit))
        return {};
    QList<pid_t> pids;
    for (const QString &line : QString::fromLatin1(pgrep.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        pids << pid_t(line.toInt());
    return pids;
}

// The scp copies whose command line matches pattern.
inline QList<pid_t> scpProcesses(const QString &pattern)
{
    return pgrep({QStringLiteral("-f"), QStringLiteral("--"), QStringLiteral("^/usr/bin/scp .*") + pattern});
}

inline QList<pid_t> childProcesses(pid_t parent)
{
    return pgrep({QStringLiteral("-P"), QString::number(parent)});
}

// pid and every process below it.
inline QList<pid_t> processTree(pid_t pid)
{
    QList<pid_t> tree{pid};
    for (qsizetype at = 0; at < tree.size(); ++at)
        tree += childProcesses(tree.at(at));
    return tree;
}

inline bool isGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether pid has ended: gone, or a zombie nobody reaped yet (an orphan's
// new parent may take its time, or never reap it).
inline bool hasEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state follows the command name's closing parenthesis.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The command line of pid, its arguments joined by blanks; empty once it has ended.
inline QString commandLine(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    text.replace('\0', ' ');
    return QString::fromLocal8Bit(text.trimmed());
}

// Large and sparse: a copy of it is still running when a test acts on it.
inline bool writeHugeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(qint64(4) << 30);
}

}
