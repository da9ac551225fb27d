#pragma once

#include <QString>

#include <optional>

// Copies the diagnostic log to a place the user chose. The copy is written
// to a temporary file beside the destination and renamed over it only when
// complete, so a failed export leaves an existing file as it was. Only a
// regular file is ever replaced: a folder (or anything else that is not a
// plain file) at the destination is refused and left untouched. Blocking:
// run it off the GUI thread, the destination may be on a slow mount.
namespace DiagnosticLogExport {

// Nothing on success; else the user-facing reason.
std::optional<QString> copyLog(const QString &logFile, const QString &destination);

}
