/*
 * Builds the home page and its cards on a fresh store for each test, drives them with clicks, keys
 * and hover events, and reads back labels, positions and the actions called. Models and favourites
 * are changed behind the shown page, which has to catch up through the event loop; those checks
 * therefore use the QTRY macros, while plain comparisons mark what must hold at once. Whatever the
 * page hands to the window is collected in one Chosen object. Session cards, the hover look and
 * the grid arithmetic are also tested alone, without a page. Clock and account name are fixed
 * process-wide, so the greeting does not depend on the machine.
 */
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "models/Workspace.h"
#include "platform/UserDefaults.h"
#include "services/home/HomeGreeting.h"
#include "services/pane/FavoritesStore.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/sftp/ConnectionManager.h"
#include "views/home/AdaptiveGridLayout.h"
#include "views/home/HomeCardIcon.h"
#include "views/home/HomeCardStyle.h"
#include "views/home/HomeFavoriteCard.h"
#include "views/home/HomeSection.h"
#include "views/home/HomeSessionCard.h"
#include "views/home/HomeTextLabel.h"
#include "views/home/HomeView.h"
#include "views/home/HomeWorkspaceCard.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QTemporaryDir>

#include <memory>

namespace {

// A card of another type becomes a null entry instead of being skipped, so the list is always as
// long as the section's own.
template <typename Card>
QList<Card *> cardsOf(HomeSection *section)
{
    QList<Card *> cards;
    for (QWidget *card : section->cards())
        cards << qobject_cast<Card *>(card);
    return cards;
}

// The names in the order of the cards, read from the labels, so one comparison covers both text
// and order.
QStringList workspaceNames(HomeSection *section)
{
    QStringList names;
    for (HomeWorkspaceCard *card : cardsOf<HomeWorkspaceCard>(section))
        names << card->nameLabel()->text();
    return names;
}

// A click where the pointer is, delivered as the window system would: to the
// widget under it that takes the pointer (QTest gives it to the widget named).
void clickAt(QWidget *top, QPoint point)
{
    // childAt passes over children that are transparent for mouse events, so a click on such a
    // label lands on the widget behind it. It gives null where no child is hit, and then the click
    // belongs to the top widget itself.
    QWidget *target = top->childAt(point);
    if (!target)
        target = top;
    // The point is in the coordinates of top, and mouseClick wants those of the target.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(top, point));
}

// What the window was handed by the page.
struct Chosen
{
    QList<Workspace *> workspaces;
    QList<SavedRemoteConnection> connections;
    QList<FavoriteFolder> favorites;

    // The callbacks keep a pointer to this object, so it must stay at its address for as long as a
    // page holds them.
    HomeView::Actions actions()
    {
        return {[this](Workspace *w) { workspaces << w; },
                [this](const SavedRemoteConnection &c) { connections << c; },
                [this](const FavoriteFolder &f) { favorites << f; }};
    }
};

} // namespace

// The home page and its cards against a real model store and the real
// favourites in the user defaults of a throwaway home.
class HomeViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    // Made anew by init for every test, so nothing saved in one shows up in the next.
    std::unique_ptr<ModelContainer> m_store;
    std::unique_ptr<RemoteConnectionCoordinator> m_connections;
    Chosen m_chosen;

    ModelContext &context() { return m_store->mainContext(); }

    // The page gets plain pointers to the coordinator and the context, so it must be gone before
    // cleanup resets them. Tests keep it in a local variable, which is destroyed before cleanup
    // runs.
    std::unique_ptr<HomeView> shownPage(QSize size = QSize(900, 900))
    {
        auto page = std::make_unique<HomeView>(m_connections.get(), &context(), m_chosen.actions());
        page->resize(size);
        page->show();
        // A warning and not QVERIFY, because that macro returns without a value and cannot be used
        // in a function that returns the page.
        if (!QTest::qWaitForWindowExposed(page.get()))
            qWarning("the home page was never exposed");
        return page;
    }

    // Saves at once, so a page already shown can react to it. The context owns the workspace; the
    // pointer is for changing or comparing it afterwards.
    Workspace *saveWorkspace(const QString &name, const QDateTime &createdAt)
    {
        auto *workspace = context().insert(std::make_unique<Workspace>(name));
        workspace->setCreatedAt(createdAt);
        workspace->setUpdatedAt(createdAt);
        context().save();
        return workspace;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The sources are static and stay until they are set again. 9:30 makes it morning, and the
        // first word of the full name is "ada", because the commas hang on the second word; the
        // page then greets "Good morning, Ada".
        HomeGreeting::setSources({[] { return QDateTime(QDate(2026, 3, 14), QTime(9, 30)); },
                                  [] { return HomeGreeting::UserNames{QStringLiteral("ada lovelace,,,"), QStringLiteral("al")}; }});
    }

    // Qt Test calls this before every test function and every data row.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        // The store's file lies in the temporary folder, so the folder has to exist first.
        m_store = std::make_unique<ModelContainer>(m_folder->filePath(QStringLiteral("default.store")));
        m_connections = std::make_unique<RemoteConnectionCoordinator>(
            QList<std::shared_ptr<RemoteConnectionManaging>>{std::make_shared<ConnectionManager>()});
        // Emptied by assignment and not replaced, so its address stays the same.
        m_chosen = {};
        // Favourites and settings live in the user defaults and not in the store, so a new store
        // does not reset them. The address setting must be unwritten for the timer and detail
        // test, and the hover test leaves reduceMotion switched on.
        UserDefaults::standard().remove(QString::fromLatin1(FavoritesStore::localKey));
        UserDefaults::standard().remove(QString::fromLatin1(SavedRemoteConnection::hideAddressesKey));
        UserDefaults::standard().remove(QStringLiteral("reduceMotion"));
    }

    void cleanup()
    {
        // The folder is left alone here and goes when the next init replaces it, so the store is
        // closed while its file still exists.
        m_connections.reset();
        m_store.reset();
    }

    void nothingSavedShowsEveryEmptyState()
    {
        // Saved connections that are not open, of every kind, count for nothing.
        context().insert(std::make_unique<SFTPConnection>(QStringLiteral("Box"), QStringLiteral("box"), 22,
                                                          QStringLiteral("u"), std::nullopt));
        context().insert(std::make_unique<S3Connection>(QStringLiteral("Bucket"), QStringLiteral("https://s3.example"),
                                                        QStringLiteral("eu"), QStringLiteral("b"), QStringLiteral("k"),
                                                        false));
        context().save();
        const auto page = shownPage();
        QCOMPARE(page->greetingLine(), QStringLiteral("Good morning, Ada"));
        // Listed in the expected page order, which the titles, the messages and the vertical
        // positions below are all checked against.
        const QList<HomeSection *> sections = {page->workspacesSection(), page->favoritesSection(),
                                               page->sessionsSection()};
        QStringList titles, messages;
        for (HomeSection *section : sections) {
            titles << section->title();
            messages << section->emptyMessage();
            QVERIFY(section->isEmpty());
            QVERIFY(section->emptyState()->isVisible());
        }
        QCOMPARE(titles, (QStringList{"Workspaces", "Favorites", "Open Sessions"}));
        QCOMPARE(messages,
                 (QStringList{"No saved workspaces yet.", "No favourites yet.", "No connected servers right now."}));
        // In the order of the page, top to bottom.
        QVERIFY(sections[0]->y() < sections[1]->y() && sections[1]->y() < sections[2]->y());
        // The list behind the section must be empty too, not just its display.
        QVERIFY(page->openSessions().isEmpty());
    }

    void greetingWithoutAnyNameHasNoComma()
    {
        // 4:59 is still evening. Both names are left empty, so the line must end after the
        // greeting.
        HomeGreeting::setSources({[] { return QDateTime(QDate(2026, 3, 14), QTime(4, 59)); },
                                  [] { return HomeGreeting::UserNames{}; }});
        const auto page = shownPage();
        QCOMPARE(page->greetingLine(), QStringLiteral("Good evening"));
        // Called by hand to put the usual clock and name back, because init does not set them and
        // later tests would inherit these.
        initTestCase();
    }

    void workspacesNewestFirstFollowTheStore()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Saved out of order on purpose: created three, one and two hours ago. The order of saving
        // would give Oldest, Newest, Middle.
        Workspace *oldest = saveWorkspace(QStringLiteral("Oldest"), now.addSecs(-3 * 3600));
        saveWorkspace(QStringLiteral("Newest"), now.addSecs(-3600));
        Workspace *middle = saveWorkspace(QStringLiteral("Middle"), now.addSecs(-2 * 3600));
        const auto page = shownPage();
        HomeSection *section = page->workspacesSection();
        // Compared without waiting: a new page must already show what the store holds.
        QCOMPARE(workspaceNames(section), (QStringList{"Newest", "Middle", "Oldest"}));
        QVERIFY(!section->emptyState()->isVisible());

        // Updating and renaming keeps the place; a new one comes first; a deleted one goes.
        oldest->setName(QStringLiteral("Oldest renamed"));
        // This makes the oldest workspace the one updated last. It must still stay at the end,
        // which proves that the order comes from createdAt and not from updatedAt.
        oldest->setUpdatedAt(now);
        context().save();
        QTRY_COMPARE(workspaceNames(section), (QStringList{"Newest", "Middle", "Oldest renamed"}));
        saveWorkspace(QStringLiteral("Brand new"), now);
        QTRY_COMPARE(workspaceNames(section), (QStringList{"Brand new", "Newest", "Middle", "Oldest renamed"}));
        // The pointer must not be used after this. The remaining cards have to keep their order.
        context().remove(middle);
        context().save();
        QTRY_COMPARE(workspaceNames(section), (QStringList{"Brand new", "Newest", "Oldest renamed"}));
    }

    void workspaceCardLoadsItsWorkspace()
    {
        Workspace *workspace = saveWorkspace(QStringLiteral("Deploy"), QDateTime::currentDateTimeUtc());
        // The workspace was already saved by the helper, so these changes need the second save
        // below.
        workspace->setViewModeRaw(QStringLiteral("dualPane"));
        workspace->setLeftModeRaw(QStringLiteral("local"));
        // A folder that really exists, so that its name can be read from the file system.
        workspace->setLeftPath(m_folder->path());
        workspace->setRightModeRaw(QStringLiteral("remote"));
        workspace->setRightPath(QStringLiteral("/srv/www/"));
        context().save();
        const auto page = shownPage();
        QTRY_COMPARE(cardsOf<HomeWorkspaceCard>(page->workspacesSection()).size(), 1);
        HomeWorkspaceCard *card = cardsOf<HomeWorkspaceCard>(page->workspacesSection()).first();
        QCOMPARE(card->toolTip(), QStringLiteral("Load \u201cDeploy\u201d"));
        QCOMPARE(card->layoutIcon()->symbol(), QStringLiteral("rectangle.split.2x1"));
        // Just the start is compared, because the rest tells when it was saved.
        QVERIFY(card->summaryLabel()->text().startsWith(QStringLiteral("Dual pane \u00b7 saved ")));
        // Two panes give two lines, and this is checked before they are indexed below.
        QCOMPARE(card->paneLines().size(), 2);
        // The local folder's own name is read off the GUI thread and then shown.
        QTRY_COMPARE(card->paneLines()[0]->text(), QFileInfo(m_folder->path()).fileName());
        QCOMPARE(card->paneLines()[0]->symbol(), QStringLiteral("folder.fill"));
        // No waiting here: the name of a remote pane comes straight from its path, the last part
        // of "/srv/www/".
        QCOMPARE(card->paneLines()[1]->text(), QStringLiteral("www"));
        QCOMPARE(card->paneLines()[1]->symbol(), QStringLiteral("cloud.fill"));

        // The card's margin belongs to the button, and so do its texts.
        clickAt(card, QPoint(3, 3));
        clickAt(card, card->nameLabel()->mapTo(card, card->nameLabel()->rect().center()));
        // And the keyboard reaches it too.
        card->setFocus(Qt::TabFocusReason);
        // The space bar goes to the card itself, which has to act on it as a button does.
        QTest::keyClick(card, Qt::Key_Space);
        // The action runs from the event loop and not inside the click, so the count is waited
        // for. All three entries must be the very pointer that was saved, not a copy.
        QTRY_COMPARE(m_chosen.workspaces.size(), 3);
        QCOMPARE(m_chosen.workspaces, (QList<Workspace *>{workspace, workspace, workspace}));
    }

    // The window takes the page down as soon as a card is chosen.
    void theWindowMayCloseThePageFromItsAction()
    {
        saveWorkspace(QStringLiteral("Only"), QDateTime::currentDateTimeUtc());
        // Turns null by itself when the page is deleted, which is how the end of the page is seen
        // below.
        QPointer<HomeView> page;
        // Shared, so the lambda holds its own reference and the test can still read the result.
        auto note = std::make_shared<QStringList>();
        HomeView::Actions actions;
        // Deleting the page also destroys the actions stored in it while this lambda is still
        // running, so the page has to call a copy that does not die with it. The workspace belongs
        // to the store and can still be read afterwards.
        actions.onLoadWorkspace = [&page, note](Workspace *workspace) {
            delete page.data();
            *note << workspace->name(); // the action's own captures outlive the page
        };
        page = new HomeView(m_connections.get(), &context(), actions);
        page->resize(700, 500);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.data()));
        HomeWorkspaceCard *card = cardsOf<HomeWorkspaceCard>(page->workspacesSection()).first();
        clickAt(card, QPoint(3, 3));
        QVERIFY(page); // nothing runs inside the click itself
        // Running the event loop now delivers the action, which deletes the page.
        QTRY_VERIFY(!page);
        QCOMPARE(*note, QStringList{QStringLiteral("Only")});
    }

    void favoritesOpenTheFavouriteAsStored()
    {
        const QString projects = m_folder->filePath(QStringLiteral("Projects"));
        QVERIFY(QDir().mkpath(projects));
        // This path is never created, so it stands for a favourite whose folder has disappeared.
        const QString gone = m_folder->filePath(QStringLiteral("no/longer/here"));
        // The same key that init clears, so the list starts out empty.
        const auto store = FavoritesStore::shared(QString::fromLatin1(FavoritesStore::localKey));
        // The cards follow the order of adding: the missing folder first, Projects second.
        store->add(gone);
        store->add(projects);

        const auto page = shownPage();
        HomeSection *section = page->favoritesSection();
        QList<HomeFavoriteCard *> cards = cardsOf<HomeFavoriteCard>(section);
        QCOMPARE(cards.size(), 2);
        // The path is passed on exactly as stored, even though nothing exists there, and it is
        // shown at once.
        QCOMPARE(cards[0]->favorite().path, gone);
        QCOMPARE(cards[0]->toolTip(), gone);
        QCOMPARE(cards[0]->pathLabel()->text(), gone);
        // The name may arrive later than the card, so it is waited for. For the missing folder it
        // is the last part of the path.
        QTRY_COMPARE(cards[0]->nameLabel()->text(), QStringLiteral("here"));
        QTRY_COMPARE(cards[1]->nameLabel()->text(), QStringLiteral("Projects"));

        // A long path keeps its end.
        const QString shown = cards[1]->pathLabel()->shownText();
        QVERIFY2(shown.endsWith(QStringLiteral("Projects")), qPrintable(shown));

        // A folder that is gone still opens, margin included.
        clickAt(cards[0], QPoint(cards[0]->width() - 3, cards[0]->height() - 3));
        QTRY_COMPARE(m_chosen.favorites, (QList<FavoriteFolder>{FavoriteFolder{gone}}));

        // The page follows the store while it is shown.
        store->remove(gone);
        // The cards are fetched again, because the earlier list still has the pointer of the one
        // removed.
        QTRY_COMPARE(cardsOf<HomeFavoriteCard>(section).size(), 1);
        store->remove(projects);
        QTRY_VERIFY(section->emptyState()->isVisible());
    }

    // Unlike workspace and favourite cards, a session card has two targets and its margin belongs
    // to neither, so a click that just misses the button does not open the session instead.
    void sessionCardClickRegions_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("opens");
        QTest::addColumn<int>("disconnects");
        QTest::newRow("name") << "name" << 1 << 0;
        QTest::newRow("empty space of the open area") << "open area end" << 1 << 0;
        QTest::newRow("disconnect button") << "button" << 0 << 1;
        QTest::newRow("top left margin") << "margin corner" << 0 << 0;
        QTest::newRow("right margin beside the button") << "margin right" << 0 << 0;
    }

    void sessionCardClickRegions()
    {
        QFETCH(QString, where);
        QFETCH(int, opens);
        QFETCH(int, disconnects);
        // Never inserted in a store. It is declared before the card, so it outlives the card that
        // refers to it.
        SFTPConnection model(QStringLiteral("Web"), QStringLiteral("web.example"), 2222, QStringLiteral("deploy"),
                             std::nullopt);
        int opened = 0;
        int disconnected = 0;
        // Stands alone without a page, so the counters show the card's own callbacks and can be
        // compared right after the click.
        HomeSessionCard card(SavedRemoteConnection(&model), QDateTime::currentDateTime(), [&] { ++opened; },
                             [&] { ++disconnected; });
        card.resize(360, card.sizeHint().height());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.openArea()->toolTip(), QStringLiteral("Open Web"));
        QCOMPARE(card.disconnectButton()->toolTip(), QStringLiteral("Disconnect from Web"));
        QCOMPARE(card.kindIcon()->symbol(), QStringLiteral("lock.shield"));

        // geometry() is in the coordinates of the parent, here taken to be the card, so these
        // rectangles are used directly. The name label may sit deeper, so its centre is mapped to
        // the card.
        const QRect open = card.openArea()->geometry();
        const QRect button = card.disconnectButton()->geometry();
        QPoint point;
        if (where == QLatin1String("name"))
            point = card.nameLabel()->mapTo(&card, card.nameLabel()->rect().center());
        else if (where == QLatin1String("open area end"))
            point = QPoint(open.right() - 2, open.center().y());
        else if (where == QLatin1String("button"))
            point = button.center();
        else if (where == QLatin1String("margin corner"))
            point = QPoint(3, 3);
        else
            point = QPoint(card.width() - 4, button.center().y());
        // Goes through clickAt, so the card's layout decides who gets the click; naming the target
        // widget would prove nothing about the regions.
        clickAt(&card, point);
        // Both counters are checked in every row, so a click that triggers both actions fails as
        // well.
        QCOMPARE(opened, opens);
        QCOMPARE(disconnected, disconnects);
    }

    void sessionCardOffersOpenToAssistiveTechnology()
    {
        SFTPConnection model(QStringLiteral("Web"), QStringLiteral("web.example"), 22, QStringLiteral("u"), std::nullopt);
        int opened = 0;
        int disconnected = 0;
        // The card is never shown, so its accessible interface has to work without a window.
        HomeSessionCard card(SavedRemoteConnection(&model), std::nullopt, [&] { ++opened; }, [&] { ++disconnected; });
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&card);
        // The action interface may be missing, so it is checked before the calls below use it.
        QVERIFY(accessible && accessible->actionInterface());
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Web"));
        // Exactly one action: disconnecting is not offered on the card itself.
        QCOMPARE(accessible->actionInterface()->actionNames(), QStringList{QStringLiteral("Open Web")});
        // Takes effect inside the call, so the counters are compared without waiting.
        accessible->actionInterface()->doAction(QStringLiteral("Open Web"));
        QCOMPARE(opened, 1);
        QCOMPARE(disconnected, 0);
        // Its parts stay reachable inside it.
        QVERIFY(accessible->childCount() >= 2);
    }

    void sessionCardTimerAndDetail()
    {
        SFTPConnection model(QStringLiteral("Web"), QStringLiteral("web.example"), 2222, QStringLiteral("deploy"),
                             std::nullopt);
        const SavedRemoteConnection connection(&model);
        // Without a start time there is nothing to count, so the card has no timer label at all.
        HomeSessionCard idle(connection, std::nullopt, {}, {});
        QVERIFY(!idle.timerLabel());

        // 3725 s is 3600 + 2 * 60 + 5, so the label starts at "1:02:05". A second may pass before
        // the card is built, which is why "1:02:06" is accepted too.
        const QDateTime since = QDateTime::currentDateTime().addSecs(-3725);
        HomeSessionCard card(connection, since, {}, {});
        QVERIFY(card.timerLabel());
        const QString first = card.timerLabel()->text();
        QVERIFY2(first == QLatin1String("1:02:05") || first == QLatin1String("1:02:06"), qPrintable(first));
        QTRY_VERIFY(card.timerLabel()->text() != first); // it counts up by itself

        // Never written, the setting hides the address; a change shows at once.
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("deploy"));
        // Both cards must follow the change inside this call, including the idle one; no event
        // loop runs between writing the setting and reading the labels.
        UserDefaults::standard().setValue(QString::fromLatin1(SavedRemoteConnection::hideAddressesKey), false);
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("deploy@web.example:2222"));
        QCOMPARE(idle.detailLabel()->text(), QStringLiteral("deploy@web.example:2222"));
    }

    void hoverChangesTheLook()
    {
        // Needs no action, because the card is never clicked.
        HomeFavoriteCard card(FavoriteFolder{QStringLiteral("/srv")}, {});
        card.resize(300, card.sizeHint().height());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // Taken before any hover event, as the picture to compare with.
        const QImage rest = card.grab().toImage();

        // Sent by hand, so the result does not depend on where the real pointer is. The same event
        // is used again at the end.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&card, &enter);
        QVERIFY(card.cardStyle()->isHovered());
        // The flag changes at once, but the progress is animated and has to be waited for.
        QTRY_COMPARE(card.cardStyle()->hoverProgress(), 1.0);
        QVERIFY(card.grab().toImage() != rest);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&card, &leave);
        QVERIFY(!card.cardStyle()->isHovered());
        QVERIFY(card.cardStyle()->hoverProgress() > 0); // fading out
        // Waiting for zero also prepares the next step, which has to start from the resting look.
        QTRY_COMPARE(card.cardStyle()->hoverProgress(), 0.0);

        // With less motion the colours switch at once.
        UserDefaults::standard().setValue(QStringLiteral("reduceMotion"), true);
        QApplication::sendEvent(&card, &enter);
        // From 0 to 1 within the event itself, so there is no waiting here.
        QCOMPARE(card.cardStyle()->hoverProgress(), 1.0);
    }

    // Columns are at least 260 and at most 380 wide with 12 between them, so two need 2 * 260 + 12
    // = 532 and 531 still gives one.
    void gridColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("columnWidth");
        // Narrower than the minimum there is still one column, squeezed to the width available.
        QTest::newRow("narrow") << 200 << 1 << 200;
        QTest::newRow("one wide column is capped") << 531 << 1 << 380;
        QTest::newRow("two just fit") << 532 << 2 << 260;
        // Three columns would need 3 * 260 + 2 * 12 = 804, so 803 gives two. Each would get (803 -
        // 12) / 2 = 395 and is held at 380.
        QTest::newRow("two capped") << 803 << 2 << 380;
        // (820 - 2 * 12) / 3 is 265.3, rounded down to 265.
        QTest::newRow("three") << 820 << 3 << 265;
    }

    void gridColumns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, columnWidth);
        AdaptiveGridLayout grid(HomeSection::minimumColumnWidth, HomeSection::maximumColumnWidth,
                                HomeSection::gridSpacing);
        // The count depends on the minimum and the spacing; the maximum limits the width of a
        // column, not how many there are.
        QCOMPARE(AdaptiveGridLayout::columnCount(width, HomeSection::minimumColumnWidth, HomeSection::gridSpacing),
                 columns);
        QCOMPARE(grid.columnWidth(width), columnWidth);
    }

    void pageKeepsToItsWidthAndCardsToTheirColumns()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Each workspace is one second older than the one before, so newest first puts W0 to W3 in
        // cards 0 to 3.
        for (int i = 0; i < 4; ++i)
            saveWorkspace(QStringLiteral("W%1").arg(i), now.addSecs(-i));
        // Wider than the page content may become, so that its limit takes effect.
        const auto page = shownPage(QSize(1400, 800));
        const QList<HomeWorkspaceCard *> cards = cardsOf<HomeWorkspaceCard>(page->workspacesSection());
        QCOMPARE(cards.size(), 4);
        // 900 at most, less 80 of padding: three columns of 265 on the first row, leading edge first.
        QCOMPARE(page->workspacesSection()->width(), 900 - 80);
        QCOMPARE(cards[0]->width(), 265);
        QCOMPARE(cards[0]->y(), cards[2]->y());
        // The next column starts one card and one gap further on, 277 pixels from the first.
        QCOMPARE(cards[1]->x(), cards[0]->x() + 265 + 12);
        // The fourth card wraps to a second row. It is compared with at least, because a taller
        // neighbour can make the first row higher than this card.
        QVERIFY(cards[3]->y() >= cards[0]->y() + cards[0]->height() + 12);
        QCOMPARE(cards[3]->x(), cards[0]->x());
    }
};

// As the class is defined in this .cpp, its moc output has to be included after it.
CORVANTHEL_TEST_MAIN_WIDGETS(HomeViewTest)
#include "tst_home_view.moc"
