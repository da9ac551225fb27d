#include "platform/PathText.h"

QString PathText::withoutTrailingSlashes(const QString &path)
{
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
        return QStringLiteral("A folder name can\u2019t be empty.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\u201C%1\u201D can\u2019t be used as a folder name.").arg(name);
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("A folder name can\u2019t contain \u201C/\u201D.");
    if (name.contains(QChar(u'\0')))
        return QStringLiteral("A folder name can\u2019t contain a null character.");
    return {};
}

bool PathText::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}
