#pragma once

#include <QString>

#include <optional>

// A folder as a tree provider reports it.
struct FolderInfo
{
    QString id; // providers use the path
    QString name;
    QString path;
    std::optional<bool> hasSubfolders; // absent: not determined yet
    bool isEjectable = false;
};
