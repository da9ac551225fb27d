#pragma once

#include "services/remote/OldTreeRemoval.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What a replace's upload sends under its staged name, noted in its record
// before the upload starts, and what of the staged copy a settle may take
// back once that upload was cut: the upload's own paths, however far each
// got, and never what someone else wrote under the hidden name meanwhile.
namespace StagedUpload {

struct Sent
{
    QStringList files;
    QStringList folders;
};

// What an upload of the local item sends, as full paths below staged and
// named as the server names them: staged itself for a file; for a folder,
// its files, and its folders with staged among them.
QCoro::Task<Sent> sentBy(std::shared_ptr<RemoteBackend> backend, QString localPath, bool isDirectory, QString staged);

// The record's sent paths as the tree a removal takes of the staged copy as
// it reads now: each sent file found there, with the version it has now,
// and each sent folder. nullopt where the record notes none (one of an
// earlier version, or of a plain upload).
std::optional<OldTreeRemoval::Tree> sentTree(const ReplaceJournal::Record &record, const ReplaceSteps::ItemShape &now);

}
