#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What lies at a resolved typed path, read on a worker thread: whether
// anything is there, whether it is a folder, and the path spelled as the
// file system stores each name (a folder typed in the wrong letter case on
// a case-blind volume opens under its stored name).
struct TypedPathTarget
{
    QString path;
    bool isDirectory = false;

    // Nothing when nothing is there. Blocks: never call it on the GUI thread.
    static std::optional<TypedPathTarget> probe(const QString &absolutePath);
    // The path with each name replaced by the one stored in its folder when
    // that differs only in letter case; names found as typed stay.
    static QString storedLetterCase(const QString &absolutePath);
};
