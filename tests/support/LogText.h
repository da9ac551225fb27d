#pragma once

#include "platform/AppLogger.h"
#include "platform/AppPaths.h"

#include <QFile>
#include <QString>

// Everything the process has logged so far (the test home's log file).
inline QString loggedText()
{
    AppLogger::shared().flush();
    QFile file(AppPaths::logsDirectory() + QStringLiteral("/") + QString::fromLatin1(AppLogger::fileName));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
