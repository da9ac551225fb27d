/*
 * Maps between pane paths and bucket keys by slicing strings, with no state and no request to the
 * server. Paths lose slashes at both ends, but keys only trailing ones, since a leading slash is
 * part of a key.
 */
#include "services/s3/S3KeyPaths.h"

#include "platform/PathText.h"

namespace {

QString withoutTrailingSlashes(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QLatin1Char('/'))
        --end;
    return text.left(end);
}

}

QString S3KeyPaths::s3TrimSlashes(const QString &path)
{
    qsizetype start = 0;
    while (start < path.size() && path[start] == QLatin1Char('/'))
        ++start;
    return withoutTrailingSlashes(path.mid(start));
}

QString S3KeyPaths::s3FolderPrefix(const QString &path)
{
    const QString trimmed = s3TrimSlashes(path);
    return trimmed.isEmpty() ? QString() : trimmed + QLatin1Char('/');
}

QString S3KeyPaths::s3KeyToPath(const QString &key)
{
    const QString rest = withoutTrailingSlashes(key);
    return rest.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + rest;
}

QString S3KeyPaths::s3LastPathComponent(const QString &key)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is the name;
    // "a/b//" gives "b".
    const QString rest = withoutTrailingSlashes(key);
    return rest.mid(rest.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<QString> S3KeyPaths::s3ChildName(const QString &entry, const QString &prefix, bool isCommonPrefix)
{
    if (!entry.startsWith(prefix))
        return std::nullopt;
    QString name = entry.mid(prefix.size());
    if (isCommonPrefix) {
        if (!name.endsWith(QLatin1Char('/')))
            return std::nullopt;
        // Only the delimiter's own slash goes: "d//" below "d/" becomes an empty name, not "d".
        name.chop(1);
    }
    if (!PathText::isPlainName(name))
        return std::nullopt;
    return name;
}
