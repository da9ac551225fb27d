#pragma once

#include "services/local/FileOperationError.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/remote/ReplaceJournal.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace LocalReplace {
class FoundFolder;
}

// What the user is told where a local replace can't be done or finished.
namespace LocalReplace::Texts {

// Why the items of a record wait in their folder, found at folder and
// held open as held: only the hidden names that are there are named.
QString notWritableText(const QList<LocalReplaceRecord::Item> &items, bool download, bool notesInPlace,
                        const QString &folder, const FoundFolder &held);
// Of a record that doesn't prove itself: what it may have left, and where,
// as far as it can be read.
QString unreadableText(const QString &id);
QString stillRunningText(const QStringList &names);
// Of items of one folder, none of which was replaced.
FileOperationError unrecordedError(const QStringList &destinations, const ReplaceJournal::WriteError &error);

}
