/*
 * Compares workspace names through sameName(), trimming only the typed side.
 */
#include "services/workspaces/WorkspaceNames.h"

#include <algorithm>

QString WorkspaceNames::trimmed(const QString &typed)
{
    return typed.trimmed();
}

bool WorkspaceNames::sameName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

bool WorkspaceNames::isReplacing(const QString &typed, const QStringList &existingNames)
{
    // Typed " work " matches a saved "Work", but a saved "Work " with its trailing blank matches
    // nothing typed. Blank input becomes empty and matches only an empty saved name.
    const QString name = trimmed(typed);
    return std::any_of(existingNames.cbegin(), existingNames.cend(),
                       [&name](const QString &existing) { return sameName(existing, name); });
}

bool WorkspaceNames::isDuplicateName(const QString &typed, const QStringList &otherNames)
{
    return isReplacing(typed, otherNames);
}
