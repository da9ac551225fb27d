/*
 * Turns an application identifier into process names through a setting, then looks for those names
 * in /proc. isRunning() ties the two together: it reads the names first, on the caller's thread,
 * and only the scan goes to a worker. An empty name list ends the question early with true.
 */
#include "platform/RunningApps.h"

#include "platform/UserDefaults.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

QString RunningApps::settingKey(const QString &applicationId)
{
    return QStringLiteral("runningAppProcessNames_") + applicationId;
}

QStringList RunningApps::processNames(const QString &applicationId)
{
    const QString value = UserDefaults::standard().stringValue(settingKey(applicationId));
    QStringList names;
    // Blank parts are dropped: "foo, ,bar," gives foo and bar.
    for (const QString &name : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (const QString trimmed = name.trimmed(); !trimmed.isEmpty())
            names << trimmed;
    }
    return names;
}

QCoro::Task<bool> RunningApps::isRunning(QString applicationId)
{
    const QStringList names = processNames(applicationId);
    if (names.isEmpty())
        co_return true;
    co_return co_await QtConcurrent::run(&anyProcessNamed, names);
}

bool RunningApps::anyProcessNamed(const QStringList &names)
{
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : processes) {
        bool numeric = false;
        // Only the flag matters: /proc also holds entries such as "sys" that are no process.
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && names.contains(QString::fromLocal8Bit(comm.readAll()).trimmed()))
            return true;
        // comm is cut at 15 bytes; the executable's name is whole.
        const QString executable = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
        // The target is empty when the link can't be read, as for many processes of other users;
        // then comm alone decides.
        if (!executable.isEmpty() && names.contains(QFileInfo(executable).fileName()))
            return true;
    }
    return false;
}
