/*
 * Turns typed text into a clean absolute path or a refusal, without checking that the path exists.
 * Local and remote resolving both start from normalize and refuse control characters, but only the
 * local side expands a tilde or decodes a file URL. Local results all pass through absoluteClean,
 * so its checks see the text after expansion and decoding. The remaining functions sort text into
 * path, search word or Recents, and pick the failure wording from that.
 */
#include "services/pane/TypedPath.h"

#include "services/local/FolderSearch.h"

#include <QDir>
#include <QStringList>
#include <QUrl>

#include <pwd.h>
#include <unistd.h>

namespace {

bool holdsControlCharacters(const QString &text)
{
    for (const QChar character : text) {
        if (character.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

std::optional<QString> absoluteClean(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || holdsControlCharacters(path))
        return std::nullopt;
    // cleanPath keeps ".." that climb above the root ("/..", "/../tmp"):
    // there is nothing above it, so they stay at the root.
    QString cleaned = QDir::cleanPath(path);
    // Each pass drops one leading "/..": "/../../tmp" becomes "/../tmp", then "/tmp". A bare "/.."
    // is exactly three characters, and cutting it would leave an empty string, so it becomes "/".
    while (cleaned == QLatin1String("/..") || cleaned.startsWith(QLatin1String("/../")))
        cleaned = cleaned.size() == 3 ? QStringLiteral("/") : cleaned.mid(3);
    return cleaned;
}

// The home folder of a user by name; the current user's for an empty name.
std::optional<QString> homeOf(const QString &user)
{
    if (user.isEmpty())
        return QDir::homePath();
    const QByteArray name = user.toLocal8Bit();
    // sysconf gives -1 when the system sets no limit, hence the fallback size. The strings in
    // entry point into buffer, so the home folder must be decoded before buffer goes away.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? size : 16384, Qt::Uninitialized);
    passwd entry{};
    passwd *found = nullptr;
    // An unknown user is not an error here: the call returns 0 and leaves found null, so both are
    // checked.
    if (getpwnam_r(name.constData(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found
        || !found->pw_dir)
        return std::nullopt;
    return QFile::decodeName(found->pw_dir);
}

bool isFileUrlText(const QString &text)
{
    return text.toLower().startsWith(QLatin1String("file://"));
}

}

QString TypedPath::normalize(const QString &text)
{
    QString trimmed = text.trimmed();
    // The length check keeps a lone quote from matching itself as both ends.
    if (trimmed.size() >= 2) {
        const QChar first = trimmed.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && trimmed.back() == first)
            trimmed = trimmed.mid(1, trimmed.size() - 2);
    }
    return trimmed;
}

std::optional<QString> TypedPath::resolveLocal(const QString &text)
{
    const QString typed = normalize(text);
    if (isFileUrlText(typed)) {
        const QUrl url(typed, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile())
            return absoluteClean(url.toLocalFile());
        const QString rest = typed.mid(7);
        const QString decoded = QUrl::fromPercentEncoding(rest.toUtf8());
        return absoluteClean(decoded.isEmpty() ? rest : decoded);
    }
    if (typed.startsWith(QLatin1Char('~'))) {
        const qsizetype slash = typed.indexOf(QLatin1Char('/'));
        // For "~ann/x" the slash is at 4, so three characters give "ann". Without a slash, -1
        // takes the whole rest; "~" and "~/x" both give an empty name.
        const QString user = typed.mid(1, slash < 0 ? -1 : slash - 1);
        const std::optional<QString> home = homeOf(user);
        if (!home)
            return std::nullopt;
        return absoluteClean(slash < 0 ? *home : *home + typed.mid(slash));
    }
    return absoluteClean(typed);
}

std::optional<QString> TypedPath::normalizeRemote(const QString &text)
{
    const QString typed = normalize(text);
    if (!typed.startsWith(QLatin1Char('/')) || holdsControlCharacters(typed))
        return std::nullopt;
    QStringList kept;
    for (const QString &piece : typed.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            // At the root there is nothing to take away, so "/../a/./b/../c" ends as "/a/c".
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(piece);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

bool TypedPath::looksLikePath(const QString &trimmed)
{
    if (trimmed.isEmpty())
        return true;
    const QChar first = trimmed.front();
    return first == QLatin1Char('/') || first == QLatin1Char('~') || first == QLatin1Char('\'')
        || first == QLatin1Char('"') || isFileUrlText(trimmed);
}

bool TypedPath::isRecents(const QString &trimmed)
{
    return trimmed.compare(QLatin1String(recentsName), Qt::CaseInsensitive) == 0;
}

std::optional<QString> TypedPath::recentsCompletion(const QString &text)
{
    const QString name = QLatin1String(recentsName);
    // The full name is not offered again, since only a shorter text can be completed.
    if (!text.isEmpty() && text.size() < name.size() && name.startsWith(text, Qt::CaseInsensitive))
        return name;
    return std::nullopt;
}

QString TypedPath::failureMessage(const QString &text, bool searchAvailable)
{
    const QString trimmed = text.trimmed();
    if (searchAvailable && !looksLikePath(trimmed)) {
        return FolderSearch::isSearchableQuery(trimmed) ? QStringLiteral("No matching folders")
                                                        : QStringLiteral("Type a word of 3+ letters");
    }
    return QStringLiteral("Folder not found");
}
