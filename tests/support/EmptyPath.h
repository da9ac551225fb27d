#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

// While it lives, PATH names one folder of its own: no xdg-open, no terminal,
// no program at all is found, as on a desktop that lacks them, except the
// stand-ins a test adds.
struct EmptyPath
{
    QTemporaryDir folder;
    QByteArray saved = qgetenv("PATH");

    EmptyPath() { qputenv("PATH", folder.path().toLocal8Bit()); }
    ~EmptyPath() { qputenv("PATH", saved); }
    EmptyPath(const EmptyPath &) = delete;
    EmptyPath &operator=(const EmptyPath &) = delete;

    // Adds a program that notes its first argument (see arguments()) and
    // ends with exitCode. False when it could not be written.
    bool addRecorder(const QString &name, int exitCode)
    {
        QFile script(folder.filePath(name));
        const QByteArray text = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"${0%/*}/" + name.toUtf8()
            + ".arguments\"\nexit " + QByteArray::number(exitCode) + "\n";
        return script.open(QIODevice::WriteOnly) && script.write(text) == text.size()
            && script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The first argument of each run of the program name added, in order.
    QStringList arguments(const QString &name) const
    {
        QFile file(folder.filePath(name + QStringLiteral(".arguments")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};
