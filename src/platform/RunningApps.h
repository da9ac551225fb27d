#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Whether an application runs, for applications known by an identifier on
// another platform. Linux knows processes by name only, so a setting lists
// the process names that stand for an identifier ("runningAppProcessNames_"
// followed by the identifier, names separated by commas). With no names set
// the application counts as running: a machine without that application
// configured never shows a "not running" warning it cannot act on.
namespace RunningApps {

QString settingKey(const QString &applicationId);
// Reads the setting: call it on the GUI thread, where the settings live.
QStringList processNames(const QString &applicationId);
// The setting is read on the calling thread, /proc on a worker: a look at
// every process is many reads, and one stuck process can hold one up.
QCoro::Task<bool> isRunning(QString applicationId);
// Whether a process whose name (as /proc/<pid>/comm gives it, or the file
// name of its executable) is one of names runs now. Blocking: call it off
// the GUI thread.
bool anyProcessNamed(const QStringList &names);

}
