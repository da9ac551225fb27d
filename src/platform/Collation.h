#pragma once

#include <QCollator>
#include <QLocale>
#include <QString>

#include "platform/OverwriteVector.h"

#include <functional>

// Name comparison as people expect it in a file manager. Under the C/POSIX
// locale QCollator ignores numeric mode ("file9" after "file10"), so the
// collators fall back to en_US there.
namespace Collation {

// The locale used for collation and display: the system's, or en_US when it is C/POSIX.
QLocale effectiveLocale();

// Case-insensitive, numbers by value ("file9" before "file10"): the order of names in lists.
int localizedStandardCompare(const QString &a, const QString &b);
// Case-insensitive, digits as text.
int localizedCaseInsensitiveCompare(const QString &a, const QString &b);

// Collators for callers that precompute sort keys; one per thread.
const QCollator &standardCollator();
const QCollator &caseInsensitiveCollator();

enum class NameOrder {
    standard,        // as localizedStandardCompare
    caseInsensitive, // as localizedCaseInsensitiveCompare
};

// The order of many names at once.
struct Ranking
{
    OverwriteVector<int> order; // positions: by group, then name; equal ones keep their position order
    OverwriteVector<int> rank;  // per position: where in order the first item equal to it (group and name) stands
};

// Ranks count names, name(i) being the one at position i. Each name gets one
// sort key, made in parallel with the others, and sorting compares only
// their bytes; large inputs are sorted in parallel parts and merged. Smaller
// groups come first; without group(i) every item is in group 0. The functions
// are called from several threads at once, each exactly once per position,
// so a caller may read what else it needs of item i there as well.
Ranking rank(int count, const std::function<QStringView(int)> &name, NameOrder order,
             const std::function<int(int)> &group = {});

}
