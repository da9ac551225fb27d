// The mark of the control that has the keys, one page per kind of control
// with that control focused: toolbar buttons, the path bar's location and
// breadcrumbs, a file list's current row, a status bar link and a
// connection tile. The gallery test compares each with the page at rest.
#include "GalleryRegistry.h"

#include "views/pane/BreadcrumbBar.h"
#include "views/pane/BreadcrumbRow.h"
#include "views/pane/StatusBar.h"
#include "views/remote/RemoteContentView.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/OverflowMenuButton.h"
#include "views/widgets/ToolbarButton.h"
#include "views/widgets/ZoomLevel.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QToolButton>
#include <QStandardItemModel>

namespace {

// Gives the keyboard focus to a control of the wanted type found anywhere below the page. The Tab
// reason matters: a control can tell focus that came by the keyboard from focus that came by a
// click, and these pages show the keyboard case. If the page holds no such control, nothing is
// focused and the page stays as at rest.
template<typename Control>
void focusFirst(QWidget *page)
{
    if (auto *control = page->findChild<Control *>())
        control->setFocus(Qt::TabFocusReason);
}

// Both toolbar pages use this builder, so the icon and the text button stand side by side in each
// and only the focused one differs.
QWidget *toolbarButtons()
{
    auto *icon = new ToolbarIconButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), true, {});
    auto *text = new ToolbarButton(ToolbarButton::Kind::text);
    text->setText(QStringLiteral("Home"));
    return galleryColumn(QStringLiteral("Toolbar buttons"), {{QStringLiteral("Icon"), icon}, {QStringLiteral("Text"), text}});
}

// Callbacks that do nothing stand in for navigation, since the pages only draw the bar. The wide
// and the narrow pages both start from this bar, so a change to its path or actions shows in all
// four path pages.
BreadcrumbBar *pathBar()
{
    auto *bar = new BreadcrumbBar;
    BreadcrumbBarActions actions;
    actions.navigateHome = [] {};
    actions.switchToRemote = [] {};
    actions.navigateToComponent = [](int) {};
    actions.toggleFolderTree = [] {};
    actions.refresh = [] {};
    // The actions are moved into the bar, so the local copy must not be used after this.
    bar->setActions(std::move(actions));
    BreadcrumbBarModel model;
    model.pathComponents = {QStringLiteral("home"), QStringLiteral("ann"), QStringLiteral("Projects")};
    bar->setModel(model);
    return bar;
}

QWidget *pathBars()
{
    return galleryColumn(QStringLiteral("Path bar"), {{QString(), pathBar()}});
}

// The bar in a pane too narrow for all its buttons: the folders behind "…", the rest behind "More".
QWidget *narrowPathBars()
{
    BreadcrumbBar *bar = pathBar();
    // 280 pixels inside the 320-pixel pages that use it, against 760 for the pages with the full
    // bar.
    bar->setFixedWidth(280);
    return galleryColumn(QStringLiteral("Narrow path bar"), {{QString(), bar}});
}

// Builds a table of four rows and two columns with no folder on disk behind it, so names and sizes
// are the same on each run.
QWidget *fileList()
{
    auto *table = new DropHighlightTableView;
    // A view does not take ownership of the model it is given, so the table is made its parent and
    // the two go together.
    auto *model = new QStandardItemModel(0, 2, table);
    for (const char *name : {"Documents", "notes.txt", "plan.txt", "photo.jpg"})
        model->appendRow({new QStandardItem(QString::fromLatin1(name)), new QStandardItem(QStringLiteral("4 KB"))});
    table->setModel(model);
    // Rows count from 0, so this is "notes.txt". It has to follow setModel(), since before that
    // there is no row to select, and setting a model also clears the selection.
    table->selectRow(1);
    table->setFixedSize(360, 140);
    return galleryColumn(QStringLiteral("File list"), {{QString(), table}});
}

// Puts the bar in the state of a remote session with one active connection. The page's focus step
// then goes to disconnectButton() of this same bar.
QWidget *statusLink()
{
    auto *zoom = new ZoomLevel(1.0);
    auto *bar = new StatusBar(zoom);
    // The zoom level has to exist before the bar, whose constructor takes it, so it can only be
    // given the bar as parent afterwards. From then on it is deleted with the bar.
    zoom->setParent(bar);
    bar->setRemote(true);
    bar->setSessionBased(true);
    bar->setConnectionName(QStringLiteral("build-server"));
    bar->setActiveConnectionCount(1);
    bar->setMinimumWidth(520);
    return galleryColumn(QStringLiteral("Status bar"), {{QString(), bar}});
}

QWidget *connectionTile()
{
    return galleryColumn(QStringLiteral("Connection tile"),
                         {{QString(), new ConnectionTypeButton(ConnectionType::sftp, [] {})}});
}

// A page is given its name, its size, the function that builds it and a step that runs on the
// built widget. The focus is set in that last step, so the builders stay free of it and can be
// shared.
const GalleryPage iconPage({QStringLiteral("focus-toolbar-icon"), QSize(300, 200), toolbarButtons,
                            focusFirst<ToolbarIconButton>});
// A lookup by type alone does not say which kind of button it found, so this step goes by kind().
// toolbarButtons() makes one button with Kind::text; with several, the last one found would keep
// the focus.
const GalleryPage textPage({QStringLiteral("focus-toolbar-text"), QSize(300, 200), toolbarButtons,
                            [](QWidget *page) {
                                for (auto *button : page->findChildren<ToolbarButton *>()) {
                                    if (button->kind() == ToolbarButton::Kind::text)
                                        button->setFocus(Qt::TabFocusReason);
                                }
                            }});
const GalleryPage locationPage({QStringLiteral("focus-path-location"), QSize(760, 110), pathBars,
                                [](QWidget *page) { page->findChild<BreadcrumbBar *>()->locationArea()->setFocus(Qt::TabFocusReason); }});
// Focuses the last segment of the path home, ann, Projects. last() needs a list that is not empty,
// so the bar built by pathBar() must keep its path components.
const GalleryPage crumbPage({QStringLiteral("focus-path-breadcrumb"), QSize(760, 110), pathBars, [](QWidget *page) {
                                 page->findChild<BreadcrumbBar *>()->breadcrumbs()->segmentButtons().last()->setFocus(
                                     Qt::TabFocusReason);
                             }});
// Uses the narrow bar because the button for the hidden folders matters only when the path does
// not fit.
const GalleryPage foldersPage({QStringLiteral("focus-path-hidden-folders"), QSize(320, 110), narrowPathBars,
                               [](QWidget *page) {
                                   page->findChild<BreadcrumbBar *>()->breadcrumbs()->ancestorsButton()->setFocus(
                                       Qt::TabFocusReason);
                               }});
const GalleryPage morePage({QStringLiteral("focus-path-more"), QSize(320, 110), narrowPathBars,
                            [](QWidget *page) {
                                page->findChild<BreadcrumbBar *>()->overflowButton()->setFocus(Qt::TabFocusReason);
                            }});
// The page leaves 40 pixels of width and 80 of height around the table's fixed 360 by 140, which
// has to hold the column's title as well.
const GalleryPage listPage({QStringLiteral("focus-file-list"), QSize(400, 220), fileList,
                            focusFirst<DropHighlightTableView>});
const GalleryPage statusPage({QStringLiteral("focus-status-link"), QSize(560, 110), statusLink,
                              [](QWidget *page) { page->findChild<StatusBar *>()->disconnectButton()->setFocus(Qt::TabFocusReason); }});
const GalleryPage tilePage({QStringLiteral("focus-connection-tile"), QSize(240, 220), connectionTile,
                            focusFirst<ConnectionTypeButton>});

}
