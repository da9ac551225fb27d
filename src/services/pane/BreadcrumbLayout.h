#pragma once

#include <QList>

// Which breadcrumb segments fit a width. Child 0 is the root, child 1 the
// overflow control (shown only while segments are hidden), and children 2…
// the path's folders in order; the current folder (the last) is always
// shown, narrowed if need be. When the row is too narrow the earliest
// folders go first, and the first folder that does not fit hides every
// folder before it too; where the current folder's whole name does not fit
// beside the root and the overflow control, the root goes as well (the
// overflow menu leads there).
namespace BreadcrumbLayout {

struct Result
{
    // The shown children in ascending order, with their widths.
    QList<int> shown;
    QList<int> widths;
    int totalWidth = 0;

    bool operator==(const Result &other) const = default;
};

// idealWidths holds every child's ideal width; available may be INT_MAX for "unbounded".
Result compute(const QList<int> &idealWidths, int spacing, int available);

}
