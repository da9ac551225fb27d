/*
 * Cuts, joins and compares paths purely as text. Taking a path apart starts by trimming its
 * trailing slashes, while the at-or-below tests compare the text as given. Moving a path builds on
 * that test and on the join.
 */
#include "platform/PathText.h"

QString PathText::withoutTrailingSlashes(const QString &path)
{
    // Stopping at length 1 turns "///" into "/" and never into an empty text.
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

QString PathText::lastComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString PathText::child(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString PathText::parent(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : trimmed.left(slash);
}

QString PathText::folderNameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("Names can't be empty.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("The name \u201C%1\u201D is reserved. Please choose a different name.").arg(name);
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("Names can't contain a slash (/).");
    if (name.contains(QChar(u'\0')))
        return QStringLiteral("Names can't contain a NUL character.");
    return {};
}

bool PathText::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

bool PathText::isAtOrBelow(const QString &path, const QString &folder)
{
    if (!path.startsWith(folder))
        return false;
    // The size test comes first, so at() stays in range. For "/a/bc" and "/a/b" the character at
    // index 4 is "c", so the shared prefix alone doesn't count.
    return path.size() == folder.size() || folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

bool PathText::isAtOrBelowAny(const QString &path, const QSet<QString> &folders)
{
    if (folders.isEmpty())
        return false;
    // Each folder above is looked up in place, not copied: a cache asks this of every entry it holds.
    for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf(QLatin1Char('/'), end - 1)) {
        // The raw-data key borrows path's characters and must not outlive the look-up. "/a/b/c" is
        // tried as itself, "/a/b" and "/a"; end is then 0, which leaves the root to the line after
        // the loop.
        if (folders.contains(end == path.size() ? path : QString::fromRawData(path.constData(), end)))
            return true;
    }
    return path.startsWith(QLatin1Char('/')) && folders.contains(QStringLiteral("/"));
}

std::optional<QString> PathText::movedPath(const QString &path, const QString &from, const QString &to)
{
    if (!isAtOrBelow(path, from))
        return std::nullopt;
    if (path.size() == from.size())
        return to;
    // Skips the separator unless from already ends with it: "/a/b/c" moved from "/a/b" to "/x"
    // leaves "c" and gives "/x/c".
    return child(to, path.mid(from.endsWith(QLatin1Char('/')) ? from.size() : from.size() + 1));
}
