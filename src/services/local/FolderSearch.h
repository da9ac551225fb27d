#pragma once

#include "platform/FolderNameIndex.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <array>

// Finds folders whose names contain the typed words, for the path bar of a
// local pane, and ranks them so that the likeliest folder comes first.
namespace FolderSearch {

constexpr int timeLimitMsecs = 15000;

// The query split at white space, empty parts dropped.
QStringList tokens(const QString &query);
// Whether at least one token has three or more characters (as a reader counts them).
bool isSearchableQuery(const QString &query);
// (match class, place penalty, depth): smaller ranks first.
std::array<int, 3> rank(const QString &path, const QStringList &tokens, const QString &homePrefix);
// The paths without duplicates, best first, at most limit of them.
QStringList ranked(const QStringList &paths, const QStringList &tokens, const QString &homePrefix, int limit);

// Absolute folder paths, best first, at most limit long. Waits at most
// timeLimit for the index and ranks what it found by then; an empty list
// stands for every kind of failure, and for a search cancelled meanwhile.
QCoro::Task<QStringList> search(QString query, int limit, FolderNameIndex::CancelFlag cancel = {},
                                FolderNameIndex::Options options = {}, int timeLimit = timeLimitMsecs);

}
