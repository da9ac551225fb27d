#pragma once

#include <QString>
#include <QStringList>

// How typed workspace names are read and compared. Names are free text from
// the user: they are trimmed at both ends and compared without regard to
// letter case (Unicode case folding, the same in every locale).
namespace WorkspaceNames {

// The name without white space or line breaks at either end; inner blanks stay.
QString trimmed(const QString &typed);
// Whether two names are the same workspace name, letter case aside.
bool sameName(const QString &a, const QString &b);
// The save sheet's warning: the trimmed name matches one of the saved names
// (taken as they are, untrimmed), so saving replaces that workspace.
bool isReplacing(const QString &typed, const QStringList &existingNames);
// The edit sheet's refusal: the trimmed name matches one of the other
// workspaces' names. The edited workspace's own name is not among them, so
// changing only its letter case is no duplicate.
bool isDuplicateName(const QString &typed, const QStringList &otherNames);

}
