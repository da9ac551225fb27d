#pragma once

#include <QString>

// One remote entry in a copy or a drag: just enough to fetch it later.
struct RemoteDragItem
{
    QString name;
    QString path;
    bool isDirectory = false;

    bool operator==(const RemoteDragItem &other) const = default;
};
