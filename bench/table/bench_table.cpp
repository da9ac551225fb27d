// A local table of 100,000 items under the offscreen platform: the time from
// a new listing to the table's first paint, a re-sort by size and by name,
// scrolling one page, and a reload of the folder with one file more and one
// item selected, each the median of several runs.
#include "BenchSupport.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int itemCount = 100000;
constexpr int runs = 5;

// Each listing comes from a generator started at seed, so runs with different seeds sort different
// data. The names mix upper and lower case, a non-ASCII letter, and double or missing extensions,
// which gives the name sort varied keys.
QList<FileItem> makeItems(quint32 seed)
{
    QRandomGenerator random(seed);
    static const char *const stems[] = {"report", "Photo", "invoice", "notes", "IMG_", "Übersicht", "draft", "data"};
    static const char *const extensions[] = {".pdf", ".jpg", ".txt", ".png", ".md", ".tar.gz", "", ".cpp"};
    QList<FileItem> items;
    items.reserve(itemCount);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < itemCount; ++i) {
        // bounded(10) yields 0 to 9, so about one item in ten is a folder; folders get no
        // extension and size 0.
        const bool folder = random.bounded(10) == 0;
        const QString name = QString::fromUtf8(stems[random.bounded(8)]) + QString::number(random.bounded(1000000))
            + (folder ? QString() : QString::fromUtf8(extensions[random.bounded(8)]));
        // Sizes stay below 2^30 bytes. The date offset is a number of seconds below 2^30, about 34
        // years, and 1000LL makes the product 64-bit because 2^30 * 1000 does not fit an int.
        items.append(FileItem::make(QStringLiteral("/data/big/") + name + QString::number(i), name, folder,
                                    folder ? 0 : random.bounded(1 << 30), now - random.bounded(1 << 30) * 1000LL));
    }
    return items;
}

double milliseconds(const std::function<void()> &work)
{
    return 1000 * BenchSupport::secondsOf(work);
}

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    // Qt reads this variable while QApplication is constructed, so it has to be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<double> firstPaint, sortSize, sortName, scrollPage, reloadOneAdded;
    for (int run = 0; run < runs; ++run) {
        // The seeds run from 1 to 5. The items are made before the clock starts, and each run's
        // list is new, so its first paint cannot reuse an earlier run's state.
        const QList<FileItem> items = makeItems(quint32(run + 1));
        FileListView list(false, {});
        list.resize(1100, 700);
        list.show();
        // Handles what show() and resize() queued, so that work is not counted in the first
        // measurement.
        app.processEvents();
        QWidget *viewport = list.table()->viewport();

        // repaint() paints before it returns; update() would leave the painting to a later event,
        // outside the measured time.
        firstPaint.push_back(milliseconds([&] {
            list.setListing(items, QStringLiteral("/data/big"));
            viewport->repaint();
        }));
        sortSize.push_back(milliseconds([&] {
            list.setSortOrder(FileSortOrder{FileSortField::size, false});
            viewport->repaint();
        }));
        // Starts from the size order the step before left behind, so reordering these blocks
        // changes what is measured.
        sortName.push_back(milliseconds([&] {
            list.setSortOrder(FileSortOrder{FileSortField::name, false});
            viewport->repaint();
        }));
        scrollPage.push_back(milliseconds([&] {
            QScrollBar *bar = list.table()->verticalScrollBar();
            bar->setValue(bar->value() + bar->pageStep());
            viewport->repaint();
        }));
        // The service delivers a new listing (new item values) with one file more.
        list.setSelection({items[itemCount / 2].id});
        // Filled before the clock starts, so only setListing and the paint count. The selected id,
        // that of item 50,000, is in this listing too.
        QList<FileItem> reloaded;
        reloaded.reserve(itemCount + 1);
        for (const FileItem &item : items)
            reloaded.append(FileItem::make(item.id, item.name, item.isDirectory, item.size, item.modificationDate));
        // No generated id can equal this one, since those end in the digits of their index.
        reloaded.append(FileItem::make(QStringLiteral("/data/big/added"), QStringLiteral("added"), false, 1, 0));
        reloadOneAdded.push_back(milliseconds([&] {
            list.setListing(reloaded, QStringLiteral("/data/big"));
            viewport->repaint();
        }));
    }
    // With five runs the median is the third smallest value, so one or two slow runs do not set
    // the figure.
    BenchSupport::report("table_first_paint_ms", BenchSupport::median(firstPaint), "<=", 35);
    BenchSupport::report("table_sort_size_ms", BenchSupport::median(sortSize), "<=", 100);
    BenchSupport::report("table_sort_name_ms", BenchSupport::median(sortName), "<=", 500);
    BenchSupport::report("table_scroll_page_ms", BenchSupport::median(scrollPage), "<=", 16);
    BenchSupport::report("table_reload_one_added_ms", BenchSupport::median(reloadOneAdded), "<=", 100);
    return 0;
}
