#pragma once

#include "platform/AppLogger.h"
#include "platform/AppPaths.h"

#include <QFile>
#include <QString>
#include <QStringList>

// Everything the process has logged so far (the test home's log file).
inline QString loggedText()
{
    AppLogger::shared().flush();
    QFile file(AppPaths::logsDirectory() + QStringLiteral("/") + QString::fromLatin1(AppLogger::fileName));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The "Setting changed" lines logged since `from` (a length of the log text),
// each from its "Setting changed: " on.
inline QStringList settingLinesSince(qsizetype from)
{
    QStringList lines;
    const QStringList all = loggedText().mid(from).split(QLatin1Char('\n'));
    for (const QString &line : all) {
        const qsizetype at = line.indexOf(QStringLiteral("Setting changed: "));
        if (at >= 0)
            lines << line.mid(at);
    }
    return lines;
}
