#pragma once

#include "models/RemoteFileItem.h"

#include <QList>

// The order of every remote listing a backend returns: folders first, then
// names as people expect them (case-insensitive, numbers by value); stable.
void sortRemoteItemsFoldersFirst(QList<RemoteFileItem> &items);
