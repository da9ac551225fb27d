// The home page with saved workspaces and favourites, the same page with
// nothing saved, and the session cards (connected, with the address shown
// and hidden, one under the pointer).
#include "GalleryRegistry.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "models/Workspace.h"
#include "platform/UserDefaults.h"
#include "services/home/HomeGreeting.h"
#include "services/pane/FavoritesStore.h"
#include "views/home/HomeFavoriteCard.h"
#include "views/home/HomeSessionCard.h"
#include "views/home/HomeView.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Fixes the clock at 9:30 on 14 March 2026 and the user's names, so the greeting does not change
// with the hour or the machine. Both home builders call it before they make their HomeView.
void fixedGreeting()
{
    HomeGreeting::setSources({[] { return QDateTime(QDate(2026, 3, 14), QTime(9, 30)); },
                              [] { return HomeGreeting::UserNames{QStringLiteral("Ann Example"), QStringLiteral("ann")}; }});
}

// A store of its own for each page, kept until the page is gone.
ModelContainer *pageStore(QWidget *page)
{
    auto *folder = new QTemporaryDir;
    auto *store = new ModelContainer(folder->filePath(QStringLiteral("default.store")));
    // The order counts: the store's file lies in the temporary folder, and deleting the
    // QTemporaryDir removes that folder. The store therefore goes first.
    QObject::connect(page, &QObject::destroyed, [folder, store] {
        delete store;
        delete folder;
    });
    return store;
}

// Replaces the favourites instead of adding to them. The store is shared between pages, so what
// one page saved would otherwise turn up in the next; an empty list leaves none.
void setFavorites(const QStringList &paths)
{
    const auto store = FavoritesStore::shared(QString::fromLatin1(FavoritesStore::localKey));
    // Works on a copy, because the loop below removes entries from the store while it walks the
    // list.
    const QList<FavoriteFolder> earlier = store->favorites();
    for (const FavoriteFolder &favorite : earlier)
        store->remove(favorite.path);
    for (const QString &path : paths)
        store->add(path);
}

// Favourites, folders and workspaces are all in place before the HomeView is made at the end, so
// the view starts with its full content.
QWidget *filledHomePage()
{
    fixedGreeting();
    const QString home = QDir::homePath();
    // Only the first two favourites get a folder on disk. The third is just a saved path, long
    // enough to need shortening.
    QDir().mkpath(home + QStringLiteral("/Projects/corvanthel"));
    QDir().mkpath(home + QStringLiteral("/Documents/Taxes"));
    setFavorites({home + QStringLiteral("/Projects/corvanthel"), home + QStringLiteral("/Documents/Taxes"),
                  QStringLiteral("/srv/media/photographs/2026/a very long folder name that will not fit")});

    auto *page = new QWidget;
    ModelContainer *store = pageStore(page);
    ModelContext &context = store->mainContext();
    // One reading of the clock serves all three workspaces, so their ages keep exact distances:
    // last updated 5 minutes, 2 days and 9 days ago.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto *deploy = context.insert(std::make_unique<Workspace>(QStringLiteral("Deploy the site")));
    deploy->setCreatedAt(now.addSecs(-3600));
    deploy->setUpdatedAt(now.addSecs(-300));
    deploy->setLeftPath(home + QStringLiteral("/Projects/corvanthel"));
    deploy->setRightPath(QStringLiteral("/srv/www/"));
    auto *taxes = context.insert(std::make_unique<Workspace>(QStringLiteral("Taxes")));
    taxes->setCreatedAt(now.addDays(-2));
    taxes->setUpdatedAt(now.addDays(-2));
    // This workspace has a single pane showing Recents, so no path is set for it.
    taxes->setViewModeRaw(QStringLiteral("singlePane"));
    taxes->setSingleRecents(true);
    auto *sorting = context.insert(std::make_unique<Workspace>(QStringLiteral("Sorting photographs from the trip")));
    sorting->setCreatedAt(now.addDays(-9));
    sorting->setUpdatedAt(now.addDays(-9));
    sorting->setLeftPath(QStringLiteral("/srv/media/photographs/2026/a very long folder name that will not fit"));
    sorting->setRightModeRaw(QStringLiteral("local"));
    sorting->setRightPath(QString());
    context.save();

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HomeView(nullptr, &context, {}));
    return page;
}

// The store is new and so has no workspaces, but the favourites are shared and have to be cleared
// by hand.
QWidget *emptyHomePage()
{
    fixedGreeting();
    setFavorites({});
    auto *page = new QWidget;
    ModelContainer *store = pageStore(page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HomeView(nullptr, &store->mainContext(), {}));
    return page;
}

QWidget *sessionCardsPage()
{
    auto *page = new QWidget;
    // A plain object under the page that owns the three connections, so they last as long as the
    // page and are deleted with it.
    auto *models = new QObject(page);
    auto *sftp = new SFTPConnection(QStringLiteral("Web server"), QStringLiteral("web.example.org"), 2222,
                                    QStringLiteral("deploy"), std::nullopt);
    auto *s3 = new S3Connection(QStringLiteral("Backups"), QStringLiteral("https://s3.eu-central-1.example.com"),
                                QStringLiteral("eu-central-1"), QStringLiteral("nightly-backups"),
                                QStringLiteral("AKIAEXAMPLE"), false);
    auto *drive = new GoogleDriveConnection(QStringLiteral("Team drive"), QStringLiteral("ann@example.org"), QString());
    sftp->setParent(models);
    s3->setParent(models);
    drive->setParent(models);
    // Drops a choice saved earlier, so the cards start from the default for showing addresses.
    UserDefaults::standard().remove(QString::fromLatin1(SavedRemoteConnection::hideAddressesKey));

    auto *column = new QVBoxLayout(page);
    column->setSpacing(12);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Only this card gets a start time; the
    // other two sessions pass none.
    column->addWidget(new HomeSessionCard(SavedRemoteConnection(sftp), QDateTime::currentDateTime().addSecs(-3725),
                                          [] {}, [] {}));
    column->addWidget(new HomeSessionCard(SavedRemoteConnection(s3), std::nullopt, [] {}, [] {}));
    column->addWidget(new HomeSessionCard(SavedRemoteConnection(drive), std::nullopt, [] {}, [] {}));
    column->addWidget(new HomeFavoriteCard(FavoriteFolder{QStringLiteral("/srv/www")}, [] {}));
    column->addStretch();
    return page;
}

// The second session card and the favourite card as under the pointer.
void hoverSomeCards(QWidget *page)
{
    const auto sessions = page->findChildren<HomeSessionCard *>();
    const auto favorites = page->findChildren<HomeFavoriteCard *>();
    // Sent straight to the widgets, so the real pointer can be anywhere. sendEvent() returns after
    // delivery and does not take the event, so one on the stack serves all three.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    if (sessions.size() > 1)
        QApplication::sendEvent(sessions[1], &enter);
    if (!favorites.isEmpty())
        QApplication::sendEvent(favorites.first(), &enter);
    // The first card itself gets no enter event, only its disconnect button, so the button's own
    // hover look shows on a card at rest.
    if (!sessions.isEmpty())
        QApplication::sendEvent(sessions[0]->disconnectButton(), &enter);
}

// No step follows the build here or on the empty page; only the cards page changes something
// afterwards.
const GalleryPage homePage({QStringLiteral("home"), QSize(960, 760), &filledHomePage, {}});
const GalleryPage homeEmptyPage({QStringLiteral("home-empty"), QSize(760, 560), &emptyHomePage, {}});
const GalleryPage homeCardsPage({QStringLiteral("home-cards"), QSize(360, 380), &sessionCardsPage, &hoverSomeCards});

} // namespace
