#pragma once

#include "services/local/LocalReplace.h"

#include <QList>
#include <QSet>
#include <QString>

#include <utility>

namespace LocalReplace::Steps {

// Settles what the records nobody runs say of the items names of folder,
// before a newer command acts on them: a record acted on after the user
// did would take the newer command's work for its own. Throws
// FileOperationError where such a record is still running, having told
// what the ones settled before it kept.
QList<std::pair<QString, Outcome>> settleEarlier(const QString &folder, const QSet<QString> &names);

}
