#pragma once

#include "platform/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QtTest>

// Small helpers for tests over real temporary folders.
namespace LocalFixtures {

inline void touch(const QString &path, const QByteArray &content = {})
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

inline void makeFolder(const QString &path)
{
    QVERIFY2(QDir().mkpath(path), qPrintable(path));
}

// The lines of the shared log written so far that contain the text.
inline QStringList logLinesContaining(const QString &text)
{
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.contains(text))
            lines.append(line);
    }
    return lines;
}

}
