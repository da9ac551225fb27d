#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The whole paths a typed text may stand for, found folder level by folder
// level (NativePath::readingsByLevel) and tried one by one as each is found:
// where a level may be several names, the folder above it is listed and only
// the names it holds go on, so a path of many levels, each a stray byte or
// the four characters typed, costs about a listing per such level, whether
// it leads somewhere or nowhere, rather than a path per combination.
namespace TypedPathReadings {

// What a listing tells of a folder on the way.
struct Subfolders
{
    enum class Read {
        listed,    // names holds its immediate subfolders (links to folders count)
        absent,    // nothing is there, or not a folder: nothing below it is either
        unreadable // it may be there, but its names can't be read
    };
    Read read = Read::unreadable;
    QStringList names;
};

using ListSubfolders = std::function<QCoro::Task<Subfolders>(QString folderPath)>;
// A local folder's, read in place. Blocks: never call it on the GUI thread.
Subfolders localSubfolders(const QString &folderPath);
// The folder a typed text up to a level names, as the lister takes it;
// nothing when it names none (a relative text, a lone quote).
using FolderOf = std::function<std::optional<QString>(const QString &typedPrefix)>;
// Tries one whole reading; true when it is the one (the search ends there).
using Attempt = std::function<QCoro::Task<bool>(QString whole)>;

// Depth first, in the order of the levels' own readings, first level first,
// each whole reading handed to attempt as soon as it is found; true once an
// attempt said so, false when none did. Of a level's names only those its
// folder holds go on (none held as typed: those it holds in another letter
// case, as a case-blind volume stores them); a folder that isn't there ends
// its branch, and one that can't be listed keeps all the names, once: a
// second below it that can't be listed either ends that branch, so a server
// that reports a missing folder as some other failure never multiplies the
// readings. The last level is never narrowed, as it may name a file. A
// lister or an attempt that throws ends the search with its failure (a
// lost connection reads nothing more).
// Without a lister every combination is tried, in that order.
QCoro::Task<bool> tryReadings(QList<QStringList> levels, ListSubfolders listSubfolders, FolderOf folderOf,
                              Attempt attempt);

}
