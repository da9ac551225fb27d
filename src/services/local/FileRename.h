#pragma once

#include <QCoroTask>
#include <QString>

// Renaming a local item in its own folder. The move never replaces an
// existing item, and a name can never lead outside the folder.
namespace FileRename {

inline const QString temporaryPrefix = QStringLiteral(".corvanthel-rename-");

// The message for a destination that exists already.
QString nameTakenMessage(const QString &name);

struct Outcome
{
    bool ok = false;
    QString message; // user-facing, when !ok
    QString errorDescription; // the system's text, for the log
};

// Moves from to to, both in one folder, refusing to replace anything. A
// change of letter case on a file system that ignores case goes through a
// temporary name; when the second step fails the item is moved back.
Outcome moveItemHandlingCaseChange(const QString &from, const QString &to);

// Renames the item at path to newName (already trimmed) off the GUI thread.
// On success every cache hears of it through the notification hub's
// "path moved", and the new path is returned. A name that cannot name an
// item in the folder, or a move the file system refuses, is logged and
// thrown as a FileOperationError carrying the text to show.
QCoro::Task<QString> renameItem(QString path, QString newName);

}
