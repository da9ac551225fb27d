#include "GalleryRegistry.h"

#include "views/shared/ChildWindowDropdown.h"
#include "views/shared/RemoteNoticeBar.h"
#include "views/shared/StatusBar.h"
#include "views/shared/ZoomLevel.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

StatusBar *statusBar(double zoom, const std::function<void(StatusBar *)> &setUp)
{
    auto *level = new ZoomLevel(zoom);
    auto *bar = new StatusBar(level);
    level->setParent(bar);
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
                 b->setActiveConnectionCount(3);
             })},
            {QStringLiteral("Bucket, inactive pane"), statusBar(1.0, [](StatusBar *b) {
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
    content->setMinimumHeight(200);
    layout->addWidget(content, 1);
    auto *matches = new QListWidget;
    matches->addItems({QStringLiteral("/home/ada/projects"), QStringLiteral("/home/ada/Documents/project-notes"),
                       QStringLiteral("/srv/projects")});
    matches->setCurrentRow(0);
    matches->setFixedHeight(3 * matches->sizeHintForRow(0) + 4);
    page->setProperty("dropdown", QVariant::fromValue(static_cast<QObject *>(new ChildWindowDropdown(field, matches))));
    return page;
}

void showDropdown(QWidget *page)
{
    auto *dropdown = qobject_cast<ChildWindowDropdown *>(page->property("dropdown").value<QObject *>());
    dropdown->show(560, QSize(0, 6));
}

const GalleryPage statusBarsPage({QStringLiteral("controls-status-bar"), QSize(600, 330), buildStatusBars, {}});
const GalleryPage noticeBarsPage({QStringLiteral("controls-notice-bar"), QSize(600, 200), buildNoticeBars, {}});
const GalleryPage dropdownPage({QStringLiteral("controls-dropdown"), QSize(600, 300), buildDropdown, showDropdown});

}
