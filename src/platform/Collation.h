#pragma once

#include <QCollator>
#include <QLocale>
#include <QString>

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

}
