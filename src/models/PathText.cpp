/*
 * Works on path texts by their characters alone, so "." and ".." are not resolved.
 */
#include "models/PathText.h"

QString PathText::withoutTrailingSlashes(const QString &path)
{
    qsizetype end = path.size();
    // Stopping at 1 keeps the root: "///" becomes "/".
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

QString PathText::lastComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // Without a slash lastIndexOf() gives -1, so the whole text is returned.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

bool PathText::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}
