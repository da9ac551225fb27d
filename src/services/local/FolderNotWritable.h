#pragma once

#include "services/local/FileOperationError.h"
#include "services/local/LocalReplace.h"

#include <cerrno>
#include <utility>

namespace LocalReplace {

// A record's folder is found, but what its items left there under hidden
// names can't be removed or renamed now (its volume read-only, access
// denied, a read error): the record waits for a start that can. settled
// says what was done of its other items, which a later settle finds done.
class FolderNotWritable : public FileOperationError
{
public:
    FolderNotWritable(const QString &text, Settled done)
        : FileOperationError(text, EROFS)
        , settled(std::move(done))
    {
    }

    Settled settled;
};

}
