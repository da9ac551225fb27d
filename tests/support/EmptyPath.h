#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

// While it lives, PATH names one empty folder: no xdg-open, no terminal, no
// program at all is found, as on a desktop that lacks them.
struct EmptyPath
{
    QTemporaryDir folder;
    QByteArray saved = qgetenv("PATH");

    EmptyPath() { qputenv("PATH", folder.path().toLocal8Bit()); }
    ~EmptyPath() { qputenv("PATH", saved); }
    EmptyPath(const EmptyPath &) = delete;
    EmptyPath &operator=(const EmptyPath &) = delete;
};
