#pragma once

#include "services/local/FileCopier.h"
#include "services/local/LocalReplace.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/remote/OldTreeRemoval.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct stat;

// The steps of a local replace that its command and the settle of an
// interrupted one both take. They block on the disk.
namespace LocalReplace::Steps {

// What a rename of an item keeps of its version: all but its change time.
QString renameKeptVersion(const struct stat &info);

// Of the old item aside in folder, anything but a folder, removes it where
// it still reads as the version the user answered on (before: its status
// just before the swap put it there).
OldTreeRemoval::Kept removeOldFile(int folder, const QString &aside, const struct stat &before, const QString &answered);

// Of the old item aside in folder, now that the new one is in the place of
// name there: a folder loses what still reads as in tree, anything else
// goes whole as removeFile judges it; what is left is kept visible beside
// the new one. Without tree or removeFile it is kept whole.
using FileRemoval = std::function<OldTreeRemoval::Kept(const FoundFolder &folder, const QString &aside)>;
Outcome removeOld(const FoundFolder &folder, const QString &aside, const QString &name,
                  const std::optional<OldTreeRemoval::Tree> &tree, const FileRemoval &removeFile,
                  const QList<LocalReplaceRecord::Unlinked> &unlinked = {},
                  const FileCopier::TreeRemoval::Unlinking &noted = {});

// Keeps the old item aside in folder whole and visible beside name, where
// the new version isn't where the replace put it.
Outcome keepWhole(const FoundFolder &folder, const QString &aside, const QString &name, Outcome::Left left);

}
