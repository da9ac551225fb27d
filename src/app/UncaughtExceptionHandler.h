#pragma once

#include <QString>
#include <QStringList>

// Logs an exception that escaped everything, with a stack trace, before the
// process ends the way it would have anyway.
namespace UncaughtExceptionHandler {
void install();
// The two lines logged for an exception of the given type and reason (empty: none).
QStringList logLines(const QString &typeName, const QString &reason, const QStringList &stack);
QStringList currentStack();
}
