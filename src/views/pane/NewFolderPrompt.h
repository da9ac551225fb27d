#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <optional>

class QWidget;

// The "New Folder" question every New Folder command asks before it creates a
// folder. It only asks: creating the folder is the caller's job.
namespace NewFolderPrompt {

// Asks for a name. With a window the prompt is a sheet on it (the window stays
// responsive to everything else); without one it is application-modal.
// Gives the confirmed name trimmed of white space, or nothing when the user
// cancels or leaves the name blank. A name that could step outside the
// destination ("/", NUL, "." or "..") is refused in place and never returned.
QCoro::Task<std::optional<QString>> run(QWidget *window, QString destination, QSet<QString> existingNames);

// The first of base, "base 2", "base 3", … that is not among the existing names.
QString uniqueFolderName(const QString &base, const QSet<QString> &existing);

// Why a trimmed, non-empty name cannot name a folder inside the destination,
// or an empty text when it can.
QString nameProblem(const QString &name);

// Object names that let a test or an accessibility tool find the prompt's parts.
inline constexpr auto dialogObjectName = "newFolderPrompt";
inline constexpr auto fieldObjectName = "folderNameField";
inline constexpr auto problemObjectName = "folderNameProblem";

}
