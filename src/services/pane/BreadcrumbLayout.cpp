/*
 * Chooses the visible breadcrumb children and their widths in one pass of arithmetic, without
 * touching any widget. It first tries the row without the overflow control, then reserves room for
 * that control and the current folder, and adds earlier folders from the end backwards.
 */
#include "services/pane/BreadcrumbLayout.h"

#include <algorithm>

BreadcrumbLayout::Result BreadcrumbLayout::compute(const QList<int> &idealWidths, int spacing, int available)
{
    Result result;
    const int count = int(idealWidths.size());
    const auto show = [&](int index, int width) {
        result.shown.append(index);
        result.widths.append(width);
    };
    if (count < 2) {
        for (int i = 0; i < count; ++i)
            show(i, idealWidths[i]);
        result.totalWidth = count == 1 ? idealWidths[0] : 0;
        return result;
    }
    // Child 1 is skipped, as the overflow control is absent when everything fits. The sums are
    // 64-bit so that large widths do not overflow int.
    qint64 full = idealWidths[0];
    for (int i = 2; i < count; ++i)
        full += spacing + idealWidths[i];
    if (full <= available) {
        show(0, idealWidths[0]);
        for (int i = 2; i < count; ++i)
            show(i, idealWidths[i]);
        result.totalWidth = int(full);
        return result;
    }

    qint64 running = qint64(idealWidths[0]) + spacing + idealWidths[1];
    QList<std::pair<int, int>> kept; // from the last segment backwards
    bool rootShown = true;
    if (count > 2) {
        const int last = count - 1;
        // The current folder's name comes before the root's: the overflow menu leads there too.
        if (qint64(available) - running - spacing < idealWidths[last]) {
            rootShown = false;
            running = idealWidths[1];
        }
        const qint64 room = qint64(available) - running - spacing;
        const int width = int(std::clamp<qint64>(room, 0, idealWidths[last]));
        kept.append({last, width});
        running += spacing + width;
        // With widths 50, 20, 80, 60, 70, spacing 5 and 220 available, running goes from 75 to 150
        // to 215; child 2 would need 300, so 0, 1, 3 and 4 are shown.
        for (int i = last - 1; i >= 2; --i) {
            if (running + spacing + idealWidths[i] > available)
                break;
            kept.append({i, idealWidths[i]});
            running += spacing + idealWidths[i];
        }
    }
    if (rootShown)
        show(0, idealWidths[0]);
    show(1, idealWidths[1]);
    for (auto it = kept.crbegin(); it != kept.crend(); ++it)
        show(it->first, it->second);
    result.totalWidth = int(running);
    return result;
}
