/*
 * Drives the remote browser through its real view, table and model, with a temporary folder behind
 * the backend in place of a server. Most tests build a Remote, which fills the folder, opens a
 * BrowserWindow over it and waits for the first listing; they then click, press keys or trigger
 * menu items. The outcome is read from the backend's recorded calls, the files on disk, the pane's
 * selection or the recorded alerts. Much of the work is asynchronous, so results are awaited with
 * the QTRY macros. Scripted answers are button positions and must be set before the action that
 * asks.
 */
#include "EmptyPath.h"
#include "FolderBackend.h"
#include "LogText.h"
#include "OpenedUrls.h"
#include "RemoteBrowserFixture.h"
#include "views/pane/PaneActions.h"
#include "services/remote/RemoteTransfers.h"
#include "TestFiles.h"

#include "models/RemoteDragData.h"
#include "models/FileItem.h"
#include "platform/PathText.h"
#include "services/transfers/ClipboardService.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "views/pane/RemoteNoticeBar.h"
#include "services/remote/RemoteImageSource.h"
#include "views/local/FileTableModel.h"
#include "views/remote/RemoteFileTableDelegate.h"
#include "views/remote/RemoteFolderSizeManager.h"
#include "views/remote/RemoteListOrder.h"
#include "views/remote/RemoteStatusView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Stands in for the desktop's default application while it lives.
struct DesktopStandIn
{
    OpenedUrls opened;
    DesktopStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open"); }
    ~DesktopStandIn() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    const QList<QUrl> &urls() const { return opened.urls; }
};

// A backend that offers its pane a notice while `message` is set.
class NoticeBackend : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    // Read afresh by each call of notice(), so a test changes it and then either lists again or
    // emits noticeChanged() to have the view ask once more.
    QString message;
    std::optional<RemoteNotice> notice() const override
    {
        if (message.isEmpty())
            return std::nullopt;
        return RemoteNotice{message, QStringLiteral("Fix"), QUrl(QStringLiteral("https://example.org/help"))};
    }
};

// A backend whose items have pages on the web: a folder's page differs from a file's.
class WebPageBackend : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    QCoro::Task<QUrl> webURL(QString path, bool isDirectory) override
    {
        co_return QUrl(QStringLiteral("https://drive.example.org/")
                       + (isDirectory ? QStringLiteral("folders") : QStringLiteral("files")) + path);
    }
};

// A remote folder (a real folder behind the backend) and a browser over it.
struct Remote
{
    // Members are destroyed from the bottom up: the window goes first, then this hold on the
    // backend, and the temporary folder last, so nothing of the browser is left when its files are
    // removed.
    QTemporaryDir root;
    std::shared_ptr<FolderBackend> backend;
    std::unique_ptr<BrowserWindow> window;

    explicit Remote(const QStringList &files, const QStringList &folders = {},
                    int capabilities = RemoteCapability::sftpSession, std::shared_ptr<FolderBackend> custom = {})
    {
        // Folders come first, so that a file such as "inner/a.txt" finds its folder there.
        for (const QString &folder : folders)
            QDir(root.path()).mkpath(folder);
        // Each file holds its own name as content, so its size is the length of that name:
        // "small.txt" has 9 bytes and "big.txt" 7. Tests that care about sizes write the file
        // again.
        for (const QString &file : files)
            TestFiles::write(root.path() + u'/' + file, file.toUtf8());
        // With a custom backend `capabilities` goes unused, and the files above still land in this
        // root, which need not be the folder that backend serves.
        backend = custom ? custom : std::make_shared<FolderBackend>(root.path(), capabilities);
        window = std::make_unique<BrowserWindow>(backend);
        // Both conditions are needed for a settled start: the first folder has been listed and no
        // listing is under way. Tests may therefore look up rows right after building a Remote.
        QTRY_VERIFY(window->service->didLoadInitialDirectory() && !window->service->isLoading());
    }
    ~Remote()
    {
        // Change streams of backends with live changes end, so no watch is left waiting.
        backend->endChanges();
        // This body runs before the members are destroyed, so the window is still alive. The wait
        // runs the event loop, which lets the streams come to their end; one that stays open gives
        // a warning, not a failed test.
        if (!QTest::qWaitFor([this] { return backend->openChangeStreams() == 0; }, TestWaits::limit))
            qWarning("a change stream did not end");
    }
    // The path is appended as it is, so it must start with a slash, as remote paths here do.
    QString local(const QString &path) const { return root.path() + path; }
    BrowserWindow &operator*() const { return *window; }
    // With this operator `remote->` reaches the window and `remote.` this struct. Both have a
    // `backend`, the same object, but only the one here is typed as FolderBackend and so offers
    // `calls`, `failPaths` and emitChange().
    BrowserWindow *operator->() const { return window.get(); }
};

RemoteFileItem item(const QString &name, bool folder, qint64 size = 0, std::optional<qint64> date = {})
{
    RemoteFileItem made;
    made.name = name;
    made.path = QStringLiteral("/") + name;
    // The id is the path, so two listings that hold the same name mean the same row, and a renamed
    // item counts as a different one. Tests write ids as "/name" for this reason.
    made.id = made.path;
    made.isDirectory = folder;
    made.size = size;
    // Left empty unless given, which stands for an item whose date is not known.
    made.modifiedDate = date;
    return made;
}

QStringList namesOf(const QList<RemoteFileItem> &items)
{
    QStringList names;
    for (const RemoteFileItem &listed : items)
        names << listed.name;
    return names;
}

QSet<QString> idsOf(const QStringList &paths)
{
    // Ids are paths here, so the strings are written with their leading slash.
    return QSet<QString>(paths.cbegin(), paths.cend());
}

// How many runs of rows hold drawn pixels: the lines of text a label shows.
int inkBands(QWidget *label)
{
    const QImage image = label->grab().toImage();
    // The top left pixel is taken as the background, so the label must have a size and no text may
    // reach that corner.
    const QRgb background = image.pixel(0, 0);
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        // One differing pixel is enough to mark the row, so the scan of a row stops there.
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = image.pixel(x, y) != background;
        // A band is counted where ink follows a blank row. Rows of blank, ink, ink, blank, ink
        // give 2. Lines count separately only if at least one blank row lies between them.
        if (ink && !inBand)
            ++bands;
        inBand = ink;
    }
    return bands;
}

void dropOn(QWidget *target, QMimeData *mime)
{
    // Ten pixels above the bottom edge, which is the empty space under the rows as long as these
    // do not fill the table.
    const QPoint point(20, target->height() - 10);
    QDragEnterEvent enter(point, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // The enter event must come first, as in a real drag, since that is where a widget accepts or
    // refuses it. Both events are handled before sendEvent() returns, so the caller may delete the
    // mime data right after this function.
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(point, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the test of the same name, which then runs once for each row; init() runs before each
// of these runs, cleanupTestCase() once at the end.
class TestRemoteBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A download's size poller sleeps through its interval before it sees
    // that its download ended; let the last ones end before the process does.
    // Server calls a test abandoned end before the process does, so the leak
    // check finds none of their frames.
    void cleanupTestCase() { QTRY_COMPARE(FolderBackend::callsUnderwayInAll(), 0); }

    // The store is shared by the whole process. Emptied before each run, it cannot answer for
    // "/dir" with a size that an earlier test measured, which would break the counts of
    // measurements.
    void init() { RemoteFolderSizeStore::shared().removeAll(); }

    // ---- the four screens and the notice bar

    void loadingThenTableWithEmptyOverlay()
    {
        QTemporaryDir root;
        auto backend = std::make_shared<FolderBackend>(root.path());
        // Holds the listing back long enough for the loading screen to be seen; without the delay
        // the table could be there before the first look.
        backend->listingDelay = std::chrono::milliseconds(200);
        BrowserWindow window(backend);
        QTRY_COMPARE(window.view->screen(), RemoteFileBrowserView::Screen::loading);
        QTRY_COMPARE(window.view->screen(), RemoteFileBrowserView::Screen::table);
        // An empty folder: the message lies over the table and lets clicks and drops through.
        QVERIFY(window.view->emptyStateView()->isVisible());
        QVERIFY(window.view->emptyStateView()->testAttribute(Qt::WA_TransparentForMouseEvents));
        const QPoint centre = window.table()->viewport()->mapToGlobal(window.table()->viewport()->rect().center());
        // Asks Qt which widget a click at the centre would reach, so this checks the effect of the
        // attribute and not just that it is set.
        QCOMPARE(QApplication::widgetAt(centre), window.table()->viewport());
        const QList<QAction *> menu = window.table()->commands()->emptySpaceMenu();
        QVERIFY(!menu.isEmpty());
        // Items built for this one menu belong to whoever shows it; the pane's own actions stay.
        for (QAction *item : menu) {
            if (item && !item->parent())
                delete item;
        }
        const QString file = TestHome::path() + QStringLiteral("/dropped.txt");
        TestFiles::write(file, "x");
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(file)});
        dropOn(window.table()->viewport(), mime);
        delete mime;
        // The fixture's callback records the drop, so nothing is uploaded here. One drop of one
        // file gives one list with one URL.
        QCOMPARE(window.dropped, QList<QList<QUrl>>{{QUrl::fromLocalFile(file)}});
    }

    void folderErrorAndTryAgain()
    {
        QTemporaryDir root;
        auto backend = std::make_shared<FolderBackend>(root.path());
        // The root itself cannot be listed, so the browser fails on its very first folder.
        backend->failPaths.insert(QStringLiteral("/"));
        BrowserWindow window(backend);
        QTRY_COMPARE(window.view->screen(), RemoteFileBrowserView::Screen::folderError);
        auto *screen = window.view->findChild<RemoteStatusView *>(QStringLiteral("folderError"));
        QVERIFY(screen && screen->isVisible());
        QCOMPARE(screen->content().title, QStringLiteral("Couldn\u2019t Open This Folder"));
        QCOMPARE(screen->content().message, *window.service->error());
        QCOMPARE(screen->actionButton()->text(), QStringLiteral("Try Again"));

        // The cause is removed and a file added before the click, so that the new listing has
        // something to find.
        backend->failPaths.clear();
        TestFiles::write(root.path() + QStringLiteral("/back.txt"), "b");
        const int listings = backend->listingCount();
        QTest::mouseClick(screen->actionButton(), Qt::LeftButton);
        QTRY_COMPARE(window.view->screen(), RemoteFileBrowserView::Screen::table);
        // The count taken before the click shows that the backend was asked again, rather than an
        // older result being shown.
        QVERIFY(backend->listingCount() > listings);
        QCOMPARE(window.shownNames(), QStringList{QStringLiteral("back.txt")});
    }

    void lostConnectionWinsAndReconnects()
    {
        QTemporaryDir root;
        auto backend = std::make_shared<FolderBackend>(root.path(), RemoteCapability::sftpSession);
        backend->failPaths.insert(QStringLiteral("/"));
        BrowserWindow window(backend);
        QTRY_COMPARE(window.view->screen(), RemoteFileBrowserView::Screen::folderError);
        // Lost while the folder could not be listed: the lost connection is what shows.
        backend->setConnected(false);
        // The signal is sent by hand after the state has changed, as listeners read the state when
        // it arrives. The plain comparison that follows leaves no time to pass: the screen must
        // change while the signal is handled, although the folder error still stands.
        Q_EMIT backend->isConnectedChanged();
        QCOMPARE(window.view->screen(), RemoteFileBrowserView::Screen::connectionLost);
        auto *screen = window.view->findChild<RemoteStatusView *>(QStringLiteral("connectionLost"));
        QVERIFY(screen->isVisible());
        QCOMPARE(screen->content().message, QStringLiteral("The connection to \u201CTest Folder\u201D was closed. "
                                                           "Reconnect to pick up where you left off."));
        // The message wraps within the screen's text width instead of running off both sides.
        QCOMPARE(inkBands(screen->messageLabel()), 2);

        // A failed reconnect leaves its text as the message; the button waits while it runs.
        backend->failReconnect = true;
        // Keeps the attempt running long enough for the disabled button and its changed text to be
        // observed.
        backend->reconnectDelay = std::chrono::milliseconds(150);
        QTest::mouseClick(screen->actionButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->actionButton()->isEnabled());
        QCOMPARE(screen->actionButton()->text().trimmed(), QStringLiteral("Reconnecting\u2026"));
        // The button coming back marks the end of the failed attempt; before that the message
        // might still be the old one.
        QTRY_VERIFY(screen->actionButton()->isEnabled());
        QCOMPARE(screen->content().message, QStringLiteral("The server refused the connection."));

        backend->failReconnect = false;
        // The root must become listable too. With only the reconnect repaired, the browser would
        // leave this screen and end on the folder error.
        backend->failPaths.clear();
        QTest::mouseClick(screen->actionButton(), Qt::LeftButton);
        QTRY_COMPARE(window.view->screen(), RemoteFileBrowserView::Screen::table);
    }

    void noticeBarFollowsTheBackend()
    {
        QTemporaryDir root;
        auto backend = std::make_shared<NoticeBackend>(root.path());
        backend->message = QStringLiteral("Sign in again to see every folder.");
        BrowserWindow window(backend);
        QTRY_VERIFY(window.view->noticeBar());
        QCOMPARE(window.view->noticeBar()->messageLabel()->text(), backend->message);
        // In the view's coordinates, the bar's lower edge may not reach below the table's top, so
        // the bar takes its own space and covers no rows.
        QVERIFY(window.view->noticeBar()->geometry().bottom() <= window.table()->mapTo(window.view.get(), QPoint()).y());
        // The button opens the notice's page, and says so when nothing could open it.
        {
            // Limited to this block, so that the next one runs without a handler that would take
            // the page.
            DesktopStandIn desktop;
            QTest::mouseClick(window.view->noticeBar()->actionButton(), Qt::LeftButton);
            QTRY_COMPARE(desktop.urls(), QList<QUrl>{QUrl(QStringLiteral("https://example.org/help"))});
        }
        {
            ScriptedAlertPresenter alerts;
            const EmptyPath nothingInstalled;
            QTest::mouseClick(window.view->noticeBar()->actionButton(), Qt::LeftButton);
            QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Couldn't Open the Page")});
            // A failed attempt to open the page leaves the notice up, so the button can be pressed
            // again.
            QVERIFY(window.view->noticeBar());
        }
        backend->message.clear();
        // Nothing announces this change of the message; the listing is what makes the view ask for
        // the notice again and drop the bar.
        QCoro::waitFor(window.service->refresh());
        QTRY_VERIFY(!window.view->noticeBar());
        // A notice that changes on its own shows without a new listing.
        backend->message = QStringLiteral("The sync application isn't running.");
        Q_EMIT backend->noticeChanged();
        // Checked without waiting: the bar must be back by the time the signal has been handled.
        QVERIFY(window.view->noticeBar());
        QCOMPARE(window.view->noticeBar()->messageLabel()->text(), backend->message);
    }

    void changesFollowTheFolderShown()
    {
        Remote remote({QStringLiteral("inner/a.txt")}, {QStringLiteral("inner")}, RemoteCapability::googleDriveDesktopSession);
        // A file written straight to disk is unknown to the browser until the backend reports a
        // change, so the event on the next line is what brings it into the table.
        TestFiles::write(remote.local(QStringLiteral("/new.txt")), "n");
        remote.backend->emitChange();
        QTRY_VERIFY(remote->shownNames().contains(QStringLiteral("new.txt")));
        // After a move the watch is on the new folder.
        remote->view->openItem(remote->model()->items().at(remote->rowOf("inner")));
        QTRY_COMPARE(remote->shownNames(), QStringList{QStringLiteral("a.txt")});
        TestFiles::write(remote.local(QStringLiteral("/inner/b.txt")), "b");
        // The test backend hands each event to one open stream, and the watch
        // of the folder left ends on the first one it gets: repeat until seen.
        QTRY_VERIFY((remote.backend->emitChange(), remote->shownNames() == QStringList{"a.txt", "b.txt"}));
    }

    // ---- order and columns

    void sortOrders_data()
    {
        QTest::addColumn<FileSortOrder>("order");
        QTest::addColumn<QStringList>("expected");
        // Folders: "b" measured at 50, "a" unmeasured (-1). Files: "z" 10, "y" 10, "x" 99, and
        // "file2" and "file10" of equal size and without a date.
        QTest::newRow("name ascending") << FileSortOrder{FileSortField::name, true}
                                        << QStringList{"a", "b", "file2", "file10", "x", "y", "z"};
        // Only the order within each group turns round: folders stay ahead of files. Digits in
        // names compare as numbers, so file10 precedes file2 here and follows it when ascending.
        QTest::newRow("name descending") << FileSortOrder{FileSortField::name, false}
                                         << QStringList{"b", "a", "z", "y", "x", "file10", "file2"};
        // Folders stay first, the unmeasured "a" at -1 before "b" at 50. Equal files fall back to
        // their names: file2 and file10 at 1, then "y" and "z" at 10, then "x" at 99.
        QTest::newRow("size ascending") << FileSortOrder{FileSortField::size, true}
                                        << QStringList{"a", "b", "file2", "file10", "y", "z", "x"};
        // Descending turns the sizes round but not the tie-break: "y" still precedes "z" at 10,
        // and file2 still precedes file10 at 1.
        QTest::newRow("size descending") << FileSortOrder{FileSortField::size, false}
                                         << QStringList{"b", "a", "x", "y", "z", "file2", "file10"};
        // By date folders get no place of their own: 900, 500, 400, 300, 100 give x, b, y, a, z.
        // The two undated files come last, in the order of their names.
        QTest::newRow("modified mixes folders") << FileSortOrder{FileSortField::modified, false}
                                                << QStringList{"x", "b", "y", "a", "z", "file2", "file10"};
    }

    void sortOrders()
    {
        QFETCH(FileSortOrder, order);
        QFETCH(QStringList, expected);
        // Listed out of order on purpose, so that no expected result can come from leaving the
        // input as it was.
        const QList<RemoteFileItem> items{item("z", false, 10, 100), item("b", true, 0, 500), item("file10", false, 1),
                                          item("x", false, 99, 900),  item("y", false, 10, 400), item("a", true, 0, 300),
                                          item("file2", false, 1)};
        // Folder sizes come from this function and not from the item, whose own size is 0 for both
        // folders here.
        const auto folderSize = [](const RemoteFileItem &folder) -> qint64 { return folder.name == "b" ? 50 : -1; };
        QCOMPARE(namesOf(RemoteListOrder::sorted(items, order, folderSize, {})), expected);
    }

    // A name that is not UTF-8 (an SFTP server's bytes) reads as the local
    // list reads it, each raw byte as "\xE9"; the edit starts from the exact
    // name, so a rename keeps the bytes.
    void aNameThatIsNotUtf8ShowsItsBytes()
    {
        RemoteFileTableModel model(RemoteCapability::sftpSession, QStringLiteral("c"));
        // The byte 0xE9 is carried as the lone surrogate 0xDCE9, that is 0xDC00 + 0xE9. Valid text
        // holds no lone surrogate, so it cannot be confused with a character of a name.
        const QString raw = QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".txt");
        model.setItems({item(raw, false, 1)});
        const QModelIndex name = model.index(0, 0);
        QCOMPARE(name.data(Qt::DisplayRole).toString(), QStringLiteral("caf\\xE9.txt"));
        QCOMPARE(name.data(Qt::EditRole).toString(), raw);
    }

    void rowsChangeByRanges_data()
    {
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<bool>("reset");
        QTest::newRow("deleted") << QStringList{"a", "c"} << false;
        QTest::newRow("added") << QStringList{"a", "b", "b2", "c", "d"} << false;
        // The id follows the name, so for the model this is "/b" removed and "/bb" added, not a
        // row that changed its text.
        QTest::newRow("renamed") << QStringList{"a", "bb", "c"} << false;
        QTest::newRow("reordered") << QStringList{"c", "b", "a"} << false;
        // Here "b" goes, "x" comes and "a" and "c" change places. Rows that both move and come or
        // go are the case that takes a full reset.
        QTest::newRow("reordered and added") << QStringList{"c", "a", "x"} << true;
    }

    void rowsChangeByRanges()
    {
        QFETCH(QStringList, next);
        QFETCH(bool, reset);
        RemoteFileTableModel model(RemoteCapability::sftpSession, QStringLiteral("c"));
        const auto listing = [](const QStringList &names) {
            QList<RemoteFileItem> items;
            for (const QString &name : names)
                items.append(item(name, false));
            return items;
        };
        model.setItems(listing({"a", "b", "c"}));
        // A persistent index follows its row through moves, insertions and removals that are
        // announced properly. It is taken before the change so that the last check can tell
        // whether they were.
        const QPersistentModelIndex watched = model.index(model.rowOfId(QStringLiteral("/a")), 0);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // The return value says whether the model was reset; the spy checks that the signal agrees
        // with it.
        QCOMPARE(model.setItems(listing(next)), reset);
        QCOMPARE(resets.size(), reset ? 1 : 0);
        QCOMPARE(namesOf(model.items()), next);
        // A reset makes persistent indexes invalid, so this holds only without one. For
        // "reordered", the index of "/a" must have moved from row 0 to row 2.
        if (!reset)
            QCOMPARE(watched.row(), model.rowOfId(QStringLiteral("/a")));
    }

    void columnsFollowCapabilitiesAndHeaderSorts()
    {
        Remote sftp({QStringLiteral("small.txt"), QStringLiteral("big.txt")}, {QStringLiteral("dir")});
        QCOMPARE(sftp->columnTitles(), (QStringList{"Name", "Size", "Modified", "Permissions"}));
        Remote synced({}, {}, RemoteCapability::googleDriveDesktopSession);
        QCOMPARE(synced->columnTitles(), (QStringList{"Name", "Size", "On Disk", "Modified"}));

        // Needed because the files first hold their own names, which makes "big.txt" the smaller
        // one with 7 bytes against 9. With 500 bytes it comes first when sizes descend.
        TestFiles::write(sftp.local(QStringLiteral("/big.txt")), QByteArray(500, 'b'));
        QCoro::waitFor(sftp->service->refresh());
        QHeaderView *header = sftp->table()->horizontalHeader();
        const auto click = [&](const QString &column) {
            // Sends the header's signal with the column's index instead of clicking with the
            // mouse, so the test does not depend on where the column is drawn.
            Q_EMIT header->sectionClicked(sftp->model()->columnOf(column));
        };
        QCOMPARE(sftp->view->sortOrder(), (FileSortOrder{FileSortField::name, true}));
        click(QStringLiteral("size"));
        // A first click on the size starts with the largest, while a first click on the name
        // starts ascending. A click on the column already in use turns the order round.
        QCOMPARE(sftp->view->sortOrder(), (FileSortOrder{FileSortField::size, false}));
        QCOMPARE(sftp->shownNames(), (QStringList{"dir", "big.txt", "small.txt"}));
        click(QStringLiteral("name"));
        QCOMPARE(sftp->view->sortOrder(), (FileSortOrder{FileSortField::name, true}));
        click(QStringLiteral("name"));
        QCOMPARE(sftp->view->sortOrder(), (FileSortOrder{FileSortField::name, false}));
        QCOMPARE(sftp->shownNames(), (QStringList{"dir", "small.txt", "big.txt"}));
        click(QStringLiteral("permissions"));
        // Permissions cannot be sorted by. The click leaves the order as it was, and the header's
        // arrow has to stay on the name column or it would show an order that isn't in use.
        QCOMPARE(sftp->view->sortOrder(), (FileSortOrder{FileSortField::name, false}));
        QCOMPARE(header->sortIndicatorSection(), sftp->model()->columnOf(QStringLiteral("name")));

        sftp->zoom.setValue(1.5);
        // Compared without waiting: a new zoom value must reach the row height and the column
        // widths as soon as it is set.
        QCOMPARE(sftp->table()->rowHeight(0), 48);
        QCOMPARE(header->sectionSize(sftp->model()->columnOf(QStringLiteral("size"))), 150);
        QCOMPARE(header->sectionSize(sftp->model()->columnOf(QStringLiteral("permissions"))), 150);
    }

    // ---- selection

    void selectionFollowsThePaneBothWays()
    {
        Remote remote({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        // "/gone.txt" is not in the listing. The table skips it and selects the one row it can
        // find.
        remote->state->setRemoteSelection({QStringLiteral("/b.txt"), QStringLiteral("/gone.txt")});
        QCOMPARE(remote->table()->selectedItems().size(), 1);
        QCOMPARE(remote->table()->selectedItems().first().name, QStringLiteral("b.txt"));

        const QRect row = remote->table()->visualRect(remote->model()->index(remote->rowOf("c.txt"), 0));
        QTest::mouseClick(remote->table()->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
        // The click adds c.txt to what the table had selected, and the table's selection then
        // replaces the pane's. That is why "/gone.txt" is no longer in it.
        QCOMPARE(remote->state->remoteSelection(), idsOf({"/b.txt", "/c.txt"}));

        remote->state->setRemoteSelection({});
        QVERIFY(remote->table()->selectedItems().isEmpty());
    }

    void keysOpenAndGoUp()
    {
        Remote remote({QStringLiteral("inner/deep.txt")}, {QStringLiteral("inner")});
        remote->selectNames({QStringLiteral("inner")});
        remote->table()->setFocus();
        QTest::keyClick(remote->table(), Qt::Key_Return);
        QTRY_COMPARE(remote->backend->currentPath(), QStringLiteral("/inner"));
        // The path can change before the new rows are in, so the rows are awaited separately.
        QTRY_COMPARE(remote->shownNames(), QStringList{QStringLiteral("deep.txt")});
        // Backspace goes up and selects the folder just left.
        QTest::keyClick(remote->table(), Qt::Key_Backspace);
        QTRY_COMPARE(remote->backend->currentPath(), QStringLiteral("/"));
        // The pane's selection and the table's are awaited one after the other: the pane can name
        // the folder before the table has the row to select.
        QTRY_COMPARE(remote->state->remoteSelection(), idsOf({"/inner"}));
        QTRY_COMPARE(remote->table()->selectedItems().size(), 1);
    }

    void aNewFolderStartsAtItsTop()
    {
        QStringList files;
        // Sixty rows in the root and sixty in "inner" are more than the window's height can show,
        // so both folders can scroll. Zero padding gives f00 to f59.
        for (int i = 0; i < 60; ++i) {
            files << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
            files << QStringLiteral("inner/g%1").arg(i, 2, 10, QLatin1Char('0'));
        }
        Remote remote(files, {QStringLiteral("inner")});
        QScrollBar *scroller = remote->table()->verticalScrollBar();
        // The scroll range exists only once the rows are laid out; setting a value earlier would
        // leave the bar at 0.
        QTRY_VERIFY(scroller->maximum() > 0);
        scroller->setValue(scroller->maximum());
        QVERIFY(scroller->value() > 0);

        const int inner = remote->rowOf(QStringLiteral("inner"));
        QVERIFY(inner >= 0);
        remote->view->openItem(remote->model()->items().at(inner));
        QTRY_VERIFY(remote->shownNames().contains(QStringLiteral("g59")));
        // Both folders are long enough to scroll, so 0 means that the view went back to the top,
        // not that there was nowhere to scroll to.
        QCOMPARE(scroller->value(), 0);

        // A listing of the same folder again keeps the place scrolled to.
        QTRY_VERIFY(scroller->maximum() > 0);
        scroller->setValue(scroller->maximum());
        // Read back after setting, so that the comparison at the end uses the value the bar really
        // took.
        const int scrolled = scroller->value();
        QVERIFY(scrolled > 0);
        TestFiles::write(remote.local(QStringLiteral("/inner/g60")), "x");
        QCoro::waitFor(remote->service->refresh());
        QTRY_VERIFY(remote->shownNames().contains(QStringLiteral("g60")));
        // The added row makes the range longer, so keeping the place means keeping the value and
        // not staying at the end.
        QCOMPARE(scroller->value(), scrolled);
    }

    // ---- rename in place

    void renameInPlace()
    {
        Remote remote({QStringLiteral("report.final.pdf")}, {QStringLiteral("x.y")});
        RemoteFileTableView *table = remote->table();
        const RemoteFileItem file = remote->model()->items().at(remote->rowOf("report.final.pdf"));
        table->beginRename(file);
        auto *field = table->findChild<QLineEdit *>();
        QVERIFY(field);
        // Only the last dot splits off the extension: "report.final" is selected, and typing over
        // it leaves ".pdf" alone.
        QCOMPARE(field->selectedText(), QStringLiteral("report.final"));
        field->setText(QStringLiteral("summary.pdf"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(QFileInfo::exists(remote.local(QStringLiteral("/summary.pdf"))));
        QVERIFY(!QFileInfo::exists(remote.local(QStringLiteral("/report.final.pdf"))));
        // The id is the path, so the renamed file has a new id. Without moving the selection
        // along, the pane would still point at "/report.final.pdf".
        QTRY_COMPARE(remote->state->remoteSelection(), idsOf({"/summary.pdf"}));

        // A folder starts with its whole name selected.
        table->beginRename(remote->model()->items().at(remote->rowOf("x.y")));
        field = table->findChild<QLineEdit *>();
        QVERIFY(field);
        // A dot in a folder's name starts no extension, so "x.y" is selected as a whole.
        QCOMPARE(field->selectedText(), QStringLiteral("x.y"));
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!table->isRenaming());
        // A closed editor may linger until the event loop deletes it, so a field that still exists
        // but is hidden counts as closed.
        QVERIFY(!table->findChild<QLineEdit *>() || !table->findChild<QLineEdit *>()->isVisible());
    }

    void renameRefusals_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("typed"); // null: Return on the name as it was
        QTest::addColumn<QString>("alertText"); // empty: nothing happens at all
        const QString notes = QStringLiteral("notes.txt");
        // Without the blanks around it the text is the item's own name, so there is nothing to
        // rename and nothing to complain about.
        QTest::newRow("own name with blanks") << notes << QStringLiteral("  notes.txt ") << QString();
        // Trimming an untouched name would turn "trail space " into "trail space" and rename the
        // file on a mere Return. The next row is the same case with the blank in front.
        QTest::newRow("untouched name ending in a blank") << QStringLiteral("trail space ") << QString() << QString();
        QTest::newRow("untouched name starting with a blank") << QStringLiteral(" lead") << QString() << QString();
        const QString slashOrDots
            = QStringLiteral("Names can't contain a slash (/), or be \u201C.\u201D or \u201C..\u201D.");
        QTest::newRow("slash") << notes << QStringLiteral("a/b") << slashOrDots;
        QTest::newRow("dot") << notes << QStringLiteral(".") << slashOrDots;
        QTest::newRow("dot dot") << notes << QStringLiteral("..") << slashOrDots;
        // Blanks around the text do not hide a refused name: without them this is "..".
        QTest::newRow("dot dot with blanks") << notes << QStringLiteral(" .. ") << slashOrDots;
        QTest::newRow("sibling") << notes << QStringLiteral("other.txt")
                                 << QStringLiteral("The name \u201Cother.txt\u201D is already taken. Please choose a "
                                                   "different name.");
    }

    void renameRefusals()
    {
        // Inside this function the fetched name hides the helper item() above.
        QFETCH(QString, item);
        QFETCH(QString, typed);
        QFETCH(QString, alertText);
        ScriptedAlertPresenter alerts;
        Remote remote({QStringLiteral("notes.txt"), QStringLiteral("other.txt"), QStringLiteral("trail space "),
                       QStringLiteral(" lead")});
        RemoteFileTableView *table = remote->table();
        QSignalSpy finished(table, &RemoteFileTableView::renameFinished);
        table->beginRename(remote->model()->items().at(remote->rowOf(item)));
        auto *field = table->findChild<QLineEdit *>();
        QVERIFY(field);
        QCOMPARE(field->text(), item);
        // Null and empty differ here: null leaves the field as it opened, while an empty string
        // would be typed into it.
        if (!typed.isNull())
            field->setText(typed);
        QTest::keyClick(field, Qt::Key_Return);
        // The signal comes once for a refused or pointless rename too, with the alert's text as
        // its first argument, empty when nothing needed saying. Waiting for it makes the checks
        // below run after the decision.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toString(), alertText);
        QCOMPARE(alerts.messageTexts(), alertText.isEmpty() ? QStringList() : QStringList{QStringLiteral("Couldn't Rename")});
        // The name is refused before the backend is asked, so no call with "rename" may have been
        // recorded.
        QVERIFY(remote.backend->calls.filter(QStringLiteral("rename")).isEmpty());
        QVERIFY(QFileInfo::exists(remote.local(QLatin1Char('/') + item)));
    }

    void listingDuringRenameWaitsForTheEdit()
    {
        Remote remote({QStringLiteral("a.txt")});
        RemoteFileTableView *table = remote->table();
        table->beginRename(remote->model()->items().first());
        auto *field = table->findChild<QLineEdit *>();
        QVERIFY(field);
        field->setText(QStringLiteral("half"));
        TestFiles::write(remote.local(QStringLiteral("/b.txt")), "b");
        // Waits until the listing has really ended. The old rows checked next are therefore held
        // back on purpose, not just late.
        QCoro::waitFor(remote->service->refresh());
        QCOMPARE(remote->shownNames(), QStringList{QStringLiteral("a.txt")});
        // Replacing rows under an open editor could close it or lose the text typed so far.
        QCOMPARE(field->text(), QStringLiteral("half"));
        QTest::keyClick(field, Qt::Key_Escape);
        // The held listing is not dropped: it appears once the edit ends, here by Escape, with no
        // further refresh.
        QTRY_COMPARE(remote->shownNames(), (QStringList{"a.txt", "b.txt"}));
    }

    // ---- commands

    void menusFollowSelectionAndCapabilities()
    {
        Remote remote({QStringLiteral("a.txt"), QStringLiteral("b.txt")}, {QStringLiteral("dir")});
        remote->selectNames({QStringLiteral("a.txt")});
        // A right click on an unselected row makes it the selection.
        QCOMPARE(remote->menuTitles(remote->rowOf("dir")),
                 (QStringList{"Open", "Rename", "-", "Copy", "-", "New Folder", "-", "Calculate Size", "-", "Delete"}));
        // The earlier selection of a.txt is gone, so the commands in the menu act on the row that
        // was clicked.
        QCOMPARE(remote->state->remoteSelection(), idsOf({"/dir"}));
        remote->selectNames({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        // A click inside the selection keeps all of it. Open and Rename are missing for several
        // items, and Delete gives their number.
        QCOMPARE(remote->menuTitles(remote->rowOf("b.txt")), (QStringList{"Copy", "-", "New Folder", "-", "Delete 2 Items"}));
        QCOMPARE(remote->state->remoteSelection(), idsOf({"/a.txt", "/b.txt"}));
        QCOMPARE(remote->menuTitles(-1), QStringList{QStringLiteral("New Folder")});

        Remote plain({QStringLiteral("a.txt")}, {}, RemoteCapability::s3Session);
        // The menu follows what the backend can do: with these capabilities a file gets no Rename.
        QCOMPARE(plain->menuTitles(plain->rowOf("a.txt")), (QStringList{"Open", "-", "Copy", "-", "New Folder", "-", "Delete"}));
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QString>("verb");
        QTest::newRow("server") << RemoteCapability::sftpSession << QStringLiteral("permanently deleted");
        QTest::newRow("with a trash") << RemoteCapability::googleDriveSession << QStringLiteral("moved to the trash");
    }

    void deleteAsksFirst()
    {
        QFETCH(int, capabilities);
        QFETCH(QString, verb);
        ScriptedAlertPresenter alerts;
        Remote remote({QStringLiteral("keep.txt"), QStringLiteral("gone.txt")}, {}, capabilities);
        remote->selectNames({QStringLiteral("gone.txt")});
        remote->table()->setFocus();
        // Position 1 is the button that backs out of the question, position 0 the one that goes
        // ahead.
        alerts.answers = {1};
        QTest::keyClick(remote->table(), Qt::Key_Delete);
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Delete File?"));
        QVERIFY(alerts.alerts.first().informativeText.endsWith(QStringLiteral("This file will be ") + verb + u'.'));
        // Nothing signals that a deletion did not happen, so a short wait gives one that started
        // by mistake the time to show.
        QTest::qWait(50);
        QVERIFY(QFileInfo::exists(remote.local(QStringLiteral("/gone.txt"))));

        alerts.answers = {0};
        // The same question must come from the menu as from the key; this time it is answered with
        // yes, and the file goes.
        remote->menuItem(remote->rowOf("gone.txt"), QStringLiteral("Delete"))->trigger();
        QTRY_VERIFY(!QFileInfo::exists(remote.local(QStringLiteral("/gone.txt"))));
        QTRY_COMPARE(remote->shownNames(), QStringList{QStringLiteral("keep.txt")});
        QVERIFY(QFileInfo::exists(remote.local(QStringLiteral("/keep.txt"))));
    }

    void newFolderRefusesBadNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("created");
        QTest::newRow("plain") << QStringLiteral("Fresh") << true;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        // Joined to the folder's path, this name would lead to a folder beside the root, which the
        // last check of the test looks for.
        QTest::newRow("climbs out") << QStringLiteral("../out") << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        // C file functions end a name at the first NUL, so "a", NUL, "b" would reach the system as
        // plain "a".
        QTest::newRow("nul") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << false;
    }

    void newFolderRefusesBadNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, created);
        ScriptedAlertPresenter alerts;
        Remote remote({}, {QStringLiteral("inside")});
        // The scripted reply to the name prompt; it has to be there before the command is
        // triggered.
        alerts.names = {name};
        QAction *newFolder = remote->menuItem(-1, QStringLiteral("New Folder"));
        QVERIFY(newFolder);
        newFolder->trigger();
        QTRY_COMPARE(alerts.prompts.size(), 1);
        // The prompt is given the names already in the folder, here just "inside".
        QCOMPARE(alerts.prompts.first().existingNames, QSet<QString>{QStringLiteral("inside")});
        if (created) {
            QTRY_VERIFY(QFileInfo(remote.local(QStringLiteral("/Fresh"))).isDir());
            QTRY_VERIFY(remote->shownNames().contains(QStringLiteral("Fresh")));
            return;
        }
        QTRY_COMPARE(alerts.alerts.size(), 1);
        // Refused before any call is made: neither the record of calls nor the folder on disk may
        // show a trace of it.
        QVERIFY(remote.backend->calls.filter(QStringLiteral("mkdir")).isEmpty());
        QCOMPARE(QDir(remote.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("inside")});
        // Looks in the parent of the root, where "../out" would have landed. That parent must hold
        // no "out" of its own.
        QCOMPARE(QDir(remote.root.path() + QStringLiteral("/..")).entryList({QStringLiteral("out")}), QStringList());
    }

    // One command behind every way of asking; the table's menu and keys
    // name what failed, the header buttons and the menu bar say "Operation Failed".
    void failuresAreReportedInTheAskersWords_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("asker");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("style");
        const int warning = int(AlertRequest::Style::warning);
        const int critical = int(AlertRequest::Style::critical);
        // The title depends on who asked, not only on what failed: the menu names the command
        // while the pane's action stays general.
        QTest::newRow("New Folder, table menu") << "New Folder" << "menu" << "Couldn't Create Folder" << warning;
        QTest::newRow("New Folder, pane action") << "New Folder" << "action" << "Operation Failed" << warning;
        QTest::newRow("Delete, table menu") << "Delete" << "menu" << "Delete Failed" << critical;
        QTest::newRow("Delete, table key") << "Delete" << "key" << "Delete Failed" << critical;
        // The pane's action reports a failed deletion as a warning, where the table's menu and key
        // use the critical style.
        QTest::newRow("Delete, pane action") << "Delete" << "action" << "Operation Failed" << warning;
    }

    void failuresAreReportedInTheAskersWords()
    {
        QFETCH(QString, command);
        QFETCH(QString, asker);
        QFETCH(QString, title);
        QFETCH(int, style);
        ScriptedAlertPresenter alerts;
        Remote remote({QStringLiteral("gone.txt")});
        // One path for each command, so creating "Fresh" and deleting "gone.txt" both fail in the
        // backend, whichever the row asks for.
        remote.backend->failPaths = {QStringLiteral("/Fresh"), QStringLiteral("/gone.txt")};
        PaneActions *actions = remote->table()->params().actions;
        QVERIFY(actions);
        const bool creates = command == QLatin1String("New Folder");
        alerts.names = {QStringLiteral("Fresh")};
        alerts.answers = {0}; // "Delete" in the confirmation
        // New Folder must work without a selection, so the file is selected only for Delete.
        if (!creates)
            remote->selectNames({QStringLiteral("gone.txt")});
        if (asker == QLatin1String("menu")) {
            // Row -1 asks for the menu of the empty space, which is enough for New Folder; Delete
            // needs the file's row.
            QAction *item = remote->menuItem(creates ? -1 : remote->rowOf("gone.txt"), command);
            QVERIFY(item);
            item->trigger();
        } else if (asker == QLatin1String("key")) {
            remote->table()->setFocus();
            QTest::keyClick(remote->table(), Qt::Key_Delete);
        } else {
            // Done before triggering, since QAction::trigger() has no effect on a disabled action.
            actions->refresh();
            (creates ? actions->newFolderAction() : actions->deleteAction())->trigger();
        }
        const int failureAt = creates ? 0 : 1; // after the confirmation
        // New Folder gives one alert, the failure at position 0. Delete gives two: the
        // confirmation at 0 and the failure at 1.
        QTRY_COMPARE(alerts.alerts.size(), failureAt + 1);
        const AlertRequest failure = alerts.alerts.at(failureAt);
        QCOMPARE(failure.messageText, title);
        QCOMPARE(int(failure.style), style);
        QCOMPARE(failure.informativeText, creates ? QStringLiteral("Permission denied: /Fresh")
                                                  : QStringLiteral("Permission denied: /gone.txt"));
        QCOMPARE(failure.buttons, QStringList{QStringLiteral("OK")});
        QVERIFY(QFileInfo::exists(remote.local(QStringLiteral("/gone.txt"))));
    }

    void copyAndPasteThroughTheKeys()
    {
        ScriptedAlertPresenter alerts;
        Remote remote({QStringLiteral("report.txt"), QStringLiteral("taken.txt")});
        remote->selectNames({QStringLiteral("report.txt")});
        remote->table()->setFocus();
        QTest::keyClick(remote->table(), Qt::Key_C, Qt::ControlModifier);
        // Reads the clipboard back through the same service that a paste would use, so the copied
        // data must survive the round trip.
        const std::optional<RemoteDragData> copied = ClipboardService::readRemoteItems();
        QVERIFY(copied);
        QCOMPARE(copied->items.size(), 1);
        QCOMPARE(copied->items.first().path, QStringLiteral("/report.txt"));

        // Local files paste into the folder shown, asking before one is replaced.
        const QString fresh = TestHome::path() + QStringLiteral("/fresh.txt");
        const QString taken = TestHome::path() + QStringLiteral("/taken.txt");
        TestFiles::write(fresh, "new");
        TestFiles::write(taken, "replacement");
        ClipboardService::copyLocalItems({FileItem::fromPath(fresh), FileItem::fromPath(taken)});
        alerts.answers = {0};
        QTest::keyClick(remote->table(), Qt::Key_V, Qt::ControlModifier);
        // Two files are pasted but only "taken.txt" exists already, so there is exactly one
        // question.
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Replace Existing File?"));
        QTRY_COMPARE(TestFiles::read(remote.local(QStringLiteral("/taken.txt"))), QByteArray("replacement"));
        QTRY_COMPARE(TestFiles::read(remote.local(QStringLiteral("/fresh.txt"))), QByteArray("new"));
        // The test asks for no refresh after the paste; the command itself has to make the new
        // file show.
        QTRY_VERIFY(remote->shownNames().contains(QStringLiteral("fresh.txt")));
    }

    // Open in Browser on a link to a folder opens the folder's page, as the
    // link opens as that folder; a link to a file opens the file's page.
    void openInBrowserTakesALinksTargetKind()
    {
        DesktopStandIn desktop;
        QTemporaryDir root;
        auto backend = std::make_shared<WebPageBackend>(root.path(), RemoteCapability::googleDriveDesktopSession);
        Remote remote({}, {}, RemoteCapability::googleDriveDesktopSession, backend);
        // A link is listed as no directory, even if it leads to one. The kind of its target is in
        // linksToFolder, and the page's address must be asked for with that.
        RemoteFileItem toFolder = item(QStringLiteral("to-folder"), false);
        toFolder.isSymlink = true;
        toFolder.linksToFolder = true;
        RemoteFileItem toFile = item(QStringLiteral("to-file"), false);
        toFile.isSymlink = true;
        // Puts the rows straight into the service. Neither link exists in the folder, so a new
        // listing would remove them again.
        remote->service->setItems({toFolder, toFile});

        remote->menuItem(remote->rowOf("to-folder"), QStringLiteral("Open in Browser"))->trigger();
        QTRY_COMPARE(desktop.urls(), QList<QUrl>{QUrl(QStringLiteral("https://drive.example.org/folders/to-folder"))});
        remote->menuItem(remote->rowOf("to-file"), QStringLiteral("Open in Browser"))->trigger();
        // The first page is still in the record, so the number is awaited before the last entry is
        // read.
        QTRY_COMPARE(desktop.urls().size(), 2);
        QCOMPARE(desktop.urls().last(), QUrl(QStringLiteral("https://drive.example.org/files/to-file")));
    }

    void downloadNowAndRemoveDownload()
    {
        ScriptedAlertPresenter alerts;
        Remote remote({}, {}, RemoteCapability::googleDriveDesktopSession);
        TestFiles::write(remote.local(QStringLiteral("/local.bin")), QByteArray(2500, 'x'));
        QCoro::waitFor(remote->service->refresh());
        // This item exists only in the service's list. The test needs a file whose content is not
        // on this computer, and one in the real folder always is.
        RemoteFileItem cloudOnly = item(QStringLiteral("cloud.bin"), false, 10);
        cloudOnly.syncStatus = RemoteSyncStatus::cloudOnly;
        QList<RemoteFileItem> items = remote->service->items();
        items.append(cloudOnly);
        remote->service->setItems(items);

        QCOMPARE(remote->menuTitles(remote->rowOf("cloud.bin")),
                 (QStringList{"Open", "Rename", "Open in Browser", "-", "Copy", "-", "New Folder", "-", "Download Now",
                              "-", "Delete"}));
        remote->menuItem(remote->rowOf("cloud.bin"), QStringLiteral("Download Now"))->trigger();
        QTRY_COMPARE(remote.backend->calls.filter(QStringLiteral("downloadNow")),
                     QStringList{QStringLiteral("downloadNow /cloud.bin")});

        // Answers by position in the button list checked below: 0 is "Remove Download", 1 is
        // "Cancel".
        alerts.answers = {1};
        remote->menuItem(remote->rowOf("local.bin"), QStringLiteral("Remove Download"))->trigger();
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Remove Download of \u201Clocal.bin\u201D?"));
        // The 2,500 bytes are 2.5 thousand and read as "3 KB", so the number is not cut off to 2.
        QVERIFY(alerts.alerts.first().informativeText.startsWith(QStringLiteral("3 KB will be deleted from this computer's disk.")));
        QCOMPARE(alerts.alerts.first().buttons, (QStringList{"Remove Download", "Cancel"}));
        QTest::qWait(30);
        // Cancelling must keep the request from the backend altogether, so the record of calls is
        // checked and not just the file.
        QVERIFY(remote.backend->calls.filter(QStringLiteral("removeDownload")).isEmpty());
        alerts.answers = {0};
        remote->menuItem(remote->rowOf("local.bin"), QStringLiteral("Remove Download"))->trigger();
        QTRY_COMPARE(remote.backend->calls.filter(QStringLiteral("removeDownload")),
                     QStringList{QStringLiteral("removeDownload /local.bin")});

        // Where nothing can drop content, the command says so at once instead of asking first.
        alerts.alerts.clear();
        // Gives an answer although no question is expected. Should one be asked after all, its
        // title would fail the check below.
        alerts.answers = {0};
        remote.backend->dropsDownloads = false;
        remote->menuItem(remote->rowOf("local.bin"), QStringLiteral("Remove Download"))->trigger();
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Couldn't Remove Download"));
        QCOMPARE(alerts.alerts.first().informativeText, RemoteError::unsupported().userMessage());
        // The content is still complete, so the refusal came before anything was removed.
        QVERIFY(TestFiles::read(remote.local(QStringLiteral("/local.bin"))).size() == 2500);

        // Nothing local: one "OK" and nothing removed.
        QCOMPARE(RemoteTableCommands::removeDownloadQuestion({cloudOnly, cloudOnly}, 0).informativeText,
                 QStringLiteral("Nothing in the selection is downloaded to this computer, so there is nothing to remove."));
        // The title counts the items chosen, 2 here, whether or not any of them has something to
        // remove.
        QCOMPARE(RemoteTableCommands::removeDownloadQuestion({cloudOnly, cloudOnly}, 0).messageText,
                 QStringLiteral("Remove Download of 2 Items?"));
    }

    // ---- drag and drop

    void dragCarriesTheSelectionAsRemoteItemsOnly()
    {
        Remote remote({QStringLiteral("a.txt"), QStringLiteral("b.txt")}, {QStringLiteral("dir")});
        remote->selectNames({QStringLiteral("b.txt"), QStringLiteral("dir")});
        std::unique_ptr<QMimeData> mime(remote->table()->dragData(remote->table()->selectedItems()));
        // No URL list and no text are offered, so a program that knows only those formats finds
        // nothing in the drag to take.
        QCOMPARE(mime->formats(), QStringList{QString(RemoteDragData::mimeType)});
        const std::optional<RemoteDragData> data = RemoteDragData::fromMimeData(mime.get());
        QVERIFY(data);
        QCOMPARE(data->connectionId, QString::fromLatin1(FolderBackend::defaultConnectionId));
        QCOMPARE(data->items.size(), 2);
        // The items follow the order of the table, with the folder first, and not the order in
        // which they were named for the selection.
        QCOMPARE(data->items.at(0).path, QStringLiteral("/dir"));
        QVERIFY(data->items.at(0).isDirectory);
        QCOMPARE(data->items.at(1).path, QStringLiteral("/b.txt"));
    }

    void dropsAcceptLocalFilesOnly()
    {
        Remote remote({QStringLiteral("a.txt")});
        const QUrl local = QUrl::fromLocalFile(TestHome::path() + QStringLiteral("/x.txt"));
        const QUrl web(QStringLiteral("https://example.com/x.txt"));
        const auto offer = [&](const QList<QUrl> &urls, bool remoteItems) {
            auto *mime = new QMimeData;
            if (!urls.isEmpty())
                mime->setUrls(urls);
            if (remoteItems)
                mime->setData(RemoteDragData::mimeType,
                              RemoteDragData::fromItems(RemoteConnectionType::sftp, QStringLiteral("c"),
                                                        {remote->model()->items().first()})
                                  .toJson());
            dropOn(remote->table()->viewport(), mime);
            delete mime;
        };
        offer({web}, false);
        // One web address spoils the whole drop: it is refused, not reduced to the local file in
        // it.
        offer({local, web}, false);
        offer({}, true);
        // A drop is handled before offer() returns, so all three refusals can be checked together
        // without waiting.
        QVERIFY(remote->dropped.isEmpty());
        // The accepted drop comes last and uses the same route, which shows that the refusals were
        // not due to drops never arriving.
        offer({local}, false);
        QCOMPARE(remote->dropped, QList<QList<QUrl>>{{local}});
    }

    // ---- opening

    void openImagesInDisplayOrder()
    {
        Remote remote({QStringLiteral("e.png"), QStringLiteral("c.jpg"), QStringLiteral("a.png"), QStringLiteral("d.gif"),
                       QStringLiteral("b.jpeg"), QStringLiteral("notes.txt")},
                      {QStringLiteral("pics.png")});
        QList<ImageViewerRequest> requests;
        // Takes the place of the real viewer window and records what it would have been asked to
        // show.
        remote->view->setImageViewerOpener([&requests](const ImageViewerRequest &request) { requests << request; });
        remote->view->openItem(remote->model()->items().at(remote->rowOf("c.jpg")));
        QCOMPARE(requests.size(), 1);
        // Counted from 0 among the images as shown: a.png, b.jpeg, c.jpg. The folder "pics.png"
        // and notes.txt are not counted, whatever their names and places.
        QCOMPARE(requests.first().startIndex, 2);
        QStringList names;
        for (const QUrl &url : requests.first().urls)
            names << url.fileName();
        QCOMPARE(names, (QStringList{"a.png", "b.jpeg", "c.jpg", "d.gif", "e.png"}));
        // The request carries an id and not the source itself, so the source must be registered
        // under it by the time the viewer opens.
        QVERIFY(RemoteImageSource::lookup(requests.first().remoteSourceID));

        // Several images opened from the table always start at the first.
        remote->selectNames({QStringLiteral("d.gif"), QStringLiteral("notes.txt"), QStringLiteral("b.jpeg")});
        QVERIFY(remote->table()->openSelection());
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().startIndex, 0);
        // Only b.jpeg and d.gif are in the request; the selected text file is left out.
        QCOMPARE(requests.last().urls.size(), 2);
    }

    void programsAskBeforeOpening_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asks");
        QTest::newRow("text") << QStringLiteral("notes.txt") << QByteArray("hello") << false;
        // Desktop files can start programs themselves through their Exec line, so opening one
        // needs consent just as a script does.
        QTest::newRow("desktop entry") << QStringLiteral("app.desktop")
                                       << QByteArray("[Desktop Entry]\nType=Application\nExec=true\n") << true;
        QTest::newRow("script") << QStringLiteral("tool.sh") << QByteArray("#!/bin/sh\ntrue\n") << true;
        // The length is given because the bytes hold NULs, which would otherwise end them early.
        // The literal is split after "\x7f" because the E that follows would be read as a further
        // hex digit.
        QTest::newRow("program without extension") << QStringLiteral("run")
                                                   << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0", 18)
                                                   << true;
    }

    void programsAskBeforeOpening()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, asks);
        ScriptedAlertPresenter alerts;
        DesktopStandIn opened;
        Remote remote({});
        // Written after the window is up and then listed, since the constructor can only give
        // files their own names as content.
        TestFiles::write(remote.local(u'/' + name), content);
        QCoro::waitFor(remote->service->refresh());
        const RemoteFileItem file = remote->model()->items().first();

        alerts.answers = {1};
        remote->view->openItem(file);
        if (!asks) {
            // The text file opens although the scripted answer would have declined: no question is
            // asked, so the answer is never used.
            QTRY_COMPARE(opened.urls().size(), 1);
            QVERIFY(alerts.alerts.isEmpty());
            return;
        }
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Open \u201C") + name + QStringLiteral("\u201D?"));
        QTest::qWait(50);
        QVERIFY(opened.urls().isEmpty());
        alerts.answers = {0};
        // The earlier refusal is not remembered: the same file can be asked for again, and this
        // time consent opens it.
        remote->view->openItem(file);
        QTRY_COMPARE(opened.urls().size(), 1);
        QCOMPARE(opened.urls().first().fileName(), name);
    }

    void openFailureIsShown()
    {
        ScriptedAlertPresenter alerts;
        DesktopStandIn opened;
        Remote remote({QStringLiteral("broken.txt")});
        // The file is in the listing, but any use of its path fails, so the error comes from the
        // download and not from a missing row.
        remote.backend->failPaths.insert(QStringLiteral("/broken.txt"));
        remote->view->openItem(remote->model()->items().first());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Couldn\u2019t Open File"));
        QVERIFY(alerts.alerts.first().informativeText.startsWith(
            QStringLiteral("\u201Cbroken.txt\u201D couldn\u2019t be downloaded. ")));
        QVERIFY(loggedText().contains(QStringLiteral("Open remote file failed for /broken.txt")));
        // A failed download must not hand a missing or partial file to the desktop.
        QVERIFY(opened.urls().isEmpty());
    }

    void openWithNothingToOpenItSaysWhy()
    {
        ScriptedAlertPresenter alerts;
        Remote remote({QStringLiteral("notes.txt")});
        const EmptyPath nothingInstalled;
        remote->view->openItem(remote->model()->items().first());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        // This title has a straight apostrophe, while the one for a failed download has a curly
        // one. They are separate texts, and the comparison is exact.
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Couldn't Open File"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("No program could be started for it: xdg-open isn\u2019t installed."));
    }

    // ---- folder sizes

    void folderSizesMeasureOnceAndForget()
    {
        Remote remote({QStringLiteral("dir/a.bin"), QStringLiteral("file.txt")}, {QStringLiteral("dir")});
        TestFiles::write(remote.local(QStringLiteral("/dir/a.bin")), QByteArray(1500, 'a'));
        RemoteFolderSizeManager *sizes = remote->view->sizeManager();
        const RemoteFileItem dir = remote->model()->items().at(remote->rowOf("dir"));
        const RemoteFileItem file = remote->model()->items().at(remote->rowOf("file.txt"));
        // A plain index, good only while the rows stay as they are; the test does not list again
        // while it is in use.
        const QModelIndex sizeCell = remote->model()->index(remote->rowOf("dir"), remote->model()->columnOf("size"));
        QCOMPARE(sizeCell.data().toString(), QStringLiteral("--"));

        const int before = sizes->revision();
        // Each change of the revision: whether the folder was being measured then.
        QList<bool> measuring;
        connect(sizes, &RemoteFolderSizeManager::revisionChanged, this,
                [&measuring, sizes, dir] { measuring << sizes->calculating().contains(dir.id); });
        sizes->calculate(dir, remote->service);
        QTRY_VERIFY(sizes->calculating().isEmpty());
        // Two changes for one measurement: the first with the folder already in the set, the
        // second once it has left it.
        QCOMPARE(measuring, (QList<bool>{true, false}));
        QCOMPARE(sizes->revision(), before + 2);
        sizes->calculate(dir, remote->service); // known here: nothing more
        QCOMPARE(sizes->revision(), before + 2);
        // The lambda writes to a local list while its context object, the test, outlives this
        // function. Dropped here, it also misses the revision changes that follow.
        sizes->disconnect(this);
        QCOMPARE(sizes->sizes().value(dir.id), 1500);
        // The 1,500 bytes are 1.5 thousand and read as "2 KB". The cell is awaited because the
        // table may take up the new revision later.
        QTRY_COMPARE(sizeCell.data().toString(), QStringLiteral("2 KB"));
        QCOMPARE(sizeCell.data(Qt::ToolTipRole).toString(), QStringLiteral("Calculated just now"));
        QCOMPARE(remote.backend->calls.filter(QStringLiteral("size /dir")).size(), 1);

        // Files and an empty list forget nothing, but the table still redraws.
        sizes->invalidate({file});
        QCOMPARE(sizes->revision(), before + 3);
        QVERIFY(sizes->sizes().contains(dir.id));
        // A forgotten folder shows its stored size again; a new view finds it without measuring.
        sizes->invalidate({dir});
        QVERIFY(!sizes->sizes().contains(dir.id));
        // Forgetting clears only what this manager holds. The size stored for the connection
        // remains, and size() falls back to it.
        QCOMPARE(sizes->size(dir, remote->backend->connectionId()), 1500);
        RemoteFolderSizeManager fresh;
        fresh.calculate(dir, remote->service);
        // One change and not two: the stored size is taken over in a single step, with no start
        // and end of a measurement. The backend's count of size calls below confirms it.
        QCOMPARE(fresh.revision(), 1);
        QCOMPARE(fresh.sizes().value(dir.id), 1500);
        QCOMPARE(remote.backend->calls.filter(QStringLiteral("size /dir")).size(), 1);

        // Recalculating measures again at once.
        TestFiles::write(remote.local(QStringLiteral("/dir/b.bin")), QByteArray(500, 'b'));
        fresh.recalculate(dir, remote->service);
        QTRY_VERIFY(fresh.calculating().isEmpty());
        // The stored 1,500 would have been the answer without recalculating; the new file adds
        // 500, which gives 2,000.
        QCOMPARE(fresh.sizes().value(dir.id), 2000);
    }

    void cellsOfSyncedAndHiddenItems()
    {
        Remote remote({}, {}, RemoteCapability::googleDriveDesktopSession);
        TestFiles::write(remote.local(QStringLiteral("/empty.txt")), QByteArray());
        QCoro::waitFor(remote->service->refresh());
        QList<RemoteFileItem> items = remote->service->items();
        RemoteFileItem hidden = item(QStringLiteral(".profile"), false, 807);
        // Set by hand, since a dot in front of the name does not make the helper's item hidden.
        hidden.isHidden = true;
        hidden.syncStatus = RemoteSyncStatus::failed;
        items.append(hidden);
        remote->service->setItems(items);
        RemoteFileTableModel *model = remote->model();
        const auto cell = [model](const QString &name, const QString &column) {
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->items().at(row).name == name)
                    return model->index(row, model->columnOf(column));
            }
            // An invalid index gives empty data, so a misspelt name fails the text comparisons
            // instead of reading some other cell.
            return QModelIndex();
        };
        // A size of zero is a known value and reads "0 KB"; "--" is kept for values that are not
        // known.
        QCOMPARE(cell("empty.txt", "size").data().toString(), QStringLiteral("0 KB"));
        QCOMPARE(cell("empty.txt", "modified").data().toString(), QStringLiteral("--"));
        QCOMPARE(cell("empty.txt", "onDisk").data().toString(), QStringLiteral("--"));
        // A hidden item is dimmed in its name and date, never in its sizes.
        QVERIFY(cell(".profile", "name").data(FileTableModel::HiddenRole).toBool());
        QVERIFY(cell(".profile", "modified").data(FileTableModel::HiddenRole).toBool());
        QVERIFY(!cell(".profile", "size").data(FileTableModel::HiddenRole).toBool());
        QVERIFY(!cell(".profile", "onDisk").data(FileTableModel::HiddenRole).toBool());
        QCOMPARE(RemoteFileTableDelegate::syncSymbol(RemoteSyncStatus::failed).text, QStringLiteral("Couldn't sync"));
        QVERIFY(RemoteFileTableDelegate::syncSymbol(RemoteSyncStatus::failed).isProblem);
        // The name cell carries the status as a number under its own role, apart from the text
        // shown.
        QCOMPARE(cell(".profile", "name").data(RemoteFileTableModel::SyncStatusRole).toInt(), int(RemoteSyncStatus::failed));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestRemoteBrowser)
#include "tst_remote_browser.moc"
