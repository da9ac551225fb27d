#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The whole paths a typed text may stand for, found folder level by folder
// level (NativePath::readingsByLevel): where a level may be several names,
// the folder above it is listed and only the names it holds go on, so a
// path of many levels, each a stray byte or the four characters typed,
// costs a listing per such level rather than a path per combination.
namespace TypedPathReadings {

// The names of a folder's immediate subfolders (links to folders count),
// or nothing when it can't be listed.
using ListSubfolders = std::function<QCoro::Task<std::optional<QStringList>>(QString folderPath)>;
// The folder a typed text up to a level names, as the lister takes it;
// nothing when it names none (a relative text, a lone quote).
using FolderOf = std::function<std::optional<QString>(const QString &typedPrefix)>;

// The most whole readings given: levels no listing could narrow are tried
// in order up to here.
inline constexpr qsizetype maxReadings = 256;

// In the order of the levels' own readings, first level first. A level
// its folder can't be listed at, or whose folder holds none of its names
// (a case-blind volume may hold one under another case), keeps all of them;
// the last level is never narrowed, as it may name a file.
QCoro::Task<QStringList> wholeReadings(QList<QStringList> levels, ListSubfolders listSubfolders, FolderOf folderOf);

}
