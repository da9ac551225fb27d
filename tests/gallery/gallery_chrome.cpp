/*
 * Builds two gallery pages from made-up file tables: one compares an emphasized pane with a plain
 * one, the other puts such tables between a folder tree and a details form on both sides of a
 * split. Both pages go through the same table builder, which fills a model, sets up the header and
 * selects fixed rows, so a change to the sample rows shows in both. The builders are passed
 * uncalled, because the page objects are namespace-scope constants and a QWidget cannot be
 * constructed before the QApplication.
 */
#include "GalleryRegistry.h"

#include "views/widgets/CardTableHeaderView.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/FileIconCache.h"
#include "views/pane/PaneEmphasis.h"
#include "views/widgets/ResizableSplitView.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/SidebarSelectionStyleDisabler.h"
#include "views/widgets/SymbolIcons.h"

#include <QFormLayout>
#include <QTreeWidget>

#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QStandardItemModel>

namespace {

QStandardItemModel *sampleFiles(QObject *parent, int extraRows = 0)
{
    auto *model = new QStandardItemModel(0, 3, parent);
    model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
    QMimeDatabase db;
    auto addGroup = [&](const QString &title) {
        auto *item = new QStandardItem(title);
        item->setData(true, DropHighlightTableView::groupHeaderRole);
        // Without ItemIsSelectable the group row stays out of any selection. The two blank items
        // beside the title keep the row at three columns like the file rows.
        item->setFlags(Qt::ItemIsEnabled);
        model->appendRow({item, new QStandardItem, new QStandardItem});
    };
    auto addFile = [&](const QString &name, const QString &type, const QString &size, const QString &date) {
        auto *item = new QStandardItem(FileIconCache::iconForContentType(db.mimeTypeForName(type), 20), name);
        auto *sizeItem = new QStandardItem(size);
        sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        model->appendRow({item, sizeItem, new QStandardItem(date)});
    };
    addGroup(QStringLiteral("Today"));
    addFile(QStringLiteral("Projects"), QStringLiteral("inode/directory"), QStringLiteral("--"),
            QStringLiteral("12 Dec 2026 at 09:14"));
    addFile(QStringLiteral("quarterly report.pdf"), QStringLiteral("application/pdf"), QStringLiteral("1.2 MB"),
            QStringLiteral("12 Dec 2026 at 08:02"));
    addGroup(QStringLiteral("Previous 7 Days"));
    addFile(QStringLiteral("holiday.jpg"), QStringLiteral("image/jpeg"), QStringLiteral("3.4 MB"),
            QStringLiteral("8 Dec 2026 at 17:40"));
    addFile(QStringLiteral("notes.txt"), QStringLiteral("text/plain"), QStringLiteral("2 KB"),
            QStringLiteral("7 Dec 2026 at 11:05"));
    addFile(QStringLiteral("backup.tar.gz"), QStringLiteral("application/x-compressed-tar"), QStringLiteral("84 MB"),
            QStringLiteral("6 Dec 2026 at 22:31"));
    // Extra rows follow the seven fixed ones. With i = 0 the row is log-1.txt, 3 KB, 10:10, and
    // with i = 11 it is log-12.txt, 14 KB, 10:21. The minutes stay valid up to i = 49.
    for (int i = 0; i < extraRows; ++i)
        addFile(QStringLiteral("log-%1.txt").arg(i + 1), QStringLiteral("text/plain"), QStringLiteral("%1 KB").arg(i + 3),
                QStringLiteral("1 Dec 2026 at 10:%1").arg(10 + i));
    return model;
}

DropHighlightTableView *sampleTable(QWidget *pane, int extraRows)
{
    auto *table = new DropHighlightTableView(pane);
    auto *header = new CardTableHeaderView(table);
    table->setHorizontalHeader(header);
    // The model has to be set before the widths and the selection below: the header ignores a
    // resize of a section it does not have, and the selection model comes with the model.
    table->setModel(sampleFiles(table, extraRows));
    table->setColumnWidth(0, 190);
    table->setColumnWidth(1, 70);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setDefaultSectionSize(32);
    table->setIconSize(QSize(20, 20));
    // Sorting would break up the groups, so the arrow is only drawn. This call also hides the sort
    // indicator, which is why the indicator is switched on after it.
    table->setSortingEnabled(false);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(0, Qt::AscendingOrder);
    // Row 2 is quarterly report.pdf and row 4 is holiday.jpg, counting the group titles at rows 0
    // and 3. selectRow starts the selection, and the Select flag then adds the second row without
    // clearing the first. Adding or moving sample rows shifts these indexes.
    table->selectRow(2);
    table->selectionModel()->select(table->model()->index(4, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return table;
}

QWidget *pane(const QString &title, bool emphasized, int extraRows)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(title);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    layout->addWidget(sampleTable(box, extraRows));
    PaneEmphasis::set(box, emphasized);
    return box;
}

QWidget *buildTables()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane(QStringLiteral("Active pane"), true, 0));
    // Twelve extra rows make 19, which at 32 pixels each need 608 pixels, more than the 380 of the
    // page. The seven rows of the other table need 224.
    layout->addWidget(pane(QStringLiteral("Other pane (long list, scroll bars)"), false, 12));
    row->setMinimumHeight(300);
    return galleryColumn(QStringLiteral("Table chrome"), {{QString(), row}});
}

QWidget *folderTree()
{
    auto *tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    const char *places[] = {"Home", "Desktop", "Documents", "Downloads", "Pictures"};
    for (const char *place : places) {
        // Passing the tree as parent both appends the item at the top level and gives the tree
        // ownership.
        auto *item = new QTreeWidgetItem(tree, {QString::fromLatin1(place)});
        item->setIcon(0, SymbolIcons::icon(QStringLiteral("folder")));
    }
    SidebarSelectionStyleDisabler::applyStyle(tree);
    tree->setAutoFillBackground(true);
    tree->setBackgroundRole(QPalette::Window);
    return tree;
}

QWidget *details()
{
    auto *panel = new QWidget;
    auto *form = new QFormLayout(panel);
    // These values repeat the quarterly report.pdf row of the sample table, so the two should
    // change together.
    form->addRow(QStringLiteral("Kind"), new QLabel(QStringLiteral("PDF document")));
    form->addRow(QStringLiteral("Size"), new QLabel(QStringLiteral("1.2 MB")));
    form->addRow(QStringLiteral("Modified"), new QLabel(QStringLiteral("12 Dec 2026 at 08:02")));
    return panel;
}

QWidget *paneWithPanels(bool emphasized)
{
    auto *pane = new QWidget;
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panels nest: the inspector holds the table and the details, and the sidebar then holds
    // the tree and that whole inspector. Constant bindings supply both widths.
    auto *inspector = new ResizableInspector(ValueBinding::constant(240), sampleTable(pane, 4), details());
    layout->addWidget(new ResizableSidebar(ValueBinding::constant(170), folderTree(), inspector));
    PaneEmphasis::set(pane, emphasized);
    return pane;
}

QWidget *buildSplits()
{
    auto *split = new ResizableSplitView(ValueBinding::constant(0.55), paneWithPanels(true), paneWithPanels(false));
    split->setMinimumHeight(320);
    return galleryColumn(QStringLiteral("Two-pane split, sidebar and inspector"), {{QString(), split}});
}

const GalleryPage splitsPage({QStringLiteral("chrome-splits"), QSize(1500, 400), buildSplits, {}});
const GalleryPage tablesPage({QStringLiteral("chrome-tables"), QSize(980, 380), buildTables, {}});

} // namespace
