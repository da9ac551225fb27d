/*
 * Fills three sections from three sources and keeps them up to date. A change signal marks its
 * section in m_pendingSections, and a zero-delay timer then has rebuild() serve the marked ones.
 * Each section's rebuild method compares the source with what is shown and replaces the cards only
 * when they differ. In the other direction, choosing a card queues the window's action through
 * later(), while disconnecting starts straight from the click.
 */
#include "views/home/HomeView.h"

#include "models/Workspace.h"
#include "platform/DetachedTask.h"
#include "services/home/HomeGreeting.h"
#include "services/home/HomeOpenSessions.h"
#include "services/pane/FavoritesStore.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/workspaces/WorkspaceList.h"
#include "views/home/HomeFavoriteCard.h"
#include "views/home/HomeSection.h"
#include "views/home/HomeSessionCard.h"
#include "views/home/HomeTextLabel.h"
#include "views/home/HomeWorkspaceCard.h"
#include "views/widgets/ScrollerStyler.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Gives null without a coordinator, or when its SFTP manager is absent or not a ConnectionManager.
// The raw pointer does not keep the manager alive.
ConnectionManager *sftpManager(RemoteConnectionCoordinator *connections)
{
    if (!connections)
        return nullptr;
    return dynamic_cast<ConnectionManager *>(connections->manager(RemoteConnectionType::sftp).get());
}

} // namespace

HomeView::HomeView(RemoteConnectionCoordinator *connections, ModelContext *context, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_connections(connections)
    , m_actions(std::move(actions))
    , m_workspaces(new WorkspaceList(context, this))
    , m_openSessions(new HomeOpenSessions(context, sftpManager(connections), this))
{
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollerStyler::style(m_scroll);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    auto *canvas = new QWidget;
    auto *canvasRow = new QHBoxLayout(canvas);
    canvasRow->setContentsMargins(0, 0, 0, 0);
    auto *page = new QWidget;
    page->setMaximumWidth(maximumWidth);
    // The page takes the width up to its maximum and the spacer gets what is left, so the page
    // stays at the left: a 1200-pixel canvas gives it 900 and leaves 300 empty on the right.
    canvasRow->addWidget(page, 1);
    canvasRow->addStretch(0);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(40, 56, 40, 40);
    column->setSpacing(28);

    m_greeting = new HomeTextLabel(HomeGreeting::currentLine(), HomeTextLabel::Font::largeTitle,
                                   HomeTextLabel::Ink::primary, Qt::ElideRight);
    m_workspacesSection = new HomeSection(tr("Workspaces"), tr("No saved workspaces yet."));
    m_favoritesSection = new HomeSection(tr("Favorites"), tr("No favourites yet."));
    m_sessionsSection = new HomeSection(tr("Open Sessions"), tr("No connected servers right now."));
    column->addWidget(m_greeting);
    column->addWidget(m_workspacesSection);
    column->addWidget(m_favoritesSection);
    column->addWidget(m_sessionsSection);
    column->addStretch(1);
    m_scroll->setWidget(canvas);
    m_scroll->viewport()->setAutoFillBackground(false);

    // Read anew for each page, so favourites changed under the same key elsewhere show here.
    m_favorites = FavoritesStore::shared(QString::fromLatin1(FavoritesStore::localKey));
    // Loading comes before the connection below, so this first read schedules no rebuild; the
    // direct calls at the end of the constructor show its result.
    m_favorites->load();
    connect(m_favorites.get(), &FavoritesStore::favoritesChanged, this, [this] { scheduleRebuild(favorites); });
    connect(m_workspaces, &WorkspaceList::changed, this, [this] { scheduleRebuild(workspaces); });
    connect(m_openSessions, &HomeOpenSessions::changed, this, [this] { scheduleRebuild(sessions); });

    rebuildWorkspaces();
    rebuildFavorites();
    rebuildSessions();
}

HomeView::~HomeView() = default;

QString HomeView::greetingLine() const
{
    return m_greeting->text();
}

QList<SavedRemoteConnection> HomeView::openSessions() const
{
    return m_openSessions->sessions();
}

void HomeView::showEvent(QShowEvent *event)
{
    // A page that is hidden and shown again would otherwise keep the line from when it was built.
    m_greeting->setText(HomeGreeting::currentLine());
    QWidget::showEvent(event);
}

void HomeView::scheduleRebuild(int sections)
{
    // Only the first change since the last rebuild starts a timer; later ones just add their bit.
    // Workspaces and sessions changing in the same turn give 1 | 4 = 5 and a single rebuild().
    const bool idle = m_pendingSections == 0;
    m_pendingSections |= sections;
    if (idle)
        QTimer::singleShot(0, this, &HomeView::rebuild);
}

void HomeView::rebuild()
{
    // The mask is emptied before the work starts, so a change reported during a rebuild finds it
    // at 0 and starts a new timer instead of being lost.
    const int sections = std::exchange(m_pendingSections, 0);
    if (sections & workspaces)
        rebuildWorkspaces();
    if (sections & favorites)
        rebuildFavorites();
    if (sections & sessions)
        rebuildSessions();
}

void HomeView::later(std::function<void()> action)
{
    // The timer is bound to this page: an action still waiting when the page is destroyed is
    // dropped.
    if (action)
        QTimer::singleShot(0, this, std::move(action));
}

void HomeView::rebuildWorkspaces()
{
    // Cards follow their own workspace's changes; only another list makes new ones.
    if (m_shownWorkspaces == m_workspaces->workspaces())
        return;
    m_shownWorkspaces = m_workspaces->workspaces();
    QList<QWidget *> cards;
    for (Workspace *workspace : m_workspaces->workspaces()) {
        // The workspace can be deleted between the click and the queued call, so the guarded
        // pointer is tested there. The window's function is copied into the lambdas, so the queued
        // call does not reach back into the page.
        QPointer<Workspace> chosen(workspace);
        cards << new HomeWorkspaceCard(workspace, [this, chosen, load = m_actions.onLoadWorkspace] {
            later([chosen, load] {
                if (chosen && load)
                    load(chosen);
            });
        });
    }
    m_workspacesSection->setCards(cards);
}

void HomeView::rebuildFavorites()
{
    // The optional tells "not built yet" from "built with no favourites", so the first call passes
    // on even an empty list.
    if (m_shownFavorites && *m_shownFavorites == m_favorites->favorites())
        return;
    m_shownFavorites = m_favorites->favorites();
    QList<QWidget *> cards;
    for (const FavoriteFolder &favorite : m_favorites->favorites())
        cards << new HomeFavoriteCard(favorite, [this, favorite, openFavorite = m_actions.onOpenFavorite] {
            later([favorite, openFavorite] {
                if (openFavorite)
                    openFavorite(favorite);
            });
        });
    m_favoritesSection->setCards(cards);
}

void HomeView::rebuildSessions()
{
    // A card that stays keeps its hover and its timer.
    QList<ShownSession> shown;
    for (const SavedRemoteConnection &connection : m_openSessions->sessions()) {
        const std::shared_ptr<SFTPSession> session = m_openSessions->connectedSession(connection);
        // The name and subtitle are stored as they read now, so a later edit shows up as a
        // difference. So does a reconnect, through its new connection time; without a session
        // there is no time and the card has no timer.
        shown.append({connection, connection.name(), connection.subtitle(),
                      session ? session->connectedAt() : std::nullopt});
    }
    // Entries are compared field by field and in order. One difference remakes the whole row of
    // cards, the unchanged ones included.
    if (m_shownSessions && *m_shownSessions == shown)
        return;
    m_shownSessions = shown;
    QList<QWidget *> cards;
    for (const ShownSession &item : std::as_const(shown)) {
        const SavedRemoteConnection connection = item.connection;
        auto open = [this, connection, openConnection = m_actions.onOpenConnection] {
            later([connection, openConnection] {
                if (openConnection)
                    openConnection(connection);
            });
        };
        // The coordinator is held by a guarded pointer and may be gone by the time of the click.
        // The card is not removed here; it goes when the open sessions report a change.
        auto disconnect = [this, connection] {
            if (!m_connections)
                return;
            startDetached(m_connections->disconnect(connection),
                          QStringLiteral("Disconnecting from ") + connection.name());
        };
        cards << new HomeSessionCard(connection, item.connectedAt, open, disconnect);
    }
    m_sessionsSection->setCards(cards);
}
