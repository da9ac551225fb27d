/*
 * Splits a typed query into words, hands them to the folder name index on a thread of its own, and
 * orders the paths found. The search coroutine waits on a future that either the worker or a timer
 * finishes, so it resumes once even when both fire. It then ranks whatever has been found by that
 * moment. Each path gets a three-part key that is compared from left to right, and the localized
 * path order breaks ties.
 */
#include "services/local/FolderSearch.h"

#include "platform/AppPaths.h"
#include "platform/Collation.h"
#include "platform/OwnThread.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QSet>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace {

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// What a search waits for: its worker, or the time limit, whichever comes first.
struct PendingAnswer
{
    // Both the worker thread and the timer call settle, so the flag is tested and set under the
    // mutex and only the first caller finishes the promise.
    std::mutex mutex;
    QPromise<void> promise;
    bool settled = false;

    void settle()
    {
        std::lock_guard lock(mutex);
        if (std::exchange(settled, true))
            return;
        promise.finish();
    }
};

} // namespace

QStringList FolderSearch::tokens(const QString &query)
{
    QStringList result;
    QString current;
    for (QChar c : query) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                result.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

bool FolderSearch::isSearchableQuery(const QString &query)
{
    const QStringList parts = tokens(query);
    return std::any_of(parts.cbegin(), parts.cend(), [](const QString &token) { return graphemeCount(token) > 2; });
}

// For the token "wor" and the home prefix "/home/u/", "/home/u/docs/work" gives {1, 0, 4}: the
// name starts with the token, the place is in home, and the path has four slashes. A dot folder
// anywhere in the path costs the home bonus.
std::array<int, 3> FolderSearch::rank(const QString &path, const QStringList &tokens, const QString &homePrefix)
{
    const QString name = FolderNameIndex::folded(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    const QString phrase = FolderNameIndex::folded(tokens.join(QLatin1Char(' ')));
    int matchClass = 2;
    if (name == phrase)
        matchClass = 0;
    else if (!tokens.isEmpty() && name.startsWith(FolderNameIndex::folded(tokens.first())))
        matchClass = 1;

    const bool inHome = path.startsWith(homePrefix) && !path.startsWith(homePrefix + QStringLiteral("Library/"))
        && !path.contains(QLatin1String("/."));
    const int depth = int(path.count(QLatin1Char('/')));
    return {matchClass, inHome ? 0 : 1, depth};
}

QStringList FolderSearch::ranked(const QStringList &paths, const QStringList &tokens, const QString &homePrefix,
                                 int limit)
{
    QList<std::pair<std::array<int, 3>, QString>> keyed;
    QSet<QString> seen;
    for (const QString &path : paths) {
        if (seen.contains(path))
            continue;
        seen.insert(path);
        keyed.append({rank(path, tokens, homePrefix), path});
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return Collation::localizedStandardCompare(a.second, b.second) < 0;
    });
    QStringList result;
    for (const auto &[key, path] : std::as_const(keyed)) {
        if (result.size() >= limit)
            break;
        result.append(path);
    }
    return result;
}

QCoro::Task<QStringList> FolderSearch::search(QString query, int limit, FolderNameIndex::CancelFlag cancel,
                                              FolderNameIndex::Options options, int timeLimit)
{
    const QStringList words = tokens(query);
    if (!isSearchableQuery(query))
        co_return QStringList();
    if (!cancel)
        cancel = std::make_shared<std::atomic<bool>>(false);

    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeLimit;
    auto found = std::make_shared<FolderNameIndex::Findings>(options.maximumResults);
    // Shared with the worker and the timer, because the worker may outlive this coroutine.
    auto answer = std::make_shared<PendingAnswer>();
    answer->promise.start();
    QFuture<void> answered = answer->promise.future();

    // A thread of its own that nobody ever waits for: a worker stuck in a
    // dead mount is left behind, and neither this answer nor later searches
    // queue behind it.
    if (!runOnOwnThread([words, deadline, cancel, options, found, answer] {
            FolderNameIndex::find(words, deadline, cancel, options, found);
            answer->settle();
        }))
        co_return QStringList();
    QTimer timeUp;
    timeUp.setSingleShot(true);
    timeUp.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeUp, &QTimer::timeout, [answer] { answer->settle(); });
    timeUp.start(std::max(0, timeLimit));

    // If the worker has already settled, the future is finished and the wait ends at once.
    co_await answered;
    // Cancelling does not end the wait by itself; it is noticed here, after the worker or the
    // timer has settled.
    if (cancel->load())
        co_return QStringList();
    co_return ranked(found->paths(), words, AppPaths::home() + QLatin1Char('/'), limit);
}
