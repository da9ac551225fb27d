/*
 * Sorts a listing in place: the folder test decides first, and names are compared only between two
 * items that agree on it.
 */
#include "services/remote/RemoteItemOrder.h"

#include "platform/Collation.h"

#include <algorithm>

void sortRemoteItemsFoldersFirst(QList<RemoteFileItem> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const RemoteFileItem &a, const RemoteFileItem &b) {
        if (a.opensAsFolder() != b.opensAsFolder())
            return a.opensAsFolder();
        return Collation::localizedStandardCompare(a.name, b.name) < 0;
    });
}
