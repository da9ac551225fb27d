#include "platform/FolderNameIndex.h"

#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/Volumes.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto defaultPlocateDatabase = "/var/lib/plocate/plocate.db";

bool stopRequested(qint64 deadline, const FolderNameIndex::CancelFlag &cancel)
{
    return (cancel && cancel->load()) || QDateTime::currentMSecsSinceEpoch() >= deadline;
}

// Accents removed, case kept: word boundaries need the original case.
QString withoutMarks(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            result.append(c);
    }
    return result;
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber();
}

QStringList foldedTokens(const QStringList &tokens)
{
    QStringList result;
    for (const QString &token : tokens)
        result.append(FolderNameIndex::folded(token));
    return result;
}

bool matchesFolded(const QString &name, const QStringList &tokens)
{
    const QString plain = withoutMarks(name);
    QString lower;
    lower.reserve(plain.size());
    for (QChar c : plain)
        lower.append(c.toCaseFolded());
    for (const QString &token : tokens) {
        bool found = false;
        for (qsizetype i = 0; i < plain.size() && !found; ++i) {
            const bool wordStart = i == 0 || !isWordCharacter(plain.at(i)) || !isWordCharacter(plain.at(i - 1))
                || (plain.at(i - 1).isLower() && plain.at(i).isUpper());
            found = wordStart && QStringView(lower).mid(i).startsWith(token);
        }
        if (!found)
            return false;
    }
    return true;
}

bool isRealFolder(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Backslashes, then the glob characters, so plocate takes the token literally.
QString escapedGlob(const QString &token)
{
    QString result;
    for (QChar c : token) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            result.append(QLatin1Char('\\'));
        result.append(c);
    }
    return result;
}

// Substring of the base name: plain when the token has no glob character, else a quoted glob.
QString plocatePattern(const QStringList &tokens)
{
    QString chosen;
    for (const QString &token : tokens) {
        if (token.size() > chosen.size())
            chosen = token;
    }
    static const QString globCharacters = QStringLiteral("\\*?[]");
    for (QChar c : chosen) {
        if (globCharacters.contains(c))
            return QLatin1Char('*') + escapedGlob(chosen) + QLatin1Char('*');
    }
    return chosen;
}

std::optional<QStringList> viaPlocate(const QStringList &tokens, const QStringList &matchTokens, qint64 deadline,
                                      const FolderNameIndex::CancelFlag &cancel,
                                      const FolderNameIndex::Options &options)
{
    if (options.plocateProgram == QLatin1String("-"))
        return std::nullopt;
    const QString program = options.plocateProgram.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("plocate"))
                                                             : options.plocateProgram;
    const QString database =
        options.plocateDatabase.isEmpty() ? QString::fromLatin1(defaultPlocateDatabase) : options.plocateDatabase;
    if (program.isEmpty() || !QFileInfo(database).isReadable())
        return std::nullopt;

    // The user's words reach plocate as one argument after "--", never through a shell.
    QProcess process;
    process.start(program, {QStringLiteral("-i"), QStringLiteral("-b"), QStringLiteral("-0"), QStringLiteral("-d"),
                            database, QStringLiteral("--"), plocatePattern(tokens)});
    if (!process.waitForStarted(2000))
        return std::nullopt;
    QByteArray output;
    while (process.state() != QProcess::NotRunning) {
        if (stopRequested(deadline, cancel)) {
            process.kill();
            process.waitForFinished(1000);
            break;
        }
        process.waitForReadyRead(100);
        output += process.readAllStandardOutput();
    }
    output += process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0 && output.isEmpty())
        return std::nullopt;

    QStringList results;
    for (const QByteArray &raw : output.split('\0')) {
        if (raw.isEmpty() || results.size() >= options.maximumResults)
            continue;
        const QString path = NativePath::decode(raw);
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (matchesFolded(name, matchTokens) && isRealFolder(raw))
            results.append(path);
    }
    return results;
}

QStringList defaultRoots()
{
    QStringList roots = {AppPaths::home()};
    for (const Volumes::Volume &volume : Volumes::mounted())
        roots.append(volume.rootPath);
    return roots;
}

} // namespace

QString FolderNameIndex::folded(const QString &text)
{
    QString result;
    for (QChar c : withoutMarks(text))
        result.append(c.toCaseFolded());
    return result;
}

bool FolderNameIndex::nameMatches(const QString &name, const QStringList &tokens)
{
    return matchesFolded(name, foldedTokens(tokens));
}

QStringList FolderNameIndex::find(const QStringList &tokens, qint64 deadline, const CancelFlag &cancel,
                                  const Options &options)
{
    if (auto results = viaPlocate(tokens, foldedTokens(tokens), deadline, cancel, options))
        return *results;
    return walk(tokens, deadline, cancel, options);
}

QStringList FolderNameIndex::walk(const QStringList &tokens, qint64 deadline, const CancelFlag &cancel,
                                  const Options &options)
{
    const QStringList matchTokens = foldedTokens(tokens);
    QStringList results;
    std::deque<QByteArray> pending;
    QSet<QPair<quint64, quint64>> seen; // a volume mounted inside the home folder is walked once
    for (const QString &root : options.roots.isEmpty() ? defaultRoots() : options.roots)
        pending.push_back(NativePath::encode(root));

    while (!pending.empty()) {
        if (stopRequested(deadline, cancel))
            break;
        const QByteArray folder = pending.front();
        pending.pop_front();
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat folderStat {};
        if (::fstat(fd, &folderStat) != 0 || seen.contains({quint64(folderStat.st_dev), quint64(folderStat.st_ino)})) {
            ::close(fd);
            continue;
        }
        seen.insert({quint64(folderStat.st_dev), quint64(folderStat.st_ino)});
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue; // ".", "..", and hidden folders are neither listed nor entered
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isFolder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!isFolder)
                continue;
            const QByteArray path = prefix + entry->d_name;
            if (results.size() < options.maximumResults
                && matchesFolded(NativePath::decode(entry->d_name), matchTokens))
                results.append(NativePath::decode(path));
            pending.push_back(path);
        }
        ::closedir(dir);
    }
    return results;
}
