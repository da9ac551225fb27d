#pragma once

#include <QString>
#include <QStringList>

// Whether an application runs, for applications known by an identifier on
// another platform. Linux knows processes by name only, so a setting lists
// the process names that stand for an identifier ("runningAppProcessNames_"
// followed by the identifier, names separated by commas). With no names set
// the application counts as running: a machine without that application
// configured never shows a "not running" warning it cannot act on.
// Callable from any thread; a scan of /proc is quick and never waits on a mount.
namespace RunningApps {

QString settingKey(const QString &applicationId);
QStringList processNames(const QString &applicationId);
bool isRunning(const QString &applicationId);
// Whether a process whose name (as /proc/<pid>/comm gives it, or the file
// name of its executable) is one of names runs now.
bool anyProcessNamed(const QStringList &names);

}
