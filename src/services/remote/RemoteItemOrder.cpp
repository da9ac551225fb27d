#include "services/remote/RemoteItemOrder.h"

#include "platform/Collation.h"

#include <algorithm>

void sortRemoteItemsFoldersFirst(QList<RemoteFileItem> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const RemoteFileItem &a, const RemoteFileItem &b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return Collation::localizedStandardCompare(a.name, b.name) < 0;
    });
}
