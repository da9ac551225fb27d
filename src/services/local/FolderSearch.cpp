#include "services/local/FolderSearch.h"

#include "platform/AppPaths.h"
#include "platform/Collation.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

namespace {

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Searches wait on the disk for seconds; they get threads of their own so listings never queue behind them.
QThreadPool &searchPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return *pool;
}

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
    const auto job = [words, deadline, cancel, options] {
        return FolderNameIndex::find(words, deadline, cancel, options);
    };
    QFuture<QStringList> found = QtConcurrent::run(&searchPool(), job);
    const QStringList paths = co_await found;
    if (cancel->load())
        co_return QStringList();
    co_return ranked(paths, words, AppPaths::home() + QLatin1Char('/'), limit);
}
