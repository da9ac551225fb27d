// Recents in a home of 100,000 files where no program keeps a recently-used
// list: the time from starting Recents to its first full list (the files of
// the week found by the walk of the home, merged and ordered), against
// `find "$HOME" -mtime -7 -not -path '*/.*'` over the same home, several
// times each; prints the ratio of the median times.

#include "BenchSupport.h"
#include "services/local/RecentFilesQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int fileCount = 100000;
constexpr int hiddenShare = 5; // one file in five lives in a hidden folder, as caches and settings do
constexpr int runs = 7;

// A home as people have them: documents, pictures and music a few folders
// down, source trees with their build output, and caches in hidden folders;
// a quarter of the files last changed a month ago.
bool makeHome(const QString &home, int &expected)
{
    static const char *const visibleFolders[] = {"Documents/Reports", "Documents/Letters/2026", "Pictures/Holiday",
                                                 "Pictures/Phone/Camera", "Music/Albums/Live", "Downloads",
                                                 "src/app/lib/core", "src/app/build/objects", "Videos"};
    static const char *const hiddenFolders[] = {".cache/thumbnails/large", ".local/share/app/data", ".config/tool"};
    static const char *const extensions[] = {".txt", ".pdf", ".jpg", ".png", ".mp3", ".odt", ".zip",
                                             ".o", ".cpp", ".json", ".html", ".bin", ".docx", ".mkv"};
    const QByteArray root = QFile::encodeName(home);
    const timespec monthAgo[2] = {{time(nullptr) - 30 * 86400, 0}, {time(nullptr) - 30 * 86400, 0}};
    expected = 0;
    QSet<QByteArray> made;
    for (int i = 0; i < fileCount; ++i) {
        const bool hidden = i % hiddenShare == 0;
        // Forty folders per kind of place, so no folder is unusually large.
        const QByteArray folder = root + '/'
            + (hidden ? hiddenFolders[i % 3] : visibleFolders[i % 9]) + "/part " + QByteArray::number(i % 40);
        if (!made.contains(folder)) {
            if (!QDir().mkpath(QFile::decodeName(folder)))
                return false;
            made.insert(folder);
        }
        const QByteArray path = folder + "/file " + QByteArray::number(i) + extensions[i % 14];
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        if (i % 4 == 1 && ::futimens(fd, monthAgo) != 0) {
            ::close(fd);
            return false;
        }
        ::close(fd);
        if (!hidden)
            ++expected;
    }
    return true;
}

// Starts Recents as a pane does and waits for its first full list; the number of items in items.
void firstFullList(int *items = nullptr)
{
    RecentFilesQuery query;
    QEventLoop loop;
    int delivered = 0;
    query.start(false, RecentFilesQuery::includeFoldersPreference(), [&](QList<FileItem> list) {
        delivered = int(list.size());
        if (delivered >= RecentFilesQuery::maximumItems)
            loop.quit();
    });
    QTimer::singleShot(120000, &loop, [&] {
        std::fprintf(stderr, "bench_recents: no full list after two minutes\n");
        std::exit(2);
    });
    loop.exec();
    query.stop();
    if (items)
        *items = delivered;
}

} // namespace

int main(int argc, char **argv)
{
    const QString home = BenchSupport::isolateHome();
    QCoreApplication app(argc, argv);
    int visible = 0;
    if (!makeHome(home, visible)) {
        std::fprintf(stderr, "bench_recents: cannot create the test home\n");
        return 1;
    }
    const QStringList findArguments = {home, QStringLiteral("-mtime"), QStringLiteral("-7"), QStringLiteral("-not"),
                                       QStringLiteral("-path"), QStringLiteral("*/.*")};

    // Once each before timing: the caches hold the tree for both sides alike.
    int listed = 0;
    qint64 found = 0;
    firstFullList(&listed);
    BenchSupport::timeProgram(QStringLiteral("find"), findArguments, &found);

    std::vector<double> ours, find;
    for (int run = 0; run < runs; ++run) {
        BenchSupport::timeSideBySide(run, ours, [] { firstFullList(); }, find,
                                     [&] { BenchSupport::timeProgram(QStringLiteral("find"), findArguments); });
    }
    const double ourMedian = 1000 * BenchSupport::median(ours);
    const double findMedian = 1000 * BenchSupport::median(find);
    std::printf("recents of a home of %d files (%d not hidden): first full list of %d items %.1f ms, "
                "find %.1f ms for %lld lines (medians of %d runs)\n",
                fileCount, visible, listed, ourMedian, findMedian, found, runs);
    BenchSupport::report("recents_first_list_vs_find", ourMedian / findMedian, "<=", 1.0);
    return 0;
}
