#include "services/s3/S3KeyPaths.h"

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
    const QString rest = withoutTrailingSlashes(key);
    return rest.mid(rest.lastIndexOf(QLatin1Char('/')) + 1);
}
