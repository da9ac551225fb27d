#include "platform/FolderNameIndex.h"

#include "platform/AppPaths.h"
#include "platform/FileProbe.h"
#include "platform/NativePath.h"
#include "platform/OwnThread.h"
#include "platform/PathText.h"
#include "platform/Volumes.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <condition_variable>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    struct statx st {};
    return FileProbe::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0
        && S_ISDIR(st.stx_mode);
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

// Runs plocate and adds the real folders among its hits. False when plocate
// could not answer (not installed, no database, refused): the walk answers
// then. plocate reads the system database through its own group, so only
// its exit status and error output tell whether it could; exit status 1
// with no output and no complaint is an answer: nothing matched.
bool viaPlocate(const QStringList &tokens, const QStringList &matchTokens, qint64 deadline,
                const FolderNameIndex::CancelFlag &cancel, const FolderNameIndex::Options &options,
                FolderNameIndex::Findings &found)
{
    if (options.plocateProgram == QLatin1String("-"))
        return false;
    const QString program = options.plocateProgram.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("plocate"))
                                                             : options.plocateProgram;
    if (program.isEmpty())
        return false;

    // The user's words reach plocate as one argument after "--", never through a shell.
    QStringList arguments = {QStringLiteral("-i"), QStringLiteral("-b"), QStringLiteral("-0")};
    if (!options.plocateDatabase.isEmpty())
        arguments << QStringLiteral("-d") << options.plocateDatabase;
    arguments << QStringLiteral("--") << plocatePattern(tokens);
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(2000))
        return false;

    bool answered = false;
    QByteArray pending;
    const auto takeHits = [&] {
        pending += process.readAllStandardOutput();
        const qsizetype end = pending.lastIndexOf('\0');
        if (end < 0)
            return;
        answered = true;
        for (const QByteArray &raw : pending.left(end).split('\0')) {
            if (raw.isEmpty() || stopRequested(deadline, cancel) || found.isFull())
                continue;
            const QString path = NativePath::decode(raw);
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            if (matchesFolded(name, matchTokens) && isRealFolder(raw))
                found.add(path);
        }
        pending.remove(0, end + 1);
    };
    while (process.state() != QProcess::NotRunning) {
        if (stopRequested(deadline, cancel) || found.isFull()) {
            process.kill();
            process.waitForFinished(1000);
            return true;
        }
        process.waitForReadyRead(100);
        takeHits();
    }
    takeHits();
    if (answered || process.exitStatus() != QProcess::NormalExit)
        return answered;
    return process.exitCode() == 0
        || (process.exitCode() == 1 && process.readAllStandardError().trimmed().isEmpty());
}

// A walk still running long after its deadline is stuck on a dead mount.
constexpr qint64 walkStuckAfterDeadlineMsecs = 2000;

FileProbe::PendingWork &runningWalks()
{
    static auto *walks = new FileProbe::PendingWork; // never destroyed: stuck threads may end after exit began
    return *walks;
}

// One starting folder, breadth first. The folder itself may be reached through
// a link (a home folder that is one); nothing below it is. Folders that are
// starting points of their own are left to their own walk.
void walkRoot(const QByteArray &root, const QSet<QByteArray> &otherRoots, const QStringList &matchTokens,
              qint64 deadline, const FolderNameIndex::CancelFlag &cancel, FolderNameIndex::Findings &found)
{
    std::deque<QByteArray> pending = {root};
    QSet<QPair<quint64, quint64>> seen;
    bool atRoot = true;
    while (!pending.empty() && !stopRequested(deadline, cancel)) {
        const QByteArray folder = pending.front();
        pending.pop_front();
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (atRoot ? 0 : O_NOFOLLOW);
        atRoot = false;
        const int fd = FileProbe::open(folder.constData(), flags);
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
                struct statx st {};
                isFolder = FileProbe::statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st)
                        == 0
                    && S_ISDIR(st.stx_mode);
            }
            if (!isFolder)
                continue;
            const QByteArray path = prefix + entry->d_name;
            if (otherRoots.contains(path))
                continue;
            if (matchesFolded(NativePath::decode(entry->d_name), matchTokens) && !found.add(NativePath::decode(path)))
                break;
            pending.push_back(path);
        }
        ::closedir(dir);
        if (found.isFull())
            break;
    }
}

// The home folder and the roots of the mounted volumes, from the kernel's
// mount table alone: finding them touches no mounted file system.
QStringList defaultRoots()
{
    QStringList roots = {AppPaths::home()};
    for (const QString &root : Volumes::mountRootPaths()) {
        if (!roots.contains(root))
            roots.append(root);
    }
    return roots;
}

struct WalkGroup
{
    std::mutex mutex;
    std::condition_variable allDone;
    int running = 0;
};

void walk(const QStringList &matchTokens, qint64 deadline, const FolderNameIndex::CancelFlag &cancel,
          const FolderNameIndex::Options &options, const std::shared_ptr<FolderNameIndex::Findings> &found)
{
    const QStringList roots = options.roots.isEmpty() ? defaultRoots() : options.roots;
    QSet<QByteArray> rootSet;
    for (const QString &root : roots)
        rootSet.insert(NativePath::encode(PathText::withoutTrailingSlashes(root)));

    auto group = std::make_shared<WalkGroup>();
    for (const QString &rootPath : roots) {
        const qint64 due = deadline + walkStuckAfterDeadlineMsecs;
        if (!runningWalks().begin(rootPath, due))
            continue;
        const QByteArray root = NativePath::encode(rootPath);
        QSet<QByteArray> otherRoots = rootSet;
        otherRoots.remove(NativePath::encode(PathText::withoutTrailingSlashes(rootPath)));
        {
            std::lock_guard lock(group->mutex);
            ++group->running;
        }
        const auto walkThere = [=] {
            walkRoot(root, otherRoots, matchTokens, deadline, cancel, *found);
            runningWalks().end(rootPath, due);
            std::lock_guard lock(group->mutex);
            --group->running;
            group->allDone.notify_all();
        };
        if (!runOnOwnThread(walkThere))
            walkThere(); // no thread to spare: walk here, still bounded by the deadline
    }

    std::unique_lock lock(group->mutex);
    while (group->running > 0 && !stopRequested(deadline, cancel))
        group->allDone.wait_for(lock, std::chrono::milliseconds(100));
}

} // namespace

bool FolderNameIndex::Findings::add(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (m_paths.size() >= m_maximum)
        return false;
    m_paths.append(path);
    return true;
}

QStringList FolderNameIndex::Findings::paths() const
{
    std::lock_guard lock(m_mutex);
    return m_paths;
}

bool FolderNameIndex::Findings::isFull() const
{
    std::lock_guard lock(m_mutex);
    return m_paths.size() >= m_maximum;
}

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

void FolderNameIndex::find(const QStringList &tokens, qint64 deadline, const CancelFlag &cancel,
                           const Options &options, const std::shared_ptr<Findings> &found)
{
    const QStringList matchTokens = foldedTokens(tokens);
    if (!viaPlocate(tokens, matchTokens, deadline, cancel, options, *found))
        walk(matchTokens, deadline, cancel, options, found);
}
