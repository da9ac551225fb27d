#pragma once

#include "models/FavoriteFolder.h"
#include "models/SavedRemoteConnection.h"

#include <QPointer>
#include <QWidget>

#include <QDateTime>

#include <functional>
#include <optional>
#include <memory>

class FavoritesStore;
class HomeOpenSessions;
class HomeSection;
class HomeTextLabel;
class ModelContext;
class QScrollArea;
class RemoteConnectionCoordinator;
class Workspace;
class WorkspaceList;

// The page the window shows in place of its panes: a greeting, then the
// saved workspaces, the favourite folders and the connected SFTP servers as
// cards. Choosing a card hands the item to the window through its action;
// the page itself only disconnects a session from its card. The window
// makes a new page each time it shows one. GUI thread only.
class HomeView : public QWidget
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void(Workspace *)> onLoadWorkspace;
        std::function<void(const SavedRemoteConnection &)> onOpenConnection;
        std::function<void(const FavoriteFolder &)> onOpenFavorite;
    };

    static constexpr int maximumWidth = 900;

    HomeView(RemoteConnectionCoordinator *connections, ModelContext *context, Actions actions,
             QWidget *parent = nullptr);
    ~HomeView() override;

    QString greetingLine() const;
    HomeSection *workspacesSection() const { return m_workspacesSection; }
    HomeSection *favoritesSection() const { return m_favoritesSection; }
    HomeSection *sessionsSection() const { return m_sessionsSection; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The open sessions in the order the page shows them.
    QList<SavedRemoteConnection> openSessions() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum Section { workspaces = 1, favorites = 2, sessions = 4 };
    // Cards are replaced on the next turn of the event loop, never inside a
    // card's own click that may have changed what they show.
    void scheduleRebuild(int sections);
    void rebuild();
    void rebuildWorkspaces();
    void rebuildFavorites();
    void rebuildSessions();
    // The actions run after the click that chose them has returned, and from
    // copies, so the window may take the page down while one runs.
    void later(std::function<void()> action);

    QPointer<RemoteConnectionCoordinator> m_connections;
    Actions m_actions;
    WorkspaceList *m_workspaces;
    HomeOpenSessions *m_openSessions;
    std::shared_ptr<FavoritesStore> m_favorites;
    QScrollArea *m_scroll;
    HomeTextLabel *m_greeting;
    HomeSection *m_workspacesSection;
    HomeSection *m_favoritesSection;
    HomeSection *m_sessionsSection;
    int m_pendingSections = 0;
    // What the cards show now, so that an unchanged list keeps its cards.
    struct ShownSession
    {
        SavedRemoteConnection connection;
        QString name;
        QString subtitle;
        std::optional<QDateTime> connectedAt;
        bool operator==(const ShownSession &other) const = default;
    };
    QList<Workspace *> m_shownWorkspaces;
    std::optional<QList<FavoriteFolder>> m_shownFavorites;
    std::optional<QList<ShownSession>> m_shownSessions;
};
