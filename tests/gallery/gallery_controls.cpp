/*
 * Builds the gallery pages for the smaller controls: status bars, notice bars, toasts, path
 * fields, header buttons, a dropdown and a context menu. Most builders put several states of one
 * control into a captioned column, using fixed texts and callbacks in place of real panes and
 * transfers. The dropdown and the path field need a second step on the finished page, one to open
 * the list and one to enter text. That step receives nothing but the page widget, so it finds its
 * target through a property or a child search.
 */
#include "GalleryRegistry.h"

#include "platform/UserDefaults.h"
#include "views/widgets/ChildWindowDropdown.h"
#include "views/widgets/ClosureMenuItem.h"
#include "views/widgets/NativeContextMenu.h"
#include "views/pane/HeaderCommandButtons.h"
#include "views/pane/HiddenFilesToggle.h"
#include "views/pane/PaneModeSwitcher.h"
#include "views/pane/PathCompletionField.h"
#include "views/widgets/ProgressToastView.h"
#include "views/pane/RemoteNoticeBar.h"
#include "views/pane/StatusBar.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ToastChrome.h"
#include "views/widgets/ZoomLevel.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

StatusBar *statusBar(double zoom, const std::function<void(StatusBar *)> &setUp)
{
    // The bar takes the zoom level in its constructor, so the level is made first and parented to
    // the bar afterwards. As a child it is deleted after the bar's own destructor has run, so the
    // bar can use it for its whole life.
    auto *level = new ZoomLevel(zoom);
    auto *bar = new StatusBar(level);
    level->setParent(bar);
    // The callback runs on a constructed bar and changes just what sets its state apart. The local
    // pane passes an empty one and shows the defaults.
    setUp(bar);
    bar->setMinimumWidth(520);
    return bar;
}

QWidget *buildStatusBars()
{
    return galleryColumn(
        QStringLiteral("Status bar"),
        {
            {QStringLiteral("Local pane"), statusBar(1.0, [](StatusBar *) {})},
            {QStringLiteral("Not connected"), statusBar(0.5, [](StatusBar *b) {
                 b->setRemote(true);
                 b->setSessionBased(true);
             })},
            {QStringLiteral("One session, copying"), statusBar(1.2, [](StatusBar *b) {
                 b->setRemote(true);
                 b->setSessionBased(true);
                 b->setActiveConnectionCount(1);
                 b->setConnectionName(QStringLiteral("build-server"));
                 b->setTransferring(true);
             })},
            {QStringLiteral("Three sessions"), statusBar(2.0, [](StatusBar *b) {
                 b->setRemote(true);
                 b->setSessionBased(true);
                 // With several sessions no connection name is set, unlike in the single-session
                 // sample above.
                 b->setActiveConnectionCount(3);
             })},
            {QStringLiteral("Bucket, inactive pane"), statusBar(1.0, [](StatusBar *b) {
                 // A bucket is remote but not session based, so this sample leaves out
                 // setSessionBased and the connection count and gives a name alone.
                 b->setRemote(true);
                 b->setConnectionName(QStringLiteral("photos-archive"));
                 b->setActive(false);
             })},
        });
}

QWidget *buildNoticeBars()
{
    return galleryColumn(
        QStringLiteral("Remote notice bar"),
        {
            {QStringLiteral("Short message"),
             new RemoteNoticeBar({QStringLiteral("This connection is read-only."), QStringLiteral("Details"), {}})},
            {QStringLiteral("Long message wraps"),
             new RemoteNoticeBar({QStringLiteral("Google Drive for desktop isn't running. Changes here won't sync, "
                                                 "and files only in the cloud can't be opened."),
                                  QStringLiteral("Open Google Drive"), {}})},
        });
}

// A path field with its folder matches hanging under it over the content.
QWidget *buildDropdown()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *field = new QLineEdit(QStringLiteral("proj"));
    layout->addWidget(field);
    auto *content = new QLabel(QStringLiteral("Listing below the path bar"));
    content->setAlignment(Qt::AlignCenter);
    // The height leaves room below the field for the dropdown to cover, and the stretch of 1 gives
    // this label the spare space.
    content->setMinimumHeight(200);
    layout->addWidget(content, 1);
    auto *matches = new QListWidget;
    matches->addItems({QStringLiteral("/home/ada/projects"), QStringLiteral("/home/ada/Documents/project-notes"),
                       QStringLiteral("/srv/projects")});
    matches->setCurrentRow(0);
    // Room for the three matches plus 4 pixels: a row hint of 18 gives 58. The factor has to
    // follow the number of items, and the items must be added first, because the hint for a
    // missing row is -1.
    matches->setFixedHeight(3 * matches->sizeHintForRow(0) + 4);
    // The property carries the dropdown from here to showDropdown(), which gets only the page. It
    // is stored as a plain QObject pointer, the type that is read back there.
    page->setProperty("dropdown", QVariant::fromValue(static_cast<QObject *>(new ChildWindowDropdown(field, matches))));
    return page;
}

void showDropdown(QWidget *page)
{
    // The property name must match the one in buildDropdown(). An unknown name gives an empty
    // variant, and the cast then yields a null pointer.
    auto *dropdown = qobject_cast<ChildWindowDropdown *>(page->property("dropdown").value<QObject *>());
    dropdown->show(560, QSize(0, 6));
}

// Wraps a progress state in toast chrome. An empty total stands for a size not known yet. The
// counts are 64-bit because byte totals such as 3,000,000,000 exceed what a 32-bit int can hold.
ToastChrome *progressToast(const QString &title, ToastProgress::Indicator indicator, qint64 completed,
                           std::optional<qint64> total)
{
    ToastProgress progress;
    progress.title = title;
    progress.indicator = indicator;
    progress.completed = completed;
    progress.total = total;
    return new ToastChrome(new ProgressToastView(progress), ToastChrome::Shape::roundedRectangle);
}

QWidget *buildToasts()
{
    auto *message = new QLabel(QStringLiteral("Copied 3 items"));
    // This is a copy of the label's font, so the changes take effect only through setFont() below.
    // A pixel size does not vary with the screen's DPI as a point size would.
    QFont font = message->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    message->setFont(font);
    using I = ToastProgress::Indicator;
    return galleryColumn(
        QStringLiteral("Toasts"),
        {
            {QStringLiteral("Bytes known"),
             progressToast(QStringLiteral("Copying 3 items"), I::bar, 12'400'000, 40'000'000)},
            {QStringLiteral("Size not known yet"), progressToast(QStringLiteral("Uploading 12 items"), I::bar, 0, {})},
            {QStringLiteral("Long title"),
             progressToast(QStringLiteral("Downloading quarterly-financial-statements-2026-final-reviewed.xlsx"), I::bar,
                           3'000'000'000, 7'500'000'000)},
            {QStringLiteral("Spinner"), progressToast(QStringLiteral("Deleting 4 items"), I::spinner, 0, {})},
            {QStringLiteral("Message"), new ToastChrome(message, ToastChrome::Shape::capsule)},
        });
}

QWidget *buildPathFields()
{
    auto *typing = new PathCompletionField;
    auto *plain = new PathCompletionField;
    plain->setText(QStringLiteral("/home/ada/Documents"));
    for (PathCompletionField *field : {typing, plain}) {
        field->setAutoFillBackground(true);
        field->setMinimumWidth(420);
    }
    // Offers a completion for exactly one text, the one typeIntoPathField() enters, and nothing
    // for any other. The lambda captures nothing and takes its arguments by value, so the
    // coroutine does not depend on the caller's variables. It awaits nothing before returning.
    typing->setCompletion([](QString text, std::shared_ptr<RemoteCancellation>) -> QCoro::Task<std::optional<QString>> {
        if (text == QLatin1String("/home/ada/Doc"))
            co_return QStringLiteral("/home/ada/Documents");
        co_return std::nullopt;
    });
    return galleryColumn(QStringLiteral("Path field"),
                         {{QStringLiteral("Completion offered"), typing}, {QStringLiteral("Plain"), plain}});
}

void typeIntoPathField(QWidget *page)
{
    const QList<PathCompletionField *> fields = page->findChildren<PathCompletionField *>();
    // Takes the first field found, so the field with the completion has to stay ahead of the plain
    // one in the column.
    PathCompletionField *typing = fields.first();
    typing->setFocus();
    typing->clear();
    // Must equal the text that the completion callback compares with, otherwise no completion is
    // offered.
    typing->insert(QStringLiteral("/home/ada/Doc"));
}

QWidget *buildHeaderControls()
{
    auto *none = new HeaderCommandButtons;
    auto *some = new HeaderCommandButtons;
    // Fixed answers stand in for a real pane: three items selected, pasting and folder creation
    // possible, Documents as the folder. The other button group gets no pane at all.
    HeaderPaneActions pane;
    pane.hasSelection = [] { return true; };
    pane.canPaste = [] { return true; };
    pane.canCreateFolder = [] { return true; };
    pane.selectionCount = [] { return 3; };
    pane.currentFolderDisplayName = [] { return std::optional<QString>(QStringLiteral("Documents")); };
    some->setPane(pane);
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PaneModeSwitcher(ViewMode::dualPane));
    layout->addWidget(new HiddenFilesToggle(UserDefaults::standard()));
    // The stretch takes the spare width, which keeps the two controls together at the start of the
    // row.
    layout->addStretch(1);
    return galleryColumn(QStringLiteral("Pane header controls"),
                         {{QStringLiteral("No pane to act on"), none},
                          {QStringLiteral("Three items selected"), some},
                          {QStringLiteral("Layout and hidden files"), row}});
}

// A row's context menu as the right click builds it, shown as a menu shows.
QWidget *buildContextMenu()
{
    auto *menu = new QMenu;
    // Three sections go in, the middle one empty, so the list covers a group without entries
    // between two filled ones.
    const QList<QAction *> items = NativeContextMenu::fromSections({
        {new ClosureMenuItem(QStringLiteral("Open"), SymbolIcons::icon(QStringLiteral("arrow.up.forward.app")), [] {}),
         new ClosureMenuItem(QStringLiteral("Show in Other Pane"), [] {})},
        {},
        {new ClosureMenuItem(QStringLiteral("Remove from Favorites"), SymbolIcons::icon(QStringLiteral("star.slash")),
                             [] {}),
         new ClosureMenuItem(QStringLiteral("Eject"), SymbolIcons::icon(QStringLiteral("eject")), [] {})},
    });
    for (QAction *item : items) {
        // QMenu::addAction() does not take ownership of an existing action, so the parent is set
        // here and the actions are deleted with the menu.
        item->setParent(menu);
        menu->addAction(item);
    }
    return menu;
}

const GalleryPage contextMenuPage({QStringLiteral("controls-context-menu"), QSize(240, 130), buildContextMenu, {}});
const GalleryPage headerPage({QStringLiteral("controls-header"), QSize(420, 230), buildHeaderControls, {}});
const GalleryPage toastsPage({QStringLiteral("controls-toasts"), QSize(480, 470), buildToasts, {}});
const GalleryPage pathFieldPage({QStringLiteral("controls-path-field"), QSize(480, 190), buildPathFields, typeIntoPathField});
const GalleryPage statusBarsPage({QStringLiteral("controls-status-bar"), QSize(600, 330), buildStatusBars, {}});
const GalleryPage noticeBarsPage({QStringLiteral("controls-notice-bar"), QSize(600, 200), buildNoticeBars, {}});
const GalleryPage dropdownPage({QStringLiteral("controls-dropdown"), QSize(600, 300), buildDropdown, showDropdown});

}
