#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// A backend whose folders can hold what no path names, so that its listings
// leave it out (S3 keys such as "f/./c" or "f//x", written by other
// clients): a command that acts on a folder's tree by paths can tell the user
// what it left.
class UnlistedEntries
{
public:
    virtual ~UnlistedEntries() = default;

    // What lies below the folder that its listings leave out, as the server names it.
    virtual QCoro::Task<QStringList> unlistedBelow(QString path) = 0;
};
