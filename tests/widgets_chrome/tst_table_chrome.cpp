/*
 * Checks how the file tables look and where their icons come from. PaneFixture shows a small table
 * in a pane, the drawing tests grab its viewport or header as an image, and near() compares single
 * pixels with colours taken from the palette or mixed by over(). Other tests call the measuring,
 * key and setting functions directly with known numbers. The icon cache, the scroll bar registry
 * and the settings are shared by the whole process, so tests clear them, count from a baseline or
 * remove their keys. The last tests compare icon and type names for local and remote items.
 */
#include "TestHome.h"

#include "models/FileItem.h"
#include "models/RemoteFileItem.h"
#include "platform/UserDefaults.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/CardTableHeaderView.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/FileIconCache.h"
#include "views/widgets/FocusRing.h"
#include "services/local/DirectoryListing.h"
#include "views/local/FileTableGroup.h"
#include "views/local/FileTableModel.h"
#include "views/pane/PaneEmphasis.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/TableChrome.h"
#include "views/widgets/TableRowDelegate.h"
#include "views/widgets/ThemeController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace {

QStandardItemModel *rowsModel(QObject *parent, int rows)
{
    // The parent owns the model and the model owns its items, so callers have nothing to delete.
    auto *model = new QStandardItemModel(0, 3, parent);
    model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
    // Only the name column gets text. The empty cells beside it leave plain background for the
    // pixel checks.
    for (int i = 0; i < rows; ++i)
        model->appendRow({new QStandardItem(QStringLiteral("file %1").arg(i)), new QStandardItem, new QStandardItem});
    return model;
}

// A pane holding one file table, shown offscreen.
struct PaneFixture
{
    std::unique_ptr<QWidget> pane = std::make_unique<QWidget>();
    // A child of the pane, so it is destroyed together with it. The pane must be declared first,
    // because this initialiser uses it.
    DropHighlightTableView *table = new DropHighlightTableView(pane.get());

    explicit PaneFixture(int rows = 4)
    {
        auto *layout = new QVBoxLayout(pane.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(table);
        table->setHorizontalHeader(new CardTableHeaderView(table));
        table->setModel(rowsModel(table, rows));
        // Fixed rows of 32 pixels make positions predictable: the default four rows take 128 and
        // fit in the 240-pixel pane, while 40 or 60 rows have to scroll.
        table->verticalHeader()->setDefaultSectionSize(32);
        pane->resize(400, 240);
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    }

    QPoint rowPoint(int row) const
    {
        // Column 1 holds no text, so its centre shows the row's background. The point is in
        // viewport coordinates, the same ones the grabbed image uses at a device pixel ratio of 1.
        return table->visualRect(table->model()->index(row, 1)).center();
    }

    QColor pixelInRow(int row)
    {
        const QImage image = table->viewport()->grab().toImage();
        const QPoint p = rowPoint(row);
        // Six pixels above the centre is still well inside a 32-pixel row and away from the
        // separator on its bottom line.
        return image.pixelColor(p.x(), p.y() - 6);
    }
};

QColor over(const QColor &base, const QColor &top)
{
    // Plain alpha blending on an opaque base. Black at 26/255 over white gives 255 - 26 = 229 in
    // each channel.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(base.redF() * (1 - a) + top.redF() * a),
                            float(base.greenF() * (1 - a) + top.greenF() * a),
                            float(base.blueF() * (1 - a) + top.blueF() * a));
}

bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    // Each channel may differ by the tolerance on its own. The default of 2 absorbs the rounding
    // between blended floats and stored bytes.
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

bool isRingInk(const QColor &pixel)
{
    // The allowance of 12 a channel still accepts ring pixels whose colour has mixed slightly with
    // what lies beneath.
    return near(pixel, FocusRing::color(), 12);
}

} // namespace

class TestTableChrome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        ThemeController::instance().apply(AppTheme::light);
    }

    void clickActivatesThePaneBeforeTheRowIsSelected()
    {
        PaneFixture f;
        // Starts as true, so the test fails as well if the callback never runs, and not only if it
        // runs after the selection.
        bool selectedAtActivation = true;
        int activations = 0;
        f.table->onActivate = [&] {
            ++activations;
            selectedAtActivation = f.table->selectionModel()->hasSelection();
        };
        QTest::mouseClick(f.table->viewport(), Qt::LeftButton, {}, f.rowPoint(1));
        QCOMPARE(activations, 1);
        QVERIFY(!selectedAtActivation);
        QVERIFY(f.table->selectionModel()->isRowSelected(1, {}));
    }

    void selectionFollowsTheActivePane()
    {
        PaneFixture f;
        const AppPalette &palette = AppPalette::current();
        const QColor base = f.table->palette().color(QPalette::Base);
        f.table->selectRow(1);
        QVERIFY(near(f.pixelInRow(1), palette.selectedRow));
        QVERIFY(near(f.pixelInRow(0), base));

        // The pane loses emphasis: the existing rows redraw at once.
        PaneEmphasis::set(f.pane.get(), false);
        QVERIFY(!f.table->isPaneEmphasized());
        QVERIFY(near(f.pixelInRow(1), palette.unemphasizedSelection));
        PaneEmphasis::set(f.pane.get(), true);
        QVERIFY(f.table->isPaneEmphasized());
    }

    void rowOutsideAPaneTableDrawsEmphasised()
    {
        QImage image(40, 10, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // This widget belongs to no pane and no table, which leaves the drawing code nothing to
        // ask about emphasis. The fill expected is then the emphasised one.
        QWidget plain;
        SelectionTableRowView::drawBackground(&painter, QRectF(0, 0, 40, 10), true, &plain);
        painter.end();
        QVERIFY(near(image.pixelColor(20, 5), over(Qt::white, TableChrome::selectionFill(true))));
    }

    void unselectedRowsHaveASeparatorSelectedOnesNone()
    {
        PaneFixture f;
        f.table->selectRow(1);
        // The current row's focus ring is a page of its own in the gallery; here only the separators count.
        f.table->clearFocus();
        const QImage image = f.table->viewport()->grab().toImage();
        const QColor base = f.table->palette().color(QPalette::Base);
        const int x = f.rowPoint(0).x();
        // QRect::bottom() is the last line inside the rectangle, so a row from 0 to 31 gives 31,
        // the very line that carries the separator.
        const int bottom0 = f.table->visualRect(f.table->model()->index(0, 1)).bottom();
        const int bottom1 = f.table->visualRect(f.table->model()->index(1, 1)).bottom();
        // Light theme: black at 0.1 over the base, one device pixel.
        QVERIFY(near(image.pixelColor(x, bottom0), over(base, QColor(0, 0, 0, 26))));
        QVERIFY(near(image.pixelColor(x, bottom0 - 1), base));
        QVERIFY(near(image.pixelColor(x, bottom1), AppPalette::current().selectedRow));
    }

    // A list scrolled away from its current row still shows that it has the
    // keys: the ring goes round the whole list until the row is back in sight.
    void aListScrolledAwayFromItsRowStillShowsItsKeys()
    {
        // 60 rows of 32 pixels make 1920, far more than the pane's 240, so row 0 can be scrolled
        // right out of sight.
        PaneFixture f(60);
        f.pane->activateWindow();
        // A widget has keyboard focus only while its window is active, so the test waits for that
        // before it asks for focus.
        QVERIFY(QTest::qWaitForWindowActive(f.pane.get()));
        f.table->setFocus();
        f.table->setCurrentIndex(f.table->model()->index(0, 0));
        QTRY_VERIFY(f.table->hasFocus());
        // The left edge of the list's middle half, away from the row's own ring.
        const auto ringsTheList = [&f] {
            const QImage image = f.table->viewport()->grab().toImage();
            // In a viewport 200 pixels high this scans y 50 to 149, while the current row lies at
            // 0 to 31. Its own ring cannot be mistaken for the list's, and a single pixel without
            // ink means there is no ring round the list.
            for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
                if (!isRingInk(image.pixelColor(0, y)))
                    return false;
            }
            return true;
        };
        QVERIFY(!ringsTheList());
        f.table->verticalScrollBar()->setValue(f.table->verticalScrollBar()->maximum());
        // Makes sure the current row really has left the viewport. Otherwise the ring check after
        // it would not be testing the scrolled-away case.
        QVERIFY(!f.table->viewport()->rect().intersects(f.table->visualRect(f.table->currentIndex())));
        QVERIFY(ringsTheList());
        f.table->scrollToTop();
        QVERIFY(!ringsTheList());
        // Without the keys, no ring at all.
        f.table->verticalScrollBar()->setValue(f.table->verticalScrollBar()->maximum());
        f.table->clearFocus();
        const QImage unfocused = f.table->viewport()->grab().toImage();
        QVERIFY(!isRingInk(unfocused.pixelColor(0, unfocused.height() / 2)));
    }

    void hairlineIsOneDevicePixel()
    {
        QCOMPARE(TableChrome::hairlineForScale(1.0), 1.0);
        QCOMPARE(TableChrome::hairlineForScale(2.0), 0.5);
        QWidget loose; // in no window yet
        // Without a window there is no screen scale to ask for, and the answer is 0.5, the same as
        // at scale 2.
        QCOMPARE(TableChrome::hairline(&loose), 0.5);
        // The line lies inside the row at its lower edge: 32 - 0.5 = 31.5.
        QCOMPARE(TableChrome::separatorRect(QRectF(0, 0, 100, 32), 0.5), QRectF(0, 31.5, 100, 0.5));
    }

    void groupTitleRowsSpanAndNeverShowSelection()
    {
        PaneFixture f;
        auto *model = static_cast<QStandardItemModel *>(f.table->model());
        model->item(0, 0)->setData(true, DropHighlightTableView::groupHeaderRole);
        // Sent by hand because only an item's data changed, not the arrangement of rows. The
        // column spans are expected to be up to date right after this signal.
        Q_EMIT model->layoutChanged();
        QCOMPARE(f.table->columnSpan(0, 0), 3);
        QCOMPARE(f.table->columnSpan(1, 0), 1);
        // Selects the title row through the selection model, past any handling of clicks, so the
        // drawing alone has to keep the selection from showing.
        f.table->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(near(f.pixelInRow(0), f.table->palette().color(QPalette::Base)));
    }

    void cardHeaderDrawsNoDividersAndOneHairline()
    {
        PaneFixture f;
        QHeaderView *header = f.table->horizontalHeader();
        f.table->setColumnWidth(0, 100);
        f.table->setColumnWidth(1, 80);
        // The columns end at 100 + 80 + 80 = 260 and the table is 400 wide. The x positions probed
        // below lie on both sides of each column edge, with 300 in the filler area.
        f.table->setColumnWidth(2, 80); // narrower than the table: a filler area follows
        const QImage image = header->viewport()->grab().toImage();
        const QColor background = AppPalette::current().headerBackground;
        const int y = image.height() / 2 - 8; // above the titles' glyphs
        for (int x : {99, 100, 179, 180, 259, 260, 300})
            QVERIFY2(near(image.pixelColor(x, y), background), qPrintable(QString::number(x)));
        QVERIFY(near(image.pixelColor(300, image.height() - 1), over(background, AppPalette::current().separator)));

        // No columns at all: only the bottom hairline.
        f.table->setModel(new QStandardItemModel(f.table));
        const QImage empty = header->viewport()->grab().toImage();
        // A header without columns may have no area to grab. The drawing is checked only if there
        // is an image.
        if (!empty.isNull()) {
            QVERIFY(near(empty.pixelColor(10, empty.height() / 2), background));
            QVERIFY(near(empty.pixelColor(10, empty.height() - 1), over(background, AppPalette::current().separator)));
        }
    }

    void nameTitleIsInsetSixPixels()
    {
        CardTableHeaderView header;
        const QRect section(0, 0, 120, 24);
        QCOMPARE(header.titleRect(section, 0).left() - header.titleRect(section, 1).left(), 6);
        // No section has the index -1, so this turns the inset off and both titles start at the
        // same distance from their section's edge.
        header.setLeadingInsetSection(-1);
        QCOMPARE(header.titleRect(section, 0).left(), header.titleRect(section, 1).left());
    }

    void scrollerRuleIsExact_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("legacy");
        // Only the exact word Always selects the permanent scroll bars. Another spelling, another
        // word or no value gives the other style.
        QTest::newRow("always") << QStringLiteral("Always") << true;
        QTest::newRow("case differs") << QStringLiteral("always") << false;
        QTest::newRow("when scrolling") << QStringLiteral("WhenScrolling") << false;
        QTest::newRow("automatic") << QStringLiteral("Automatic") << false;
        QTest::newRow("none") << QString() << false;
    }

    void scrollerRuleIsExact()
    {
        QFETCH(QString, value);
        QFETCH(bool, legacy);
        QCOMPARE(ScrollerStyler::styleForSetting(value) == ScrollerStyler::Style::legacy, legacy);
    }

    void scrollersFollowTheSettingLive()
    {
        PaneFixture f(40);
        // Taken with the first table already in the registry: styling that table again leaves the
        // number unchanged. The registry may hold other entries, so the later checks are relative
        // to this count.
        const int before = ScrollerStyler::registeredCount();
        ScrollerStyler::style(f.table); // twice: still one entry
        QCOMPARE(ScrollerStyler::registeredCount(), before);
        QScrollBar *bar = f.table->verticalScrollBar();
        // A transient scroll bar is one that shows over the content and fades. The hint is read
        // from the bar's own style, since that is what has to change with the setting.
        QVERIFY(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar));

        UserDefaults::standard().setValue(QString::fromLatin1(ScrollerStyler::settingKey), QStringLiteral("Always"));
        QTRY_VERIFY(!bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar));
        QVERIFY(bar->isVisible());
        UserDefaults::standard().remove(QString::fromLatin1(ScrollerStyler::settingKey));
        QTRY_VERIFY(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar));

        // A table that is closed leaves the registry by itself.
        {
            PaneFixture gone;
            QCOMPARE(ScrollerStyler::registeredCount(), before + 1);
        }
        QCOMPARE(ScrollerStyler::registeredCount(), before);
    }

    void iconCacheKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // The key joins path, date and size with hyphens. Whole numbers keep one decimal, so 16 is
        // written 16.0, and a missing date is written as 0.0.
        QTest::newRow("folder without a date") << FileIconCache::pathKey(QStringLiteral("/Users/a/Docs"), 0, 16)
                                              << QStringLiteral("/Users/a/Docs-0.0-16.0");
        QTest::newRow("type") << FileIconCache::typeKey(QStringLiteral("public.folder"), 20)
                              << QStringLiteral("public.folder-20.0");
        QTest::newRow("fractions") << FileIconCache::pathKey(QStringLiteral("/d"), 1700000000.25, 30)
                                   << QStringLiteral("/d-1700000000.25-30.0");
        // 0.1 * 3 is not exactly 0.3 in binary. The key shows as many digits as are needed to read
        // the same number back, so two sizes that differ at all get different keys.
        QTest::newRow("shortest round trip") << FileIconCache::typeKey(QStringLiteral("text/plain"), 0.1 * 3)
                                << QStringLiteral("text/plain-0.30000000000000004");
    }

    void iconCacheKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(key, expected);
    }

    void iconCacheSharesTypesAndKeysFoldersByDate()
    {
        // The cache is shared by the whole process, so the exact counts below hold only after it
        // has been emptied.
        FileIconCache::clear();
        const QDir home(TestHome::path());
        QVERIFY(home.mkpath(QStringLiteral("a")) && home.mkpath(QStringLiteral("b")));
        for (const char *name : {"a/one.txt", "b/two.txt", "a/README"}) {
            QFile file(home.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QIcon one = FileIconCache::iconForItem(FileItem::fromPath(home.filePath(QStringLiteral("a/one.txt"))), 20);
        FileIconCache::iconForItem(FileItem::fromPath(home.filePath(QStringLiteral("b/two.txt"))), 20);
        QVERIFY(!one.isNull());
        // Two files in different folders but with the same extension and size share one entry, so
        // the second lookup adds nothing.
        QCOMPARE(FileIconCache::cachedTypeIcons(), 1);
        FileIconCache::iconForItem(FileItem::fromPath(home.filePath(QStringLiteral("a/README"))), 20);
        QCOMPARE(FileIconCache::cachedTypeIcons(), 2); // generic data
        QCOMPARE(FileIconCache::contentTypeForExtension(QString()).name(), QStringLiteral("application/octet-stream"));

        FileItem folder = FileItem::fromPath(home.filePath(QStringLiteral("a")));
        QVERIFY(!FileIconCache::iconForItem(folder, 20).isNull());
        FileIconCache::iconForItem(folder, 30); // zoom 1.5
        // Folders are kept by path, date and size, so sizes 20 and 30 make two entries. A new date
        // adds a third and no date a fourth, while the older entries stay.
        QCOMPARE(FileIconCache::cachedPathIcons(), 2);
        folder.modificationDate = *folder.modificationDate + 5000; // touched
        FileIconCache::iconForItem(folder, 20);
        QCOMPARE(FileIconCache::cachedPathIcons(), 3);
        folder.modificationDate.reset();
        FileIconCache::iconForItem(folder, 20);
        QVERIFY(FileIconCache::cachedPathIcons() == 4);

        // The loop counter is passed as the date, so each round asks for a different key. These
        // are more than the cache may hold, and the count has to stop at its limit.
        for (int i = 0; i < 250; ++i)
            FileIconCache::iconForPath(home.filePath(QStringLiteral("a")), i, 20);
        QCOMPARE(FileIconCache::cachedPathIcons(), FileIconCache::pathCacheLimit);
    }

    // Icons come from what the listing already knows: a row drawn after its
    // item vanished, or on a path that cannot be looked at, still shows the
    // icon of its kind, in the table model and from the cache alike.
    void localIconsComeFromTheListingNotTheDisk()
    {
        FileIconCache::clear();
        const QString folder = TestHome::path() + QStringLiteral("/listed-then-gone");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/Docs")));
        for (const char *name : {"notes.txt", "photo.png", "README"}) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(QStringLiteral("Docs"), folder + QStringLiteral("/link to Docs")));
        // Read while everything still exists. The removal below then makes sure that later icon
        // lookups have only the listing to go by.
        DirectoryListing::Result listing = DirectoryListing::read(folder, false);
        QVERIFY(listing.ok());
        QCOMPARE(listing.items.size(), 5);
        QVERIFY(QDir(folder).removeRecursively());

        // Never on the disk at all.
        const QString nowhere = QStringLiteral("/nonexistent-mount/never-there");
        listing.items << FileItem::make(nowhere + QStringLiteral("/Projects"), QStringLiteral("Projects"), true, 0, 1000)
                      << FileItem::make(nowhere + QStringLiteral("/song.txt"), QStringLiteral("song.txt"), false, 3, 1000)
                      << FileItem::make(QDir::homePath(), QDir(QDir::homePath()).dirName(), true, 0, std::nullopt)
                      << FileItem::make(QStringLiteral("/"), QStringLiteral("/"), true, 0, std::nullopt);
        // Looked up by name further down because the model may order its rows differently. The
        // names therefore have to differ from one another. The home folder and the root have icons
        // of their own instead of the plain folder.
        const QHash<QString, QString> expected{
            {QStringLiteral("Docs"), QStringLiteral("folder")},
            {QStringLiteral("link to Docs"), QStringLiteral("folder")},
            {QStringLiteral("notes.txt"), QStringLiteral("text-x-generic")},
            {QStringLiteral("photo.png"), QStringLiteral("image-x-generic")},
            {QStringLiteral("README"), QStringLiteral("application-x-generic")},
            {QStringLiteral("Projects"), QStringLiteral("folder")},
            {QStringLiteral("song.txt"), QStringLiteral("text-x-generic")},
            {QDir(QDir::homePath()).dirName(), QStringLiteral("user-home")},
            {QStringLiteral("/"), QStringLiteral("drive-harddisk")},
        };

        // One group that refers to the items by position, 0 to 8. The row count checked below
        // equals the number of items, so a single group adds no title row.
        FileTableGroup all;
        for (int i = 0; i < listing.items.size(); ++i)
            all.indexes.append(i);
        FileTableModel model;
        model.setContent(FileTableContent{listing.items, {all}});
        const int nameColumn = model.columnOf(FileTableModel::nameColumn);
        QCOMPARE(model.rowCount(), int(expected.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            // Each row is an item here, so the result can be dereferenced directly. A table with
            // group titles would need a check first.
            const FileItem item = *model.itemAtRow(row);
            const QIcon shown = model.data(model.index(row, nameColumn), Qt::DecorationRole).value<QIcon>();
            QVERIFY2(!shown.isNull(), qPrintable(item.name));
            QCOMPARE(shown.name(), expected.value(item.name));
            // The cache is asked with the same item and must name the same icon as the model,
            // although nothing is left on the disk to look at.
            QCOMPARE(FileIconCache::iconForItem(item, 30).name(), expected.value(item.name));
        }
    }

    void remoteItemTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("isSymlink");
        QTest::addColumn<bool>("linksToFolder");
        QTest::addColumn<QString>("type");
        // A link to a folder is shown as the folder it opens as; any other link as a link.
        QTest::newRow("link to a folder") << QStringLiteral("data") << false << true << true << QStringLiteral("inode/directory");
        QTest::newRow("link to a file") << QStringLiteral("notes.txt") << false << true << false
                                        << QStringLiteral("inode/symlink");
        // The flags come before the name: a folder called photos.jpg is still a folder. For a
        // plain file the part after the last dot decides, so a.b.png is a PNG image, and a name
        // with no dot or nothing after it falls back to the generic type.
        QTest::newRow("folder") << QStringLiteral("photos.jpg") << true << false << false << QStringLiteral("inode/directory");
        QTest::newRow("image") << QStringLiteral("a.b.png") << false << false << false << QStringLiteral("image/png");
        QTest::newRow("no extension") << QStringLiteral("Makefile") << false << false << false
                                      << QStringLiteral("application/octet-stream");
        QTest::newRow("trailing dot") << QStringLiteral("odd.") << false << false << false
                                      << QStringLiteral("application/octet-stream");
    }

    void remoteItemTypes()
    {
        QFETCH(QString, name);
        QFETCH(bool, isDirectory);
        QFETCH(bool, isSymlink);
        QFETCH(bool, linksToFolder);
        QFETCH(QString, type);
        RemoteFileItem item;
        item.name = name;
        item.path = QStringLiteral("/srv/") + name;
        item.isDirectory = isDirectory;
        item.isSymlink = isSymlink;
        item.linksToFolder = linksToFolder;
        QCOMPARE(FileIconCache::contentTypeOfRemoteItem(item).name(), type);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestTableChrome)
#include "tst_table_chrome.moc"
