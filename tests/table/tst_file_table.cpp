// The local file table driven with real key and mouse events over real
// temporary folders.
#include "Contrast.h"
#include "EmptyPath.h"
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "RawFiles.h"
#include "TestHome.h"
#include "ThemeRows.h"

#include "platform/DesktopLaunch.h"
#include "platform/FileManagerReveal.h"
#include "platform/NativePath.h"
#include "platform/TerminalLauncher.h"
#include "services/local/DirectoryListing.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/FolderSizeStore.h"
#include "services/local/RecentFolderStore.h"
#include "platform/UserDefaults.h"
#include "services/transfers/ClipboardService.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableCommands.h"
#include "views/local/FileTableDelegate.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/pane/MessageBoxAlertPresenter.h"
#include "views/pane/PaneEmphasis.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ThemeController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

// Fills the file with the letter x, so a test chooses a size and not a content: write(path, 1000)
// makes 1000 bytes. False when the file does not open or takes fewer bytes than asked.
bool write(const QString &path, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'x')) == bytes;
}

// As the pane lists it: every entry by its exact name.
QList<FileItem> listing(const QString &folder)
{
    return DirectoryListing::read(folder, true).items;
}

// Rows without an item are group titles and come back with "# " before their text. One comparison
// of lists so checks the titles, the order and the grouping together, as in "# Today", "notes".
QStringList shownNames(FileTableView *table)
{
    QStringList names;
    for (int row = 0; row < table->tableModel()->rowCount(); ++row) {
        const std::optional<FileItem> item = table->tableModel()->itemAtRow(row);
        names.append(item ? item->name : QStringLiteral("# ") + table->tableModel()->index(row, 0).data().toString());
    }
    return names;
}

// Keeps the order of items, so comparing the result of selectedItems() also checks the order in
// which the table reports its selection.
QStringList namesOf(const QList<FileItem> &items)
{
    QStringList names;
    for (const FileItem &item : items)
        names.append(item.name);
    return names;
}

// Searches the application's top-level windows and returns the first visible message box, or null
// when there is none. A box that was closed but not deleted yet is passed over because it is no
// longer visible.
QMessageBox *openAlert()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Presses the button of an open alert that has this title.
bool answer(QMessageBox *alert, const QString &button)
{
    // The text has to match exactly. False means that no button carries it, which makes the
    // caller's QVERIFY fail at the press and not at some later check.
    for (QAbstractButton *candidate : alert->buttons()) {
        if (candidate->text() == button) {
            candidate->click();
            return true;
        }
    }
    return false;
}

// One list over a temporary folder, shown and active, recording what it asks the pane to do.
struct Fixture
{
    // Declared first and so destroyed last: the list below goes away before the folder it shows is
    // removed. The constructor also reads dir.path() to set folder, which needs dir to be built
    // already.
    QTemporaryDir dir;
    QString folder;
    // Made in the constructor body once the handlers are filled in. Those handlers hold the
    // fixture's address, so a Fixture has to stay where it was created and must not be moved.
    std::unique_ptr<FileListView> list;
    QList<FileItem> navigated;
    QList<ImageViewerRequest> viewerRequests;
    int navigateUps = 0;
    int refreshes = 0;
    // One entry per drop: the dropped URLs, then the folder they were dropped into. The remote
    // drops below carry no destination.
    QList<std::pair<QList<QUrl>, QUrl>> localDrops;
    QList<RemoteDragData> remoteDrops;
    // The old URL first, then the new one.
    QList<std::pair<QUrl, QUrl>> renamedFolders;

    explicit Fixture(bool isRecents = false)
        : folder(dir.path())
    {
        FileListView::Handlers handlers;
        handlers.onNavigate = [this](const FileItem &item) { navigated.append(item); };
        handlers.onOpenImageViewer = [this](const ImageViewerRequest &request) { viewerRequests.append(request); };
        handlers.onNavigateUp = [this] { ++navigateUps; };
        // Counts the request and lists the folder again inside the same call, so the table shows
        // what is on disk by the time the handler returns. Tests compare the counter to see that
        // one rename asks for one refresh.
        handlers.onRefresh = [this] {
            ++refreshes;
            reload();
        };
        // Records the drop and then really copies, so a test can look for the file at its
        // destination. QFile::copy does not overwrite, so a drop needs a name that the destination
        // does not hold yet.
        handlers.onDropLocalFiles = [this](const QList<QUrl> &urls, const QUrl &destination) {
            localDrops.append({urls, destination});
            for (const QUrl &url : urls)
                QFile::copy(url.toLocalFile(), destination.toLocalFile() + QLatin1Char('/') + url.fileName());
        };
        handlers.onDropRemoteFiles = [this](const RemoteDragData &data) { remoteDrops.append(data); };
        handlers.onRenameFolder = [this](const QUrl &from, const QUrl &to) { renamedFolders.append({from, to}); };
        list = std::make_unique<FileListView>(isRecents, handlers);
        // The fixed size decides how many rows are in view and where cells lie, so the tests on
        // scrolling and clicking start from the same layout.
        list->resize(900, 500);
    }

    void reload() { list->setListing(listing(folder), folder); }

    // Lists the folder before the window appears, and gives the table the focus only once the
    // window is active, since focusWidget() finds nothing in an inactive application. False when
    // the window did not become active. The Recents tests pass their own items and do not call it,
    // because reload() would give the list a folder.
    bool show()
    {
        reload();
        list->show();
        list->activateWindow();
        if (!QTest::qWaitForWindowActive(list.get()))
            return false;
        table()->setFocus();
        return true;
    }

    FileTableView *table() const { return list->table(); }
    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }
    // An item's id is its full path, so the name is joined to the folder before the lookup. The
    // row is found anew on each call and stays right after a reload or a new order has moved the
    // rows.
    int rowOf(const QString &name) const { return table()->tableModel()->rowOfId(path(name)); }
    // In viewport coordinates. A row that is scrolled out of view gives a point outside the
    // viewport, so a test has to bring the row into view before it clicks there.
    QPoint cellCenter(int row, int column = 0) const
    {
        return table()->visualRect(table()->tableModel()->index(row, column)).center();
    }
    void click(const QString &name, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, cellCenter(rowOf(name)));
    }
    // Goes to the table itself, whatever has the focus. An open name field is therefore driven
    // through its own pointer and not through this method.
    void key(int key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(table(), Qt::Key(key), modifiers); }
    // Clicks the middle of the section: a press near an edge would start a resize and not a sort.
    // The section is looked up by the column's id, and its position takes sideways scrolling into
    // account.
    void clickHeader(const QString &column) const
    {
        QHeaderView *header = table()->horizontalHeader();
        const int section = table()->tableModel()->columnOf(column);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                 header->height() / 2));
    }
    // The whole name cell has to lie inside the viewport; a row cut off at the top or bottom
    // counts as out of view.
    bool isInView(const QString &name) const
    {
        return table()->viewport()->rect().contains(table()->visualRect(table()->tableModel()->index(rowOf(name), 0)));
    }
    // Opens the name field of an item; null when it did not open.
    QLineEdit *startRename(const QString &name) const
    {
        // The field takes the focus when it opens, which is how it is found. If the focus stayed
        // on the table, the cast gives null.
        table()->beginRename(FileItem::fromPath(path(name)));
        return qobject_cast<QLineEdit *>(QApplication::focusWidget());
    }
    // Selects everything first, because a file's name opens with only the part before its suffix
    // selected and typing would keep the suffix. Return ends the edit and the field may be deleted
    // after it, so callers do not touch the pointer again.
    static void typeName(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

// A handler that replaces the table's parameters, and so itself, while it
// runs, as a refresh whose folder lists at once does. Afterwards it notes
// whether what it captured was still alive, touching only this global.
std::weak_ptr<int> runningCapture;
// Has three states: nothing until a replacing handler has run to its last line, then whether its
// capture was alive there. A handler that was never called therefore fails the comparison with
// true as well.
std::optional<bool> captureOutlivedTheReplacement;

// Builds a handler that owns a shared int while runningCapture only watches it. When this function
// returns, the copies of the handler are the int's sole owners, so the weak pointer expires
// exactly when the last copy is destroyed. That makes it visible whether the caller kept the
// handler alive during the call.
template <typename... Args>
std::function<void(Args...)> replacingHandler(FileTableView *table)
{
    auto capture = std::make_shared<int>(0);
    runningCapture = capture;
    captureOutlivedTheReplacement.reset();
    return [table, capture](Args...) {
        FileTableView::Params replacement = table->params();
        // All four handlers are replaced, since replacement starts as a copy of the table's
        // parameters. A handler left in it would be one more owner of the capture, and the check
        // below would pass without the table doing anything for it.
        replacement.setSelection = [](const QSet<QString> &) {};
        replacement.onNavigate = [](const FileItem &) {};
        replacement.onOpenImages = [](const QList<FileItem> &) {};
        replacement.onActivate = [] {};
        table->update(replacement);
        // update() may have destroyed the function that is running, and its captures with it. Only
        // globals are read from here on; using table after the call would read a captured value
        // that may be gone.
        captureOutlivedTheReplacement = !runningCapture.expired();
    };
}

} // namespace

// Each test builds its own Fixture, so rows, selection and recorded calls do not carry over. Some
// state belongs to the whole process and does: the alert presenter, the theme, the clipboard, the
// settings, and the shared stores of folder sizes and visits. A test that changes one of these has
// to leave it fit for the next.
class TestFileTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The presenter is a member and lives through the whole run. cleanupTestCase() clears the
    // pointer again before the object is destroyed, so no alert can reach it afterwards.
    void initTestCase() { AlertPresenter::setCurrent(&m_alerts); }
    void cleanupTestCase() { AlertPresenter::setCurrent(nullptr); }

    // The names and sizes are chosen to give a different order for each rule. Numbers inside names
    // count by value, so b9 (5 bytes) comes before b10 (10 bytes) by name, and the folder stays on
    // top in both directions.
    void headerClicksSort()
    {
        Fixture f;
        QVERIFY(QDir(f.folder).mkdir("z folder"));
        QVERIFY(write(f.path("b10"), 10) && write(f.path("a30"), 30) && write(f.path("c20"), 20)
                && write(f.path("b9"), 5));
        QVERIFY(f.show());
        QCOMPARE(shownNames(f.table()), (QStringList{"z folder", "a30", "b9", "b10", "c20"}));
        // The header shows which column orders the rows, and which way.
        const auto indicator = [&f] {
            const QHeaderView *header = f.table()->horizontalHeader();
            return header->isSortIndicatorShown()
                ? std::make_pair(f.table()->tableModel()->columnId(header->sortIndicatorSection()),
                                 header->sortIndicatorOrder())
                : std::make_pair(QString(), Qt::AscendingOrder);
        };
        QCOMPARE(indicator(), std::make_pair(QString(FileTableModel::nameColumn), Qt::AscendingOrder));

        const auto clickHeader = [&f](const QString &column) { f.clickHeader(column); };
        // The first click on the size column starts with the largest: 30, 20, 10, 5. The second
        // click on it turns the order round.
        clickHeader("size");
        QCOMPARE(f.list->sortOrder(), std::optional(FileSortOrder{FileSortField::size, false}));
        QCOMPARE(shownNames(f.table()), (QStringList{"z folder", "a30", "c20", "b10", "b9"}));
        QCOMPARE(indicator(), std::make_pair(QString(FileTableModel::sizeColumn), Qt::DescendingOrder));
        clickHeader("size");
        QCOMPARE(shownNames(f.table()), (QStringList{"z folder", "b9", "b10", "c20", "a30"}));
        QCOMPARE(indicator(), std::make_pair(QString(FileTableModel::sizeColumn), Qt::AscendingOrder));
        // Coming from another column, name starts ascending again and does not take over the
        // direction that size had. The click after it reverses the names.
        clickHeader("name");
        QCOMPARE(f.list->sortOrder(), std::optional(FileSortOrder{FileSortField::name, true}));
        clickHeader("name");
        QCOMPARE(shownNames(f.table()), (QStringList{"z folder", "c20", "b10", "b9", "a30"}));

        // The order stays while the pane moves to another folder.
        QTemporaryDir other;
        // The order is by name, descending, at this point, so x2 has to come before x1 without
        // another click on the header.
        QVERIFY(write(other.filePath("x1"), 1) && write(other.filePath("x2"), 2));
        f.list->setListing(listing(other.path()), other.path());
        QCOMPARE(shownNames(f.table()), (QStringList{"x2", "x1"}));
    }

    // Follows Return, Enter, Backspace and the arrows through to the handlers. The rows are docs,
    // a.png, b.txt and c.jpg, because the folder comes first and the files follow by name.
    void keyboardOpensAndGoesUp()
    {
        Fixture f;
        QVERIFY(QDir(f.folder).mkdir("docs"));
        QVERIFY(write(f.path("a.png"), 1) && write(f.path("b.txt"), 1) && write(f.path("c.jpg"), 1));
        QVERIFY(f.show());

        f.key(Qt::Key_Return); // nothing selected: passed on, nothing opens
        QVERIFY(f.navigated.isEmpty());

        f.click("docs");
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("docs")});
        f.key(Qt::Key_Return);
        QCOMPARE(f.navigated.size(), 1);
        QCOMPARE(f.navigated.last().id, f.path("docs"));

        // Moves from docs to a.png. Enter on the keypad has to open an item just as Return does.
        f.key(Qt::Key_Down);
        f.key(Qt::Key_Enter);
        QCOMPARE(f.viewerRequests.size(), 1); // a.png, the first file, opens in the viewer
        // With one image selected the request holds the folder's images in row order, a.png and
        // c.jpg without b.txt, and startIndex 0 points at the image that was opened.
        QCOMPARE(f.viewerRequests.last().urls,
                 (QList<QUrl>{QUrl::fromLocalFile(f.path("a.png")), QUrl::fromLocalFile(f.path("c.jpg"))}));
        QCOMPARE(f.viewerRequests.last().startIndex, 0);

        f.click("b.txt");
        f.click("c.jpg", Qt::ControlModifier);
        f.key(Qt::Key_Return); // several: only the images open
        // With two rows selected the request is limited to the selection: b.txt is no image and
        // drops out, and a.png stays out although it is in the folder.
        QCOMPARE(f.viewerRequests.size(), 2);
        QCOMPARE(f.viewerRequests.last().urls, QList<QUrl>{QUrl::fromLocalFile(f.path("c.jpg"))});

        f.key(Qt::Key_Backspace);
        QCOMPARE(f.navigateUps, 1);
        f.key(Qt::Key_Backspace, Qt::ControlModifier); // not "up": that is delete
        QCOMPARE(f.navigateUps, 1);
        f.key(Qt::Key_Up, Qt::AltModifier); // the desktop's Go Up
        QCOMPARE(f.navigateUps, 2);
        // A plain Up moves the current row and must not be taken for going to the parent folder,
        // so the counter stays at 2.
        f.key(Qt::Key_Up);
        QCOMPARE(f.navigateUps, 2);

        QTest::mouseDClick(f.table()->viewport(), Qt::LeftButton, {}, f.cellCenter(f.rowOf("docs")));
        QCOMPARE(f.navigated.last().id, f.path("docs"));
    }

    void homeAndEndGoToTheFirstAndLastRow()
    {
        Fixture f;
        // The two digits make the names sort as their numbers do. A row is 32 pixels high (the
        // zoom test expects 64 at zoom 2.0), so forty take 1280 pixels, far more than the list's
        // height of 500, and both ends cannot be in view at once.
        for (int i = 0; i < 40; ++i)
            QVERIFY(write(f.path(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'))), 1));
        QVERIFY(f.show());
        f.click("f05");

        f.key(Qt::Key_End);
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("f39")});
        QVERIFY(f.isInView("f39"));
        f.key(Qt::Key_Home);
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("f00")});
        QVERIFY(f.isInView("f00"));

        // With Shift the selection reaches to the end.
        f.key(Qt::Key_End);
        // End and two Ups lead from f39 to f37, which becomes the anchor. Shift+End then extends
        // from there and selects three rows.
        f.key(Qt::Key_Up);
        f.key(Qt::Key_Up);
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("f37")});
        f.key(Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(f.list->selection(), (QSet<QString>{f.path("f37"), f.path("f38"), f.path("f39")}));
    }

    // beach.jpg and bear.txt share their first three letters, so only the fourth decides between
    // them. The search starts at zulu, the last row, and has to go round to the top to find the
    // file.
    void typingSelectsByName()
    {
        Fixture f;
        QVERIFY(write(f.path("alpha"), 1) && write(f.path("beach.jpg"), 1000) && write(f.path("bear.txt"), 1)
                && write(f.path("zulu"), 1));
        QVERIFY(f.show());
        // A click on the size cell leaves the size column current; typing still goes by name.
        QTest::mouseClick(f.table()->viewport(), Qt::LeftButton, {},
                          f.cellCenter(f.rowOf("zulu"), f.table()->tableModel()->columnOf(FileTableModel::sizeColumn)));
        QTest::keyClicks(f.table(), QStringLiteral("bear"));
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("bear.txt")});
    }

    // Recents rows are a mix of items and group titles, and the view's search by letters must only
    // land on items.
    void typingSkipsGroupTitles()
    {
        Fixture f(true);
        QList<FileItem> items;
        for (const QString &name : {QStringLiteral("notes"), QStringLiteral("plan"), QStringLiteral("todo")}) {
            QVERIFY(write(f.path(name), 1));
            items.append(FileItem::fromPath(f.path(name)));
        }
        items[0].recentDate = QDateTime::currentMSecsSinceEpoch();
        items[1].recentDate = QDateTime::currentMSecsSinceEpoch() - 3LL * 24 * 3600 * 1000;
        items[2].recentDate = QDateTime::currentMSecsSinceEpoch() - 4LL * 24 * 3600 * 1000;
        // A Recents list has no folder of its own, which the nullopt says. For the same reason the
        // list is shown directly here and not through the fixture's show().
        f.list->setListing(items, std::nullopt);
        f.list->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.list.get()));
        QCOMPARE(shownNames(f.table()), (QStringList{"# Today", "notes", "# Previous 7 Days", "plan", "todo"}));
        f.table()->setFocus();
        f.click("notes");

        // "Previous 7 Days" and "Today" start with these letters too, but only items are found.
        QTest::keyClicks(f.table(), QStringLiteral("p"));
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("plan")});
        // Letters typed within the input interval add up to one search text. Without this pause
        // the next key would look for "pt" and not start a new search with "t".
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClicks(f.table(), QStringLiteral("t"));
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("todo")});
    }

    void selectAllSkipsGroupTitles()
    {
        Fixture f(true);
        QList<FileItem> items;
        for (const QString &name : {QStringLiteral("new"), QStringLiteral("old")}) {
            QVERIFY(write(f.path(name), 1));
            items.append(FileItem::fromPath(f.path(name)));
        }
        items[0].recentDate = QDateTime::currentMSecsSinceEpoch();
        items[1].recentDate = QDateTime::currentMSecsSinceEpoch() - 3LL * 24 * 3600 * 1000;
        f.list->setListing(items, std::nullopt);
        f.list->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.list.get()));
        QCOMPARE(shownNames(f.table()), (QStringList{"# Today", "new", "# Previous 7 Days", "old"}));
        QVERIFY(f.table()->tableModel()->showsLocation());
        f.table()->setFocus();
        f.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(f.list->selection(), (QSet<QString>{f.path("new"), f.path("old")}));
        // The published selection holds ids, and a title has none to publish. Counting the rows in
        // the selection model as well shows that the titles are not selected there either.
        QCOMPARE(f.table()->selectionModel()->selectedRows().size(), 2);
    }

    // A large listing's Select All publishes exactly the rows shown: at
    // once after the listing came (before anything was made ahead for it),
    // once it was shown a while, after a batch of rows left (a Trash), and
    // for another listing of as many items.
    void selectAllOfALargeListingPublishesTheRowsShown()
    {
        Fixture f;
        // Makes items in memory only, without files behind them, since the list is handed its
        // items directly. The prefix keeps the ids of two listings apart.
        const auto made = [&f](const QString &prefix, int count) {
            QList<FileItem> items;
            for (int index = 0; index < count; ++index) {
                const QString name = prefix + QString::number(index);
                items.append(FileItem::make(f.path(name), name, false, 1, std::nullopt));
            }
            return items;
        };
        const auto idsOf = [](const QList<FileItem> &items) {
            QSet<QString> ids;
            for (const FileItem &item : items)
                ids.insert(item.id);
            return ids;
        };
        // Clears the selection first, so that Ctrl+A has to publish it anew and the result cannot
        // be left over from the call before.
        const auto selectAll = [&f] {
            f.table()->clearSelection();
            f.key(Qt::Key_A, Qt::ControlModifier);
            return f.list->selection();
        };
        QList<FileItem> items = made(QStringLiteral("a-"), 12000);
        f.list->setListing(items, f.folder);
        f.list->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.list.get()));
        f.table()->setFocus();
        QCOMPARE(selectAll(), idsOf(items));
        // Made on a worker, which a busy machine may keep waiting a while.
        QTRY_VERIFY_WITH_TIMEOUT(f.table()->tableModel()->idsOfAllItemRows(items.size()), 60000);
        QCOMPARE(selectAll(), idsOf(items));

        // Takes out the first row, one near the top and the last row. finishRemovingItems() then
        // gets what is left as two pieces, items 1 to 4 and 6 to 11998, which makes 4 + 11993 =
        // 11997 items.
        QVERIFY(f.list->beginRemovingItems(items, {0, 5, 11999}));
        const QList<FileItem> left = QList<FileItem>(items.cbegin() + 1, items.cbegin() + 5)
            + QList<FileItem>(items.cbegin() + 6, items.cbegin() + 11999);
        f.list->finishRemovingItems(left);
        QCOMPARE(selectAll(), idsOf(left));
        QTRY_VERIFY_WITH_TIMEOUT(f.table()->tableModel()->idsOfAllItemRows(left.size()), 60000);
        QCOMPARE(selectAll(), idsOf(left));

        // As many items as the listing before, but with other ids. A prepared set recognised by
        // its count alone would publish the names that start with "a-" here.
        const QList<FileItem> others = made(QStringLiteral("b-"), int(left.size()));
        f.list->setListing(others, f.folder);
        QCOMPARE(selectAll(), idsOf(others));
    }

    void groupTitlesKeepTheirLookWhenRowsMove()
    {
        Fixture f(true);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QList<FileItem> items;
        for (const QString &name : {QStringLiteral("new"), QStringLiteral("old"), QStringLiteral("older")}) {
            QVERIFY(write(f.path(name), 1));
            items.append(FileItem::fromPath(f.path(name)));
        }
        items[0].recentDate = now;
        items[1].recentDate = now - 3LL * 24 * 3600 * 1000;
        items[2].recentDate = now - 4LL * 24 * 3600 * 1000;
        f.list->setListing(items, std::nullopt);
        f.list->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.list.get()));

        // "old" is opened again: it joins today, and the title below it moves down a row.
        items[1].recentDate = now;
        // The rows were Today, new, Previous 7 Days, old, older. With old in today's group, the
        // second title goes from row 2 to row 3.
        f.list->setListing(items, std::nullopt);
        QCOMPARE(shownNames(f.table()), (QStringList{"# Today", "new", "old", "# Previous 7 Days", "older"}));
        const int columns = f.table()->tableModel()->columnCount();
        // A title spans the columns of its row and an item does not. Row 2 held a title before and
        // must have lost its span; row 3 has to have gained one, or old would be drawn across the
        // table and the title cut to one column.
        QCOMPARE(f.table()->columnSpan(0, 0), columns);
        QCOMPARE(f.table()->columnSpan(2, 0), 1);
        QCOMPARE(f.table()->columnSpan(3, 0), columns);
    }

    // A Recents table narrower than its columns: the sideways bar shows, and each
    // group title is drawn in the part of its row in view, wherever the table is scrolled.
    void titlesAndTheSidewaysBarShowInATableThatScrolls()
    {
        Fixture f(true);
        QList<FileItem> items;
        for (const QString &name : {QStringLiteral("notes"), QStringLiteral("plan")}) {
            QVERIFY(write(f.path(name), 1));
            items.append(FileItem::fromPath(f.path(name)));
        }
        items[0].recentDate = QDateTime::currentMSecsSinceEpoch();
        items[1].recentDate = QDateTime::currentMSecsSinceEpoch() - 3LL * 24 * 3600 * 1000;
        // Wide at first, so that each title is measured whole before the table is made narrow. The
        // later counts are compared with these.
        f.list->resize(1200, 400);
        f.list->setListing(items, std::nullopt);
        f.list->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.list.get()));
        QCOMPARE(shownNames(f.table()), (QStringList{"# Today", "notes", "# Previous 7 Days", "plan"}));
        QScrollBar *sideways = f.table()->horizontalScrollBar();

        // The pixels of a title row's visible part that differ from its background.
        const auto inkInTitle = [&f](int row) {
            const QRect shown = f.table()->visualRect(f.table()->tableModel()->index(row, 0))
                                    .intersected(f.table()->viewport()->rect());
            const QImage image = f.table()->viewport()->grab(shown).toImage();
            // Read two pixels from the left at half height, which has to be clear of the letters
            // for the count to work: other pixels count as ink when they differ from this one.
            const QRgb background = image.pixel(2, image.height() / 2);
            int ink = 0;
            // The band between the row's separators: only the title's letters differ there.
            for (int y = 3; y < image.height() - 3; ++y)
                for (int x = 0; x < image.width(); ++x)
                    ink += image.pixel(x, y) != background;
            return ink;
        };
        QTest::qWait(20);
        const int wholeToday = inkInTitle(0);
        const int wholePrevious = inkInTitle(2);
        // Makes sure that there is a title to compare with. If hardly anything had been drawn at
        // full width, the comparisons below would pass for empty rows too.
        QVERIFY(wholeToday > 20 && wholePrevious > 20);

        f.list->resize(260, 400);
        QTRY_VERIFY(sideways->maximum() > 0);
        QTRY_VERIFY(sideways->isVisible());
        // The left end, the middle and the right end. Nine tenths of the ink is enough, which
        // leaves room for small differences in how the letters fall on the pixels: a title of 300
        // ink pixels has to show at least 270.
        for (int value : {0, sideways->maximum() / 2, sideways->maximum()}) {
            sideways->setValue(value);
            QTest::qWait(20);
            QVERIFY2(inkInTitle(0) >= wholeToday * 9 / 10, qPrintable(QStringLiteral("“Today” is cut at %1").arg(value)));
            QVERIFY2(inkInTitle(2) >= wholePrevious * 9 / 10,
                     qPrintable(QStringLiteral("“Previous 7 Days” is cut at %1").arg(value)));
        }

        // Nothing to scroll, no bar.
        f.list->resize(1200, 400);
        // The bar's range and its visibility follow the new size through the event loop, so both
        // are polled and not read at once.
        QTRY_COMPARE(sideways->maximum(), 0);
        QTRY_VERIFY(!sideways->isVisible());
    }

    // Widening a column into the name stops at the name's least width; the
    // other columns keep the widths the user gave them.
    void aWidenedColumnStopsAtTheNamesLeastWidth()
    {
        Fixture f;
        QVERIFY(write(f.path("a"), 1));
        f.list->resize(700, 400);
        QVERIFY(f.show());
        QHeaderView *header = f.table()->horizontalHeader();
        const int size = f.table()->tableModel()->columnOf(FileTableModel::sizeColumn);
        const int modified = f.table()->tableModel()->columnOf(FileTableModel::modifiedColumn);
        const int name = f.table()->tableModel()->columnOf(FileTableModel::nameColumn);
        // Drags the right edge of a section by dx, as a user does.
        const auto dragEdge = [header](int section, int dx) {
            // One pixel inside the right border, where the header takes a press as the start of a
            // resize of this section.
            const QPoint edge(header->sectionViewportPosition(section) + header->sectionSize(section) - 1,
                              header->height() / 2);
            QTest::mousePress(header->viewport(), Qt::LeftButton, {}, edge);
            // Reaches the goal in four moves, for dx = 40 at 10, 20, 30 and 40 pixels, because the
            // header resizes as the mouse moves and not only on release.
            for (int step = 1; step <= 4; ++step)
                QTest::mouseMove(header->viewport(), edge + QPoint(dx * step / 4, 0));
            QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, edge + QPoint(dx, 0));
            QTest::qWait(20);
        };
        dragEdge(size, 40);
        const int chosenSize = header->sectionSize(size);
        // The size column is 100 wide at zoom 1.0, as the zoom test's 200 at 2.0 shows. More than
        // that means the drag took hold, so chosenSize is a width given by the user and not the
        // default one.
        QVERIFY(chosenSize > 100);
        const int modifiedBefore = header->sectionSize(modified);

        // Asks for 900 pixels in a list that is 700 wide. The modified column may grow only by
        // what the name column can give up; the size column must not shrink to make room, and the
        // columns must not spill over into sideways scrolling.
        dragEdge(modified, 900);
        QCOMPARE(header->sectionSize(size), chosenSize);
        QVERIFY(header->sectionSize(modified) > modifiedBefore);
        QCOMPARE(header->sectionSize(name), FileTableView::nameColumnMinimum(1.0));
        QCOMPARE(f.table()->horizontalScrollBar()->maximum(), 0);
    }

    void selectionSurvivesReloads()
    {
        Fixture f;
        QVERIFY(write(f.path("a"), 1) && write(f.path("b"), 1) && write(f.path("c"), 1));
        QVERIFY(f.show());
        f.click("a");
        f.click("c", Qt::ControlModifier);
        QCOMPARE(f.list->selection(), (QSet<QString>{f.path("a"), f.path("c")}));

        // One file more: one row arrives, the others keep their rows' state.
        QSignalSpy inserted(f.table()->tableModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(f.table()->tableModel(), &QAbstractItemModel::modelReset);
        QVERIFY(write(f.path("0 first"), 1)); // moves every row down by one
        f.reload();
        QCOMPARE(shownNames(f.table()).first(), QStringLiteral("0 first"));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 0);
        // A model reset would make the view drop its selection and current row. The selection must
        // survive because the rows were kept, and not because it was put back afterwards.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(f.list->selection(), (QSet<QString>{f.path("a"), f.path("c")}));
        QCOMPARE(f.table()->selectedItems().size(), 2);
        QCOMPARE(f.table()->selectedItems().first().name, QStringLiteral("a"));
        QCOMPARE(f.table()->selectedItems().last().name, QStringLiteral("c"));

        // A selection made by the pane reaches the table, and ids without a row are kept.
        f.list->selectFileNames({"b", "later"});
        QCOMPARE(f.table()->selectedItems().size(), 1);
        QVERIFY(write(f.path("later"), 1));
        f.reload();
        QCOMPARE(f.table()->selectedItems().size(), 2);
    }

    // A trash empties the folder batch by batch: the selected rows that stay
    // stay selected, the current row stays on an item, and a selection made
    // after the batches shows as made.
    void rowsThatGoInBatchesLeaveTheRestOfTheSelection()
    {
        Fixture f;
        const QStringList names{"a", "b", "c", "d", "e", "f", "g", "h"};
        for (const QString &name : names)
            QVERIFY(write(f.path(name), 1));
        QVERIFY(f.show());
        f.click("a");
        // The selection is now a, c, f and h, and h is the current row because it was clicked
        // last.
        for (const char *name : {"c", "f", "h"})
            f.click(name, Qt::ControlModifier);
        QCOMPARE(f.table()->selectedItems().size(), 4);

        // Each batch takes one selected and one unselected item: b and c, then e and h. Of the
        // four selected items a and f are left.
        for (const QStringList &batch : {QStringList{"b", "c"}, QStringList{"e", "h"}}) {
            for (const QString &name : batch)
                QVERIFY(QFile::remove(f.path(name)));
            f.reload();
        }
        QCOMPARE(shownNames(f.table()), (QStringList{"a", "d", "f", "g"}));
        QCOMPARE(namesOf(f.table()->selectedItems()), (QStringList{"a", "f"}));
        // The current item h went with the second batch. The current row has to be on one of the
        // remaining items, or the arrow keys would have nowhere to start from.
        const std::optional<FileItem> current = f.table()->tableModel()->itemAtRow(f.table()->currentIndex().row());
        QVERIFY(current && QStringList({"a", "d", "f", "g"}).contains(current->name));

        // The user adds a row to what is left; then the pane selects another.
        f.click("d", Qt::ControlModifier);
        // Ctrl+click adds to what the table holds as selected. If the rows that went had left
        // traces there, c or h would come back with this click.
        QCOMPARE(f.list->selection(), (QSet<QString>{f.path("a"), f.path("d"), f.path("f")}));
        QVERIFY(QFile::remove(f.path("a")));
        f.reload();
        QCOMPARE(namesOf(f.table()->selectedItems()), (QStringList{"d", "f"}));
        // A selection from the pane replaces the one before it. Rows d and f have to be let go,
        // also after reloads have moved them.
        f.list->setSelection({f.path("g")});
        QCOMPARE(namesOf(f.table()->selectedItems()), QStringList{"g"});
    }

    void aReloadLeavesTheScrollPositionAlone()
    {
        Fixture f;
        for (int i = 0; i < 80; ++i)
            QVERIFY(write(f.path(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'))), 1));
        QVERIFY(f.show());
        f.click("f05");
        QScrollBar *scroller = f.table()->verticalScrollBar();
        // Not quite at the end, so a view that sticks to the bottom would show another value after
        // the reload than one that stays put.
        scroller->setValue(scroller->maximum() - 3);
        const int scrolled = scroller->value();
        QVERIFY(scrolled > 0);
        QVERIFY(!f.isInView("f05"));

        // Files arrive above, below and beside the selection: the view stays
        // where the user scrolled to, and the selection stays on its item.
        QVERIFY(write(f.path("0 first"), 1) && write(f.path("f05 twin"), 1) && write(f.path("zz new"), 1));
        f.reload();
        QCOMPARE(shownNames(f.table()).first(), QStringLiteral("0 first"));
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("f05")});
        QCOMPARE(f.table()->selectedItems().size(), 1);
        QCOMPARE(f.table()->selectedItems().first().name, QStringLiteral("f05"));
        // The scroll bar keeps its value although a row came in above. It is the position that is
        // kept and not the topmost item, so the rows in view shift by the one that was added.
        QCOMPARE(scroller->value(), scrolled);

        // A new order from the header moves every row: the selection is brought into view.
        scroller->setValue(0);
        // The names were ascending, so one click turns them round. f05 lands near the end of the
        // 83 rows and cannot be seen from position 0; the view has to scroll to it by itself.
        f.clickHeader("name");
        QCOMPARE(shownNames(f.table()).first(), QStringLiteral("zz new"));
        QCOMPARE(f.table()->selectedItems().first().name, QStringLiteral("f05"));
        QVERIFY(f.isInView("f05"));

        // The selected and current item goes: the view does not chase its neighbour.
        scroller->setValue(0);
        QVERIFY(QFile::remove(f.path("f05")));
        // When the current row is removed, Qt moves the current row to a neighbour. That neighbour
        // lies near the end here, so a view that follows it would leave position 0.
        f.reload();
        QVERIFY(f.table()->selectedItems().isEmpty());
        QCOMPARE(scroller->value(), 0);
    }

    void aNewFolderStartsAtItsTop()
    {
        Fixture f;
        const QString inner = f.path("inner");
        QVERIFY(QDir(f.folder).mkdir("inner"));
        for (int i = 0; i < 80; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
            // Both folders hold files of the same names, so the rows hardly tell the two listings
            // apart. It is the folder passed to setListing() that has to decide whether the view
            // starts at the top.
            QVERIFY(write(f.path(name), 1) && write(inner + QLatin1Char('/') + name, 1));
        }
        QVERIFY(f.show());
        QScrollBar *scroller = f.table()->verticalScrollBar();
        scroller->setValue(scroller->maximum());
        QVERIFY(scroller->value() > 0);

        // Into a folder as long as the last one: it shows from its first row.
        f.list->setListing(listing(inner), inner);
        QCOMPARE(scroller->value(), 0);
        QVERIFY(f.table()->viewport()->rect().contains(f.table()->visualRect(f.table()->tableModel()->index(0, 0))));

        // The same folder listed again stays where it was scrolled to.
        scroller->setValue(scroller->maximum());
        const int scrolled = scroller->value();
        QVERIFY(scrolled > 0);
        f.list->setListing(listing(inner), inner);
        QCOMPARE(scroller->value(), scrolled);

        // Back out: the first folder starts at its top too, also when its
        // rows arrive only after the folder changed.
        f.list->setListing({}, f.folder);
        // This call passes the same folder as the one before and so looks like a plain reload. The
        // view still has to start at the top, and must not return to where the inner folder was
        // scrolled to.
        f.list->setListing(listing(f.folder), f.folder);
        QCOMPARE(scroller->value(), 0);
    }

    void arrowsGoOnFromASelectionMadeByThePane()
    {
        Fixture f;
        QVERIFY(write(f.path("a"), 1) && write(f.path("b"), 1) && write(f.path("c"), 1) && write(f.path("d"), 1));
        QVERIFY(f.show());
        f.click("a");
        // As after a paste, a new folder or a rename: the pane selects by name.
        f.list->selectFileNames({"c"});
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("c")});
        f.key(Qt::Key_Down);
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("d")});

        // And across a reload.
        QVERIFY(write(f.path("0"), 1));
        // The new file goes above the others and moves d from row 3 to row 4. Up has to start from
        // the item's new row to land on c.
        f.reload();
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("d")});
        f.key(Qt::Key_Up);
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("c")});
    }

    void singleClickOpensFoldersWhenAsked()
    {
        Fixture f;
        QVERIFY(QDir(f.folder).mkdir("one") && write(f.path("file"), 1));
        f.list->setOpenFolderOnSingleClick(true);
        QVERIFY(f.show());
        // Only folders open on a single click: the click on the file leaves navigated empty, and
        // the one on the folder adds exactly one entry.
        f.click("file");
        QVERIFY(f.navigated.isEmpty());
        f.click("one");
        QCOMPARE(f.navigated.size(), 1);
    }

    void aHandlerThatReplacesTheTableParametersRunsToItsEnd_data()
    {
        // The name picks both the handler that is replaced and the action that calls it. It is
        // matched by its start and by its end, so "onNavigate, single click" replaces the same
        // handler as "onNavigate" but is set off by a click.
        QTest::addColumn<QString>("handler");
        QTest::newRow("selection changed by a click") << QStringLiteral("setSelection");
        QTest::newRow("folder opened with Return") << QStringLiteral("onNavigate");
        QTest::newRow("folder opened by a single click") << QStringLiteral("onNavigate, single click");
        QTest::newRow("images opened with Return") << QStringLiteral("onOpenImages");
        QTest::newRow("context menu") << QStringLiteral("onActivate");
    }
    void aHandlerThatReplacesTheTableParametersRunsToItsEnd()
    {
        QFETCH(QString, handler);
        Fixture f;
        QVERIFY(QDir(f.folder).mkdir("docs") && write(f.path("a.png"), 1) && write(f.path("c.jpg"), 1));
        QVERIFY(f.show());
        // The selection is made before the replacing handler goes in. Return below then has
        // something to open, and these clicks do not set off the handler under test.
        if (handler == QLatin1String("onOpenImages")) {
            f.click("a.png");
            f.click("c.jpg", Qt::ControlModifier);
        } else if (handler == QLatin1String("onNavigate")) {
            f.click("docs");
        }

        const bool singleClick = handler.endsWith(QLatin1String("single click"));
        {
            // The table holds the only copy of the handler, as it does in the pane.
            FileTableView::Params params = f.table()->params();
            if (handler == QLatin1String("setSelection"))
                params.setSelection = replacingHandler<const QSet<QString> &>(f.table());
            else if (handler.startsWith(QLatin1String("onNavigate")))
                params.onNavigate = replacingHandler<const FileItem &>(f.table());
            else if (handler == QLatin1String("onOpenImages"))
                params.onOpenImages = replacingHandler<const QList<FileItem> &>(f.table());
            else
                params.onActivate = replacingHandler<>(f.table());
            params.openFolderOnSingleClick = singleClick;
            if (singleClick) // the list's own selection handler would hand the table its own parameters first
                params.setSelection = [](const QSet<QString> &) {};
            f.table()->update(params);
        }

        // Asking for the menu is what calls onActivate, so no menu needs to open on screen. The
        // actions it returns belong to the caller and are deleted here.
        if (handler == QLatin1String("onActivate"))
            qDeleteAll(f.table()->commands()->menuAt(f.cellCenter(f.rowOf("docs"))));
        else if (handler == QLatin1String("setSelection") || singleClick)
            f.click(handler == QLatin1String("setSelection") ? "a.png" : "docs");
        else
            f.key(Qt::Key_Return);
        // Nothing means that the handler was not called, and false that it was destroyed in the
        // middle of its own run. The table passes only if it holds on to the function for the
        // length of the call.
        QCOMPARE(captureOutlivedTheReplacement, std::optional<bool>(true));
    }

    void dragCarriesFileUrls()
    {
        Fixture f;
        QVERIFY(write(f.path("a"), 1) && write(f.path("b"), 1));
        QVERIFY(f.show());
        f.click("a");
        f.click("b", Qt::ShiftModifier);
        // mimeData() hands its object over to the caller, hence the unique_ptr. The selected
        // indexes name each row once per column, yet each file may appear only once among the
        // URLs.
        const std::unique_ptr<QMimeData> mime(
            f.table()->tableModel()->mimeData(f.table()->selectionModel()->selectedIndexes()));
        QVERIFY(mime);
        QCOMPARE(mime->urls(), (QList<QUrl>{QUrl::fromLocalFile(f.path("a")), QUrl::fromLocalFile(f.path("b"))}));
        // Only copying is offered, so a program that takes the drop cannot ask for a move, which
        // would mean taking the files away from here.
        QCOMPARE(f.table()->tableModel()->supportedDragActions(), Qt::CopyAction);
    }

    void dropsCopyFilesIn()
    {
        Fixture f;
        QVERIFY(QDir(f.folder).mkdir("inbox") && write(f.path("plain"), 1));
        QVERIFY(f.show());
        QTemporaryDir source;
        QVERIFY(write(source.filePath("song.ogg"), 3));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(source.filePath("song.ogg"))});

        // Sends the events of a real drag in their order: enter, move and then the drop. Qt
        // delivers no drop to a place that refused the move, so the helper stops there with false.
        const auto drop = [&f](const QMimeData *data, const QPoint &at) {
            QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
            QApplication::sendEvent(f.table()->viewport(), &enter);
            QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, {});
            QApplication::sendEvent(f.table()->viewport(), &move);
            if (!move.isAccepted())
                return false;
            QDropEvent dropEvent(at, Qt::CopyAction, data, Qt::LeftButton, {});
            QApplication::sendEvent(f.table()->viewport(), &dropEvent);
            return dropEvent.isAccepted();
        };

        QVERIFY(drop(&mime, f.cellCenter(f.rowOf("inbox"))));
        QCOMPARE(f.localDrops.last().second, QUrl::fromLocalFile(f.path("inbox")));
        QVERIFY(QFile::exists(f.path("inbox/song.ogg")));

        // A file cannot take files in, so the drop goes to the folder that the list shows. The
        // first drop went into inbox, which leaves the name song.ogg free here.
        QVERIFY(drop(&mime, f.cellCenter(f.rowOf("plain")))); // a file row: into the listed folder
        QCOMPARE(f.localDrops.last().second, QUrl::fromLocalFile(f.folder));
        QVERIFY(QFile::exists(f.path("song.ogg")));

        const RemoteDragData remote{RemoteConnectionType::sftp, QStringLiteral("c1"),
                                    {RemoteDragItem{QStringLiteral("r.txt"), QStringLiteral("/srv/r.txt"), false}}};
        const std::unique_ptr<QMimeData> remoteMime = remote.toMimeData();
        QVERIFY(drop(remoteMime.get(), f.cellCenter(f.rowOf("inbox"))));
        // Compared as a whole with what was sent, so this also checks that the connection and its
        // items come through toMimeData() and back unchanged.
        QCOMPARE(f.remoteDrops, QList<RemoteDragData>{remote});
    }

    void dropsInRecentsNeedAFolderRow()
    {
        Fixture f(true);
        QVERIFY(QDir(f.folder).mkdir("box") && write(f.path("f"), 1));
        f.list->setListing(listing(f.folder), std::nullopt);
        f.list->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.list.get()));
        QTemporaryDir source;
        QVERIFY(write(source.filePath("x"), 1));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(source.filePath("x"))});
        // Stops after the move event: whether that is accepted already decides if a drop could
        // follow, and nothing is copied.
        const auto accepted = [&f](const QMimeData *data, const QPoint &at) {
            QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
            QApplication::sendEvent(f.table()->viewport(), &enter);
            QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, {});
            QApplication::sendEvent(f.table()->viewport(), &move);
            return move.isAccepted();
        };
        QVERIFY(accepted(&mime, f.cellCenter(f.rowOf("box"))));
        // In Recents there is no listed folder that could take the files in place of a file row,
        // as there is in the test before. The drop has to be refused.
        QVERIFY(!accepted(&mime, f.cellCenter(f.rowOf("f"))));
        const RemoteDragData remote{RemoteConnectionType::s3, QStringLiteral("c"), {}};
        // The remote drag, here one without items, is refused even on the folder row that took the
        // local files. The mime data is a temporary and lives until the whole call has ended.
        QVERIFY(!accepted(remote.toMimeData().get(), f.cellCenter(f.rowOf("box"))));
    }

    void renameInPlace()
    {
        Fixture f;
        QVERIFY(write(f.path("report.final.pdf"), 1) && QDir(f.folder).mkdir("Photos.2024"));
        QVERIFY(f.show());
        QSignalSpy finished(f.table(), &FileTableView::renameFinished);

        auto *field = f.startRename("report.final.pdf");
        QVERIFY(field);
        // Only the last suffix is left out of the selection, so report.final stays together and
        // typing replaces it as one name.
        QCOMPARE(field->selectedText(), QStringLiteral("report.final"));
        Fixture::typeName(field, QStringLiteral("  Notes  "));
        QVERIFY(finished.wait(TestWaits::limit));
        // The signal carries the error text, and an empty one means that the rename worked. The
        // blanks typed around Notes are taken off before the file gets its name.
        QCOMPARE(finished.last().first().toString(), QString());
        QVERIFY(QFile::exists(f.path("Notes")));
        QVERIFY(!QFile::exists(f.path("report.final.pdf")));
        QCOMPARE(f.refreshes, 1);
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("Notes")});
        QCOMPARE(f.table()->selectedItems().size(), 1);
        // The item's path, and with it its id, changed with the rename. The selection has to name
        // the new path and also be on the row that the refresh brought in.
        QCOMPARE(f.table()->selectedItems().first().name, QStringLiteral("Notes"));

        // A folder opens with its whole name selected.
        field = f.startRename("Photos.2024");
        QVERIFY(field);
        QCOMPARE(field->selectedText(), QStringLiteral("Photos.2024"));
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!f.table()->isRenaming());
        // Escape gives the focus back to the table. Without that the next key would go nowhere.
        QCOMPARE(QApplication::focusWidget(), f.table());
        QVERIFY(QFileInfo(f.path("Photos.2024")).isDir());
    }

    // A name that is not UTF-8 beside its look-alike with real U+FFFD
    // characters: the table shows them apart, and Copy and Rename reach
    // exactly the one chosen, by its bytes.
    void lookAlikeNamesAreCopiedAndRenamedOneAtATime()
    {
        Fixture f;
        const QByteArray folder = QFile::encodeName(f.folder) + '/';
        const QByteArray &raw = RawFiles::notUtf8Name;
        const QByteArray &lookAlike = RawFiles::lookAlikeName;
        QVERIFY(RawFiles::writeLookAlikePair(folder));
        QVERIFY(f.show());
        const QString rawName = NativePath::decode(raw);
        const QString otherName = QString::fromUtf8(lookAlike);
        // Both files need rows of their own. If the two names were taken for one, both lookups
        // would end at the same row and the tests below could reach the wrong file.
        QVERIFY(f.rowOf(rawName) >= 0 && f.rowOf(otherName) >= 0 && f.rowOf(rawName) != f.rowOf(otherName));
        const auto shown = [&](const QString &name) {
            return f.table()->tableModel()->index(f.rowOf(name), 0).data().toString();
        };
        // The two bytes that are not UTF-8 are shown as escapes, while the name with real
        // replacement characters is shown as it is. That is what lets a user tell the rows apart.
        QCOMPARE(shown(rawName), QStringLiteral("\\xFF\\xFEreport.txt"));
        QCOMPARE(shown(otherName), otherName);

        // The clipboard carries the bytes percent-encoded, as other file managers read them.
        f.click(rawName);
        ClipboardService::copyLocalItems(f.table()->selectedItems());
        const QList<QUrl> copied = ClipboardService::readFileURLs();
        QCOMPARE(copied.size(), 1);
        // Checked in its encoded form, because text decoded from these bytes would no longer show
        // which bytes they were. The line below takes the way back, from the URL to the native
        // path.
        QVERIFY2(copied.first().toEncoded().endsWith("/%FF%FEreport.txt"), copied.first().toEncoded().constData());
        QCOMPARE(FileItem::fromUrl(copied.first()).nativePath(), folder + raw);

        QSignalSpy finished(f.table(), &FileTableView::renameFinished);
        QLineEdit *field = f.startRename(rawName);
        QVERIFY(field);
        Fixture::typeName(field, QStringLiteral("renamed.txt"));
        QVERIFY(finished.wait(TestWaits::limit));
        // The contents identify the files: the one that reads "raw" must have moved and the one
        // that reads "look-alike" must still be under its old name. The names alone could not
        // prove that.
        QCOMPARE(RawFiles::read(folder + "renamed.txt"), QByteArray("raw"));
        QVERIFY(!RawFiles::exists(folder + raw));
        QCOMPARE(RawFiles::read(folder + lookAlike), QByteArray("look-alike"));

        field = f.startRename(otherName);
        QVERIFY(field);
        Fixture::typeName(field, QStringLiteral("other.txt"));
        // wait() returns only for a signal that arrives during the wait, so the signal of the
        // first rename does not end this one early.
        QVERIFY(finished.wait(TestWaits::limit));
        QCOMPARE(RawFiles::read(folder + "other.txt"), QByteArray("look-alike"));
        QCOMPARE(RawFiles::read(folder + "renamed.txt"), QByteArray("raw"));
        QVERIFY(!RawFiles::exists(folder + lookAlike));
    }

    void renamedFolderKeepsItsSizeAndVisits()
    {
        Fixture f;
        QVERIFY(QDir(f.folder).mkpath("Old/sub") && write(f.path("Old/sub/x"), 1000));
        QVERIFY(f.show());
        QSignalSpy finished(f.table(), &FileTableView::renameFinished);
        // The size is put in two places, the list's own manager and the shared store, both under
        // the old path. The rename has to carry over both, and the visit to a folder inside it
        // too.
        f.list->sizeManager()->setSize(1000, f.path("Old"));
        FolderSizeStore::shared().store(1000, std::nullopt, f.path("Old"));
        RecentFolderStore::shared().recordVisit(f.path("Old/sub"));

        auto *field = f.startRename("Old");
        QVERIFY(field);
        Fixture::typeName(field, QStringLiteral("New"));
        QVERIFY(finished.wait(TestWaits::limit));
        QCOMPARE(f.renamedFolders.size(), 1);
        QCOMPARE(f.renamedFolders.first().second, QUrl::fromLocalFile(f.path("New")));
        QCOMPARE(f.list->sizeManager()->sizes().value(f.path("New")), 1000);
        QVERIFY(FolderSizeStore::shared().lookup(f.path("New")));
        // The old path must be forgotten. A size left there would be shown for a new folder that
        // happens to be called Old.
        QVERIFY(!FolderSizeStore::shared().lookup(f.path("Old")));
        const QHash<QString, QDateTime> visits = RecentFolderStore::shared().storedVisits();
        QVERIFY(!visits.contains(f.path("Old/sub")));
        // The visits are stored under resolved paths, so the temporary folder may be spelled
        // differently there. The expected key can only be worked out after the rename, since
        // canonicalFilePath() is empty for a path that does not exist.
        QVERIFY(visits.contains(QFileInfo(f.path("New/sub")).canonicalFilePath()));
        const QModelIndex size = f.table()->tableModel()->index(f.rowOf("New"),
                                                                 f.table()->tableModel()->columnOf(FileTableModel::sizeColumn));
        // The moved size reaches the cell as well, without the folder being measured again. 1000
        // bytes read as 1 KB, so the units go by thousands.
        QCOMPARE(size.data().toString(), QStringLiteral("1 KB"));
    }

    // Where a file system ignores case, both spellings name the same file, and a check for a taken
    // name could mistake the file for its own rival. The listing has to show one file in the new
    // spelling.
    void caseOnlyRename()
    {
        Fixture f;
        QVERIFY(write(f.path("readme"), 1));
        QVERIFY(f.show());
        QSignalSpy finished(f.table(), &FileTableView::renameFinished);
        auto *field = f.startRename("readme");
        QVERIFY(field);
        Fixture::typeName(field, QStringLiteral("README"));
        QVERIFY(finished.wait(TestWaits::limit));
        QCOMPARE(QDir(f.folder).entryList(QDir::Files | QDir::Hidden), QStringList{"README"});
        QCOMPARE(f.table()->selectedItems().first().name, QStringLiteral("README"));
    }

    void failedRenameShowsWhy_data()
    {
        // Each row gives the text typed over a.txt and the message expected for it. That message
        // has to arrive unchanged both in the signal and in the alert.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("taken") << "b.txt" << "The name “b.txt” is already taken. Please choose a different name.";
        QTest::newRow("slash") << "x/y" << "Names can't contain a slash (/).";
        QTest::newRow("parent") << ".." << "The name “..” is reserved. Please choose a different name.";
    }

    void failedRenameShowsWhy()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        Fixture f;
        QVERIFY(write(f.path("a.txt"), 1) && write(f.path("b.txt"), 2));
        QVERIFY(f.show());
        QSignalSpy finished(f.table(), &FileTableView::renameFinished);
        auto *field = f.startRename("a.txt");
        QVERIFY(field);
        Fixture::typeName(field, typed);
        // A name can be refused at once, while Return is still being handled. The signal is then
        // already counted, and wait() alone would look for a second one until its limit ran out.
        QVERIFY(finished.count() > 0 || finished.wait(TestWaits::limit));
        QCOMPARE(finished.last().first().toString(), message);
        QMessageBox *alert = nullptr;
        // The assignment inside the condition is meant: openAlert() is polled until it finds a
        // box, and alert then holds that box for the lines below.
        QTRY_VERIFY((alert = openAlert()));
        QCOMPARE(alert->text(), QStringLiteral("Couldn't Rename"));
        QCOMPARE(alert->informativeText(), message);
        QVERIFY(answer(alert, "OK"));
        // Nothing may have changed on disk. b.txt still has its 2 bytes, so the file of 1 byte was
        // not moved over it.
        QCOMPARE(QDir(f.folder).entryList(QDir::Files), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(QFileInfo(f.path("b.txt")).size(), 2);
    }

    // A blank name, the name as it was, or the name with blanks typed around
    // it renames nothing, and Return on a name left untouched keeps it to the
    // byte, blanks at its ends included. Taking such a blank off is a change.
    void blankOrUnchangedNamesDoNothing()
    {
        Fixture f;
        const QStringList names{QStringLiteral(" lead"), QStringLiteral("keep"), QStringLiteral("trail space ")};
        for (const QString &name : names)
            QVERIFY(write(f.path(name), 1));
        QVERIFY(f.show());
        QSignalSpy finished(f.table(), &FileTableView::renameFinished);
        // Pairs the file to rename with the text typed into its field. Without a text, Return is
        // pressed on the field just as it opened.
        const QList<std::pair<QString, std::optional<QString>>> edits{
            {QStringLiteral("keep"), QStringLiteral("   ")},
            {QStringLiteral("keep"), QStringLiteral("keep")},
            {QStringLiteral("keep"), QStringLiteral(" keep ")},
            {QStringLiteral("trail space "), std::nullopt},
            {QStringLiteral(" lead"), std::nullopt},
        };
        for (const auto &[name, typed] : edits) {
            auto *field = f.startRename(name);
            QVERIFY(field);
            // The field has to show the name with its blanks. If it opened with them taken off, a
            // bare Return would already be a change.
            QCOMPARE(field->text(), name);
            if (typed)
                Fixture::typeName(field, *typed);
            else
                QTest::keyClick(field, Qt::Key_Return);
            QTRY_VERIFY(!f.table()->isRenaming());
        }
        // No signal is expected, so there is nothing to wait for. The short pause gives a late
        // rename or alert the time to show up before the counts are checked.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!openAlert());
        QCOMPARE(f.refreshes, 0);
        QCOMPARE(QDir(f.folder).entryList(QDir::Files), names);

        auto *field = f.startRename(QStringLiteral("trail space "));
        QVERIFY(field);
        // Differs from the old name by the last blank only. This one has to go through, so the
        // typed text is compared with the name as it is and not with a trimmed copy.
        Fixture::typeName(field, QStringLiteral("trail space"));
        QVERIFY(finished.wait(TestWaits::limit));
        QCOMPARE(QDir(f.folder).entryList(QDir::Files),
                 (QStringList{QStringLiteral(" lead"), QStringLiteral("keep"), QStringLiteral("trail space")}));
    }

    void aReloadLeavesTheEditedNameAlone()
    {
        Fixture f;
        QVERIFY(write(f.path("b"), 1) && write(f.path("c"), 1));
        QVERIFY(f.show());
        auto *field = f.startRename("c");
        QVERIFY(field);
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("half"));

        // Items arrive above and below, and the edited file itself grows.
        QVERIFY(write(f.path("a"), 1) && write(f.path("d"), 1) && write(f.path("c"), 5));
        f.reload();
        QCOMPARE(shownNames(f.table()), (QStringList{"a", "b", "c", "d"}));
        QVERIFY(f.table()->isRenaming());
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->text(), QStringLiteral("half"));
        const QRect editedRow = f.table()->visualRect(f.table()->tableModel()->index(f.rowOf("c"), 0));
        // The field has to follow its row to the new place. Only the vertical centres are
        // compared, since the field need not be as high as the cell.
        QCOMPARE(field->geometry().center().y(), editedRow.center().y());

        // Typed at the end of "half", which shows that the cursor survived the reload along with
        // the text. The file becomes "half done" and sorts after d.
        QTest::keyClicks(field, QStringLiteral(" done"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(shownNames(f.table()), (QStringList{"a", "b", "d", "half done"}));
        QVERIFY(!QFile::exists(f.path("c")));
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("half done")});
    }

    void itemGoneWhileRenamingEndsTheRename()
    {
        Fixture f;
        QVERIFY(write(f.path("gone"), 1) && write(f.path("stays"), 1));
        QVERIFY(f.show());
        QSignalSpy finished(f.table(), &FileTableView::renameFinished);
        // The pointer turns null when the field is deleted. That may happen only after the table
        // has left the rename, when the event loop runs, so the check for it below is polled.
        const QPointer<QLineEdit> field = f.startRename("gone");
        QVERIFY(field);
        QTest::keyClicks(field, QStringLiteral("renamed"));
        QVERIFY(QFile::remove(f.path("gone")));
        f.reload();

        // The row went, and its name field with it: nothing is renamed.
        QVERIFY(!f.table()->isRenaming());
        QTRY_VERIFY(!field);
        QCOMPARE(shownNames(f.table()), QStringList{"stays"});
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFile::exists(f.path("renamed")));
        // The table takes its keys again, and later reloads go on as usual.
        f.key(Qt::Key_Backspace);
        QCOMPARE(f.navigateUps, 1);
        QVERIFY(write(f.path("new"), 1));
        f.reload();
        QCOMPARE(shownNames(f.table()), (QStringList{"new", "stays"}));
    }

    void aReloadThatChangesEverywhereEndsTheRename()
    {
        Fixture f;
        for (int i = 0; i < 160; ++i)
            QVERIFY(write(f.path(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'))), 1));
        QVERIFY(f.show());
        QScrollBar *scroller = f.table()->verticalScrollBar();
        scroller->setValue(scroller->maximum() / 2);
        const int scrolled = scroller->value();
        // An odd number, so this file is still there after the even ones are removed. The rename
        // has to end because of the new layout and not because its item went.
        const QPointer<QLineEdit> field = f.startRename("f151");
        QVERIFY(field);

        // Every other file goes: too many places to change one by one, so the
        // rows are laid out afresh; the edited item is still there, its editor is not.
        QSignalSpy reset(f.table()->tableModel(), &QAbstractItemModel::modelReset);
        for (int i = 0; i < 160; i += 2)
            QVERIFY(QFile::remove(f.path(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')))));
        f.reload();
        // Eighty rows go, no two of them next to each other. The model answers with a single reset
        // in place of that many separate removals, and a reset takes the view's editors away.
        QCOMPARE(reset.count(), 1);
        QVERIFY(!f.table()->isRenaming());
        QTRY_VERIFY(!field);
        f.key(Qt::Key_Backspace);
        QCOMPARE(f.navigateUps, 1);
        // The selection comes back on its item, without pulling the view to it.
        QCOMPARE(f.table()->selectedItems().size(), 1);
        QCOMPARE(f.table()->selectedItems().first().name, QStringLiteral("f151"));
        // Half the rows are left, so the old position may lie beyond the new end. In that case the
        // last position the bar allows is the expected one.
        QCOMPARE(scroller->value(), std::min(scrolled, scroller->maximum()));
    }

    void zoomScalesRowsAndColumns_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<int>("sizeWidth");
        // The values start from 32 and 100 at zoom 1.0 and are rounded: 1.2 gives 38.4, so 38, and
        // 0.9 gives 28.8, so 29. The size column would be 90 wide at 0.9 and is raised to 96.
        QTest::newRow("1.2") << 1.2 << 38 << 120;
        QTest::newRow("0.9") << 0.9 << 29 << 96; // the size column never gets narrower than 96
        QTest::newRow("2.0") << 2.0 << 64 << 200;
    }

    void zoomScalesRowsAndColumns()
    {
        QFETCH(double, zoom);
        QFETCH(int, rowHeight);
        QFETCH(int, sizeWidth);
        Fixture f;
        QVERIFY(write(f.path("a"), 1));
        QVERIFY(f.show());
        f.list->setZoomLevel(zoom);
        QCOMPARE(f.table()->rowHeight(0), rowHeight);
        const int sizeColumn = f.table()->tableModel()->columnOf(FileTableModel::sizeColumn);
        QCOMPARE(f.table()->horizontalHeader()->sectionSize(sizeColumn), sizeWidth);
        // The button in the size cell grows with the zoom as well: 18 pixels at 0.9, 24 at 1.2 and
        // 40 at 2.0. The lower limit of 16 takes over below zoom 0.8.
        QCOMPARE(FileTableDelegate::sizeButtonSide(zoom), std::max(16, int(std::lround(20 * zoom))));
    }

    void zoomingBackRestoresTheColumns()
    {
        Fixture f;
        QVERIFY(write(f.path("a"), 1));
        QVERIFY(f.show());
        const QHeaderView *header = f.table()->horizontalHeader();
        const auto widths = [&f, header] {
            QList<int> sizes;
            for (const QString &column : {FileTableModel::sizeColumn, FileTableModel::modifiedColumn})
                sizes.append(header->sectionSize(f.table()->tableModel()->columnOf(column)));
            return sizes;
        };
        const QList<int> atStart = widths();
        f.list->setZoomLevel(2.0);
        const QList<int> zoomedIn = widths();
        QVERIFY(zoomedIn[0] > atStart[0] && zoomedIn[1] > atStart[1]);
        // Goes back in two steps. Widths worked out from the current ones would gather rounding or
        // keep a limit they met on the way; they have to come out exactly as they were at the
        // start.
        f.list->setZoomLevel(1.5);
        f.list->setZoomLevel(1.0);
        QCOMPARE(widths(), atStart);
    }

    void emptyFolderShowsItsMessage()
    {
        Fixture f;
        QVERIFY(f.show());
        QVERIFY(f.list->emptyStateView()->isVisible());
        const QList<QLabel *> labels = f.list->emptyStateView()->findChildren<QLabel *>();
        QStringList texts;
        for (QLabel *label : labels)
            texts.append(label->text());
        QVERIFY(texts.contains("Empty Folder"));
        QVERIFY(texts.contains("This folder contains no files"));
        // Clicks pass through the message to the table beneath it, so a right click in an empty
        // folder still reaches the table.
        QVERIFY(f.list->emptyStateView()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // In a wide list it stays on one line; in a narrow one it wraps rather than lose its ends.
        QLabel *description = *std::find_if(labels.cbegin(), labels.cend(), [](QLabel *label) {
            return label->text() == QLatin1String("This folder contains no files");
        });
        f.list->resize(600, 400);
        QTRY_COMPARE(f.list->emptyStateView()->width(), f.table()->width());
        // Less than two line heights means that the text is on one line. The layout follows the
        // resize later, so the width is awaited first and then the height.
        QTRY_VERIFY2(description->height() < 2 * description->fontMetrics().lineSpacing(),
                     qPrintable(QString::number(description->height())));
        f.list->resize(150, 400);
        QTRY_COMPARE(f.list->emptyStateView()->width(), f.table()->width());
        // In 150 pixels the text has to wrap. A label that kept its one line would reach beyond
        // the view's edges and lose its ends.
        for (QLabel *label : labels)
            QVERIFY2(f.list->emptyStateView()->rect().contains(label->geometry()), qPrintable(label->text()));
        QVERIFY(write(f.path("now"), 1));
        f.reload();
        QVERIFY(!f.list->emptyStateView()->isVisible());
    }

    void selectedRowsStandOut_data() { addThemeRows(); }

    // Measured on the drawn rows: the selected row against its unselected
    // neighbour, and every text of the selected row against its fill.
    void selectedRowsStandOut()
    {
        QFETCH(int, theme);
        // Puts the earlier theme back when the test returns, also when a failed check returns
        // early, so a failure here does not change the theme for the tests that follow.
        const ScopedTheme shown(theme);
        Fixture f;
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            QVERIFY(write(f.path(name), 2048));
        QVERIFY(f.show());
        f.click("b.txt");
        QVERIFY(f.table()->isPaneEmphasized());
        const auto rowImage = [&f](const QString &name) {
            const QImage all = f.table()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const qreal ratio = all.devicePixelRatio();
            const QRect row = f.table()->visualRect(f.table()->tableModel()->index(f.rowOf(name), 0));
            return all.copy(0, int(row.top() * ratio), all.width(), int((row.height() - 2) * ratio));
        };
        const QImage selected = rowImage("b.txt");
        const QColor fill = dominantColor(selected);
        const QColor background = dominantColor(rowImage("a.txt"));
        const double rowContrast = contrast(fill, background);
        QVERIFY2(rowContrast >= 3.0, qPrintable(QStringLiteral("selected row %1:1").arg(rowContrast, 0, 'f', 2)));
        // Each column's text, the name and the quieter size and date alike;
        // the name is measured right of its icon, which has colours of its own.
        const qreal ratio = selected.devicePixelRatio();
        for (int column = 0; column < f.table()->tableModel()->columnCount(); ++column) {
            const bool isName = f.table()->tableModel()->columnId(column) == FileTableModel::nameColumn;
            // The name column starts 36 logical pixels further right to leave out the icon. The
            // right edge is held to the picture's width below, since a column can reach beyond the
            // viewport.
            const int left = int((f.table()->columnViewportPosition(column) + (isName ? 36 : 0)) * ratio);
            const int right = int((f.table()->columnViewportPosition(column) + f.table()->columnWidth(column)) * ratio);
            const double ink = strongestInk(selected, fill, left, std::min(right, selected.width()));
            QVERIFY2(ink >= 4.5, qPrintable(QStringLiteral("column %1: text %2:1").arg(column).arg(ink, 0, 'f', 2)));
        }

        // The other pane's selection is quieter, yet still there.
        PaneEmphasis::set(f.list.get(), false);
        const QColor quiet = dominantColor(rowImage("b.txt"));
        QVERIFY(contrast(quiet, background) > 1.3);
        QVERIFY(contrast(quiet, background) < rowContrast);
        ThemeController::instance().apply(AppTheme::dark);
    }

    void sizeButtonMeasuresFolders()
    {
        Fixture f;
        // The two files have 1500 and 500 bytes, one of them in a folder further down. The cell
        // can only reach 2 KB if the measurement goes through the subfolders.
        QVERIFY(QDir(f.folder).mkpath("box/inner") && write(f.path("box/a"), 1500) && write(f.path("box/inner/b"), 500));
        QVERIFY(f.show());
        FileTableModel *model = f.table()->tableModel();
        const QModelIndex size = model->index(f.rowOf("box"), model->columnOf(FileTableModel::sizeColumn));
        QCOMPARE(size.data().toString(), QStringLiteral("--"));
        QCOMPARE(size.data(FileTableModel::SizeStateRole).value<FileTableModel::SizeState>(),
                 FileTableModel::SizeState::unknown);

        // The button is part of the painted cell and not a widget. The delegate works out its
        // place from the cell's rectangle, so the click goes where the button is drawn at this
        // zoom.
        const QRect cell = f.table()->visualRect(size);
        QTest::mouseClick(f.table()->viewport(), Qt::LeftButton, {},
                          FileTableDelegate::sizeButtonRect(cell, 1.0).center());
        // The folder is measured in the background, so the text is polled. The state and the
        // tooltip are read only after the size has arrived.
        QTRY_COMPARE(size.data().toString(), QStringLiteral("2 KB"));
        QCOMPARE(size.data(FileTableModel::SizeStateRole).value<FileTableModel::SizeState>(),
                 FileTableModel::SizeState::known);
        QCOMPARE(size.data(Qt::ToolTipRole).toString(), QStringLiteral("Calculated just now"));
        QVERIFY(f.list->selection().isEmpty()); // the button is not a click on the row

        // Sorting by size now uses the measured size.
        QVERIFY(QDir(f.folder).mkdir("empty"));
        f.reload();
        f.list->setSortOrder(FileSortOrder{FileSortField::size, false});
        // A folder that was not measured ranks below one that was: it comes last with the largest
        // first, and first when the order is turned round.
        QCOMPARE(shownNames(f.table()), (QStringList{"box", "empty"}));
        f.list->setSortOrder(FileSortOrder{FileSortField::size, true});
        QCOMPARE(shownNames(f.table()), (QStringList{"empty", "box"}));
    }

    void measuringMovesTheFolderInSizeOrder()
    {
        Fixture f;
        QVERIFY(QDir(f.folder).mkdir("a small") && QDir(f.folder).mkdir("b big") && QDir(f.folder).mkdir("c big")
                && write(f.path("a small/x"), 10) && write(f.path("b big/x"), 5000)
                && write(f.path("c big/x"), 9000));
        QVERIFY(f.show());
        f.list->setSortOrder(FileSortOrder{FileSortField::size, false});
        // No size is known yet, so the folders stand in name order although size is the chosen
        // order. Real sizes of 10, 5000 and 9000 bytes would give another one.
        QCOMPARE(shownNames(f.table()), (QStringList{"a small", "b big", "c big"}));
        f.click("a small");

        // Measured folders come before unmeasured ones, larger first, as soon as
        // their sizes arrive: the size cell changes, then its row moves; the
        // selection stays on its item.
        FileTableModel *model = f.table()->tableModel();
        const int sizeColumn = model->columnOf(FileTableModel::sizeColumn);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
        QSignalSpy layout(model, &QAbstractItemModel::layoutChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        // dataChanged passes the top left and the bottom right cell. The change has to be limited
        // to this one row and cover the size column, so a signal for the whole table does not
        // count.
        const auto sizeCellChanged = [&changed, sizeColumn](int row) {
            return std::any_of(changed.cbegin(), changed.cend(), [row, sizeColumn](const QList<QVariant> &arguments) {
                const auto topLeft = arguments.at(0).value<QModelIndex>();
                const auto bottomRight = arguments.at(1).value<QModelIndex>();
                return topLeft.row() == row && bottomRight.row() == row && topLeft.column() <= sizeColumn
                    && bottomRight.column() >= sizeColumn;
            });
        };
        FolderSizeManager *sizes = f.list->sizeManager();
        sizes->calculateSize(FileItem::fromPath(f.path("b big")));
        QTRY_COMPARE(shownNames(f.table()), (QStringList{"b big", "a small", "c big"}));
        // The row is 1 because the cell changes before the row moves: b big was still in its old
        // place then. For c big it is row 2 in the same way.
        QVERIFY(sizeCellChanged(1));
        QCOMPARE(moved.count(), 1);
        changed.clear();
        sizes->calculateSize(FileItem::fromPath(f.path("c big")));
        QTRY_COMPARE(shownNames(f.table()), (QStringList{"c big", "b big", "a small"}));
        QVERIFY(sizeCellChanged(2));
        // The spy was not cleared in between, so 2 is the total: one move for each measured
        // folder. Neither a new layout nor a reset took part, which is why the selection needs no
        // repair.
        QCOMPARE(moved.count(), 2);
        QCOMPARE(layout.count(), 0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("a small")});
        QCOMPARE(f.table()->selectedItems().size(), 1);
        QCOMPARE(f.table()->selectedItems().first().name, QStringLiteral("a small"));

        // In name order a measurement moves nothing.
        f.list->setSortOrder(FileSortOrder{FileSortField::name, true});
        sizes->calculateSize(FileItem::fromPath(f.path("a small")));
        QTRY_VERIFY(sizes->sizes().contains(f.path("a small")));
        QCOMPARE(shownNames(f.table()), (QStringList{"a small", "b big", "c big"}));
    }

    void contextMenus()
    {
        Fixture f;
        QVERIFY(write(f.path("file"), 1) && QDir(f.folder).mkdir("folder") && write(f.path("other"), 1));
        // The first list is left to the event loop: deleteLater() queues its deletion, and
        // release() then makes the unique_ptr let go of it, so the assignment below does not
        // delete it a second time.
        f.list->deleteLater();
        FileListView::Handlers handlers;
        // This list gets one handler only. The fixture's records of navigation, refreshes and
        // drops therefore stay empty in this test.
        handlers.openInOtherPane = OpenInOtherPaneAction::forLeftPane([](const QString &) {});
        f.list.release();
        f.list = std::make_unique<FileListView>(false, handlers);
        f.list->resize(900, 500);
        QVERIFY(f.show());
        // Puts a file on the clipboard, so that Paste is missing from the menus below because the
        // table does not offer it and not because there is nothing to paste.
        ClipboardService::copyLocalItems({FileItem::fromPath(f.path("other"))});

        // Reads the titles before deleting the actions, which belong to the caller. Separators
        // have no text to compare and are written as "-".
        const auto titles = [&f](const QPoint &at) {
            QStringList result;
            const QList<QAction *> actions = f.table()->commands()->menuAt(at);
            for (QAction *action : actions)
                result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            qDeleteAll(actions);
            return result;
        };
        // Without a pane only the table's own commands are offered; the
        // pane's (Copy, Paste, New Folder, Rename, Delete) are its actions.
        QCOMPARE(titles(f.cellCenter(f.rowOf("file"))),
                 (QStringList{"Open", "-", "Open Same Folder in Right Pane", "Open Terminal"}));
        // Asking for the menu on a row outside the selection selects that row, so the commands act
        // on the item under the mouse.
        QCOMPARE(f.list->selection(), QSet<QString>{f.path("file")});

        f.click("folder");
        f.click("other", Qt::ControlModifier);
        f.click("file", Qt::ControlModifier);
        // This row is part of the selection, so all three stay selected. With several items Open
        // gives way to Calculate Size, which has a folder to work on here.
        QCOMPARE(titles(f.cellCenter(f.rowOf("other"))),
                 (QStringList{"Calculate Size", "Open Same Folder in Right Pane", "Open Terminal"}));
        QCOMPARE(f.list->selection().size(), 3);

        // Three rows of 32 pixels end far above this point, so it lies on empty space. The menu
        // then has no command for an item.
        const QPoint below(20, f.table()->viewport()->height() - 5);
        QCOMPARE(titles(below), (QStringList{"Open Same Folder in Right Pane", "Open Terminal"}));
    }

    void terminalOpensInTheFolder()
    {
        QTemporaryDir stubDir;
        const QString stub = stubDir.filePath("fake-terminal");
        {
            // The block closes the file before it is run: its content is written out by then, and
            // Linux refuses to run a file that is still open for writing.
            QFile script(stub);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // Records the working directory and then each argument on its own line, in a file
            // beside the script. Without arguments printf still writes one empty line, which
            // trimmed() takes off when the record is read.
            script.write("#!/bin/sh\npwd > \"$0.record\"\nprintf '%s\\n' \"$@\" >> \"$0.record\"\n");
        }
        QVERIFY(QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        UserDefaults::standard().setValue(TerminalLauncher::settingKey, stub);

        Fixture f;
        // Holds quotes, a command in $( ), backquotes, a backslash and a semicolon. If the path
        // went through a shell as text, the touch inside it would run and leave a file called
        // pwned.
        const QString odd = QStringLiteral("My \"$(touch pwned)\" `x` \\ ; files");
        QVERIFY(QDir(f.folder).mkdir(odd));
        f.list->setListing({}, f.path(odd));
        f.table()->commands()->openTerminal();
        const auto recorded = [&stub] {
            QFile file(stub + ".record");
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
        };
        // The working directory is the folder, and nothing else was passed.
        QTRY_COMPARE(recorded(), f.path(odd));
        // A relative touch would leave its file in the directory where it ran, so both the folder
        // itself and the test's own directory are checked.
        QVERIFY(!QFile::exists(f.path(odd) + "/pwned"));
        QVERIFY(!QFile::exists("pwned"));
        // The setting belongs to the whole process. Left in place, it would give later tests this
        // script as their terminal, and hide the case where none is installed.
        UserDefaults::standard().remove(TerminalLauncher::settingKey);
    }

    void failedLaunchesSayWhy_data()
    {
        QTest::addColumn<QString>("launch");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        const QString noOpener = QStringLiteral("No program could be started for it: xdg-open isn’t installed.");
        QTest::newRow("terminal") << "terminal" << QStringLiteral("Couldn't Open Terminal")
                                  << QStringLiteral("No terminal application is installed.");
        QTest::newRow("file") << "file" << QStringLiteral("Couldn't Open File") << noOpener;
        // No file manager answers on the test's bus, so the folder is opened instead.
        QTest::newRow("reveal") << "reveal" << QStringLiteral("Couldn't Show the Folder") << noOpener;
    }

    // A desktop without xdg-open or a terminal: the click tells the user why
    // nothing happened, and the log says so too.
    void failedLaunchesSayWhy()
    {
        QFETCH(QString, launch);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        ScriptedAlertPresenter alerts;
        // Has to live through the launch below, so it is a named object and not a temporary that
        // would be gone before a program is looked for.
        const EmptyPath nothingInstalled;
        Fixture f;
        QVERIFY(write(f.path("a.txt"), 1));
        f.reload();
        if (launch == QLatin1String("terminal"))
            f.table()->commands()->openTerminal();
        else if (launch == QLatin1String("file"))
            DesktopLaunch::open(QUrl::fromLocalFile(f.path("a.txt")), title, f.list.get());
        else
            FileManagerReveal::showItems({f.path("a.txt")});
        // A bus that had a file manager to start would answer only after its time limit.
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, title);
        QCOMPARE(alerts.alerts.first().informativeText, reason);
        QVERIFY(loggedText().contains(reason));
    }

private:
    // Shows real message boxes, which is what lets openAlert() find them among the windows and
    // answer() press their buttons.
    MessageBoxAlertPresenter m_alerts;
};

// Expands to a main() that installs the temporary home first and then creates a QApplication,
// which the widgets here need. What the tests keep under the home or XDG folders so ends up in the
// temporary one.
CORVANTHEL_TEST_MAIN_WIDGETS(TestFileTable)
#include "tst_file_table.moc"
