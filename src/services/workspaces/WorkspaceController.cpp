/*
 * Captures the browser's layout (view mode, split ratio and the state of each pane slot) into
 * stored workspaces and puts it back later. Saving, updating, renaming and deleting first change
 * the model objects and then go through saveOrReport(), which commits, or rolls back and alerts.
 * Capturing reads the host's panes and the user defaults; loading writes the defaults and hands
 * each pane to restorePane(), which starts folder navigation detached, so a load returns before
 * the folders have opened. One table of member pointers serves both directions.
 */
#include "services/workspaces/WorkspaceController.h"

#include "models/ViewMode.h"

#include "models/ModelContext.h"
#include "models/ModelStoreError.h"
#include "models/Workspace.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/StoredPath.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/PaneSettings.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteFileService.h"
#include "services/transfers/ToastCenter.h"
#include "services/workspaces/WorkspaceNames.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The fields of one pane slot of a Workspace, so that capture and restore
// walk the three slots with one piece of code.
struct SlotFields
{
    // Used to find both the host's pane and the defaults keys, so it has to match the accessors in
    // the rest of its row.
    PanePosition slot;
    QString (Workspace::*mode)() const;
    void (Workspace::*setMode)(const QString &);
    QString (Workspace::*path)() const;
    void (Workspace::*setPath)(const QString &);
    QString (Workspace::*connection)() const;
    void (Workspace::*setConnection)(const QString &);
    bool (Workspace::*recents)() const;
    void (Workspace::*setRecents)(bool);
    bool (Workspace::*tree)() const;
    void (Workspace::*setTree)(bool);
    bool (Workspace::*details)() const;
    void (Workspace::*setDetails)(bool);
};

const std::array<SlotFields, 3> &slotFields()
{
    using W = Workspace;
    // Mode, path and connection accessors share the same signatures, so a swapped pair here would
    // still compile and would store one field in another. Keep each row in the order of the
    // struct's members.
    static const std::array<SlotFields, 3> slots{{
        {PanePosition::single, &W::singleModeRaw, &W::setSingleModeRaw, &W::singlePath, &W::setSinglePath,
         &W::singleConnectionUUID, &W::setSingleConnectionUUID, &W::singleRecents, &W::setSingleRecents,
         &W::singleTree, &W::setSingleTree, &W::singleDetails, &W::setSingleDetails},
        {PanePosition::left, &W::leftModeRaw, &W::setLeftModeRaw, &W::leftPath, &W::setLeftPath,
         &W::leftConnectionUUID, &W::setLeftConnectionUUID, &W::leftRecents, &W::setLeftRecents, &W::leftTree,
         &W::setLeftTree, &W::leftDetails, &W::setLeftDetails},
        {PanePosition::right, &W::rightModeRaw, &W::setRightModeRaw, &W::rightPath, &W::setRightPath,
         &W::rightConnectionUUID, &W::setRightConnectionUUID, &W::rightRecents, &W::setRightRecents,
         &W::rightTree, &W::setRightTree, &W::rightDetails, &W::setRightDetails},
    }};
    return slots;
}

QString treeKey(PanePosition slot)
{
    return PaneSettings::key(PaneSettings::showFolderTreeName, slot);
}

QString detailsKey(PanePosition slot)
{
    return PaneSettings::key(PaneSettings::showDetailsPanelName, slot);
}

QString lastPathKey(PanePosition slot)
{
    // The slot's text leads the key, so changing what toText() returns for a slot would cut it off
    // from the path already stored.
    return toText(slot) + QStringLiteral("PaneLastPath");
}

QString quotedName(const QString &name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

// The parameters are held by value because the coroutine may outlive the restorePane() call that
// started it. The QPointer reads null if the service was destroyed before this body runs.
QCoro::Task<> navigateRestoredPane(QPointer<LocalFileService> service, QString path)
{
    if (!service)
        co_return;
    // Pushed before the navigation is awaited, so the history entry does not depend on the folder
    // opening.
    service->pushHistory(HistoryEntry::folder(path));
    co_await service->navigate(path);
}

// The shared pointer held by the coroutine keeps the service alive until openPath() is done, even
// if the pane lets go of it meanwhile.
QCoro::Task<> openRestoredRemotePath(std::shared_ptr<RemoteFileService> service, QString path)
{
    co_await service->openPath(path);
}

QCoro::Task<> showStoreFailure(QString title, QString text, QPointer<QObject> window)
{
    // Named locals: GCC 12 destroys a braced list inside a co_await expression twice.
    const QStringList buttons{QStringLiteral("OK")};
    AlertRequest request{AlertRequest::Style::warning, title, text, buttons, -1};
    // A window destroyed before this point gives null here instead of a dangling pointer.
    co_await AlertPresenter::current().showAlert(std::move(request), window.data());
}

}

WorkspaceController::WorkspaceController(Host &host, ModelContext &context, UserDefaults &defaults,
                                         ToastCenter &toasts, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_context(context)
    , m_defaults(defaults)
    , m_toasts(toasts)
{
}

WorkspaceController::WorkspaceController(Host &host, ModelContext &context, QObject *parent)
    : WorkspaceController(host, context, UserDefaults::standard(), ToastCenter::shared(), parent)
{
}

// A failed read is logged and yields an empty list, so callers see it the same way as a store with
// no workspaces.
QList<Workspace *> WorkspaceController::workspacesInLookupOrder() const
{
    QList<Workspace *> workspaces;
    try {
        workspaces = m_context.fetch<Workspace>();
    } catch (const AppError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to read the saved workspaces"), error.userMessage());
    }
    std::stable_sort(workspaces.begin(), workspaces.end(), [](const Workspace *a, const Workspace *b) {
        // Equal creation times fall back to the id, which keeps the order independent of how the
        // fetch returns the objects.
        if (a->createdAt() != b->createdAt())
            return a->createdAt() < b->createdAt();
        return a->id() < b->id();
    });
    return workspaces;
}

Workspace *WorkspaceController::workspaceNamed(const QString &name) const
{
    // When several saved names count as the same, the lookup order makes the oldest workspace win,
    // and the same one on every call.
    for (Workspace *workspace : workspacesInLookupOrder()) {
        if (WorkspaceNames::sameName(workspace->name(), name))
            return workspace;
    }
    return nullptr;
}

QStringList WorkspaceController::savedNames(const Workspace *except) const
{
    QStringList names;
    for (const Workspace *workspace : workspacesInLookupOrder()) {
        // The exclusion goes by id and not by address; a null except leaves nothing out.
        if (!except || workspace->id() != except->id())
            names.append(workspace->name());
    }
    return names;
}

QString WorkspaceController::panePath(const BrowserPaneState &pane) const
{
    // A remote pane without a service gives an empty string. currentSnapshot() puts "Not
    // connected" there instead, a display text that would be stored as a path if it were used
    // here.
    if (pane.browseMode() == BrowseMode::remote) {
        const auto &service = pane.remoteFileService();
        return service ? service->currentPath() : QString();
    }
    return pane.localFileService().currentPath();
}

QString WorkspaceController::paneConnectionUUID(const BrowserPaneState &pane) const
{
    // Empty for a local pane, and also for a remote one without a backend. The second case is what
    // hasUnsavedRemotePane() recognizes when the workspace is loaded.
    if (pane.browseMode() != BrowseMode::remote || !pane.currentBackend())
        return {};
    return pane.currentBackend()->connectionId();
}

bool WorkspaceController::paneRecentsFlag(const BrowserPaneState &pane) const
{
    // The mode is tested first because the local service may still be showing Recents while the
    // pane browses a server; such a pane is stored with false.
    return pane.browseMode() == BrowseMode::local && pane.localFileService().isShowingRecents();
}

double WorkspaceController::currentSplitRatio() const
{
    return splitRatioSetting(m_defaults);
}

// Changes only the object in memory; the caller has to commit it through saveOrReport().
void WorkspaceController::applyCurrentState(Workspace &workspace) const
{
    workspace.setViewModeRaw(toText(viewModeSetting(m_defaults)));
    workspace.setSplitRatio(currentSplitRatio());
    workspace.setUpdatedAt(QDateTime::currentDateTimeUtc());
    // All three slots are captured whatever the view mode, so the hidden panes are saved too. If
    // the host has no pane for a slot, the workspace keeps its previous mode, path, connection and
    // Recents values, while the tree and details flags still come from the defaults.
    for (const SlotFields &fields : slotFields()) {
        if (const BrowserPaneState *pane = m_host.pane(fields.slot)) {
            (workspace.*fields.setMode)(toText(pane->browseMode()));
            (workspace.*fields.setPath)(panePath(*pane));
            (workspace.*fields.setConnection)(paneConnectionUUID(*pane));
            (workspace.*fields.setRecents)(paneRecentsFlag(*pane));
        }
        (workspace.*fields.setTree)(m_defaults.boolValue(treeKey(fields.slot), false));
        (workspace.*fields.setDetails)(m_defaults.boolValue(detailsKey(fields.slot), false));
    }
}

// Commits everything pending in the context, not just one workspace. On failure the changes are
// rolled back, the user is alerted and false is returned, so callers must not go on as if their
// edit had been kept.
bool WorkspaceController::saveOrReport(const QString &logMessage, const QString &alertTitle)
{
    QString description;
    QString shown;
    try {
        m_context.save();
        return true;
    } catch (const ModelStoreError &error) {
        // The full description goes to the log and the user message to the alert. Other exceptions
        // supply one text for both.
        description = error.fullDescription();
        shown = error.userMessage();
    } catch (const std::exception &error) {
        description = shown = userFacingText(error);
    }
    LOG_ERROR_CAUSE(logMessage, description);
    try {
        // Without the rollback the rejected edit would remain pending and be tried again with the
        // next, unrelated save. A rollback that throws is only logged, so the alert about the
        // original failure still appears.
        m_context.rollback();
    } catch (const std::exception &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to undo the unsaved workspace changes"), userFacingText(error));
    }
    // Detached, so the caller gets its false at once and does not wait for the user to close the
    // alert.
    startDetached(showStoreFailure(alertTitle, shown, QPointer<QObject>(m_host.alertWindow())),
                  QStringLiteral("Showing a workspace store failure"));
    return false;
}

Workspace *WorkspaceController::saveWorkspace(const QString &name)
{
    // A match is overwritten in place and keeps its own stored spelling of the name, while the log
    // and the alert use the name passed in.
    Workspace *workspace = workspaceNamed(name);
    if (workspace) {
        applyCurrentState(*workspace);
    } else {
        auto created = std::make_unique<Workspace>(name);
        // Filled in before the insert, so the context receives a complete object. Ownership moves
        // with the call, and the pointer it returns is the one to use from then on.
        applyCurrentState(*created);
        workspace = m_context.insert(std::move(created));
    }
    // Null is returned because the rollback has undone the insert or the overwrite, so there is no
    // saved workspace to hand out.
    if (!saveOrReport(QStringLiteral("Failed to save workspace ") + name, saveFailureTitle(name)))
        return nullptr;
    LOG_INFO(QStringLiteral("Saved workspace: ") + name + QStringLiteral(" (split ")
             + ratioText(workspace->splitRatio()) + QLatin1Char(')'));
    return workspace;
}

bool WorkspaceController::updateWorkspace(Workspace *workspace)
{
    // A null or already deleted workspace is refused quietly: nothing is saved and no alert
    // appears.
    if (!workspace || workspace->isDeleted())
        return false;
    const QString name = workspace->name();
    applyCurrentState(*workspace);
    if (!saveOrReport(QStringLiteral("Failed to update workspace ") + name, updateFailureTitle(name)))
        return false;
    LOG_INFO(QStringLiteral("Updated workspace: ") + name);
    m_toasts.show(QStringLiteral("Workspace ") + quotedName(name) + QStringLiteral(" saved"),
                  confirmationToastDuration);
    return true;
}

bool WorkspaceController::renameWorkspace(Workspace *workspace, const QString &newName)
{
    if (!workspace || workspace->isDeleted())
        return false;
    const QString oldName = workspace->name();
    // The comparison is exact, so a change of letter case alone still goes through the save. An
    // identical name counts as success, without a save or a toast.
    if (oldName == newName)
        return true;
    workspace->setName(newName);
    if (!saveOrReport(QStringLiteral("Failed to rename workspace ") + oldName, renameFailureTitle(oldName)))
        return false;
    LOG_INFO(QStringLiteral("Renamed workspace: ") + oldName + QStringLiteral(" \u2192 ") + newName);
    m_toasts.show(QStringLiteral("Workspace renamed to ") + quotedName(newName), confirmationToastDuration);
    return true;
}

bool WorkspaceController::deleteWorkspace(Workspace *workspace)
{
    if (!workspace || workspace->isDeleted())
        return false;
    // Copied before the removal, so the log and the alert title do not depend on the object
    // afterwards.
    const QString name = workspace->name();
    m_context.remove(workspace);
    if (!saveOrReport(QStringLiteral("Failed to delete workspace ") + name, deleteFailureTitle(name)))
        return false;
    LOG_INFO(QStringLiteral("Deleted workspace: ") + name);
    return true;
}

// Describes only the panes the current view mode shows, whereas applyCurrentState() captures all
// three slots. Nothing is written.
WorkspaceSnapshot WorkspaceController::currentSnapshot() const
{
    WorkspaceSnapshot snapshot;
    snapshot.viewMode = viewModeSetting(m_defaults);
    const auto addPane = [&](PanePosition slot, const QString &title) {
        const BrowserPaneState *pane = m_host.pane(slot);
        // A slot without a pane is left out, so a dual-pane snapshot can hold fewer than two
        // entries.
        if (!pane)
            return;
        WorkspaceSnapshot::Pane value;
        value.title = title;
        value.isRemote = pane->browseMode() == BrowseMode::remote;
        if (value.isRemote) {
            const auto &service = pane->remoteFileService();
            value.path = service ? service->currentPath() : QStringLiteral("Not connected");
        } else {
            value.path = pane->localFileService().currentPath();
            value.isRecents = pane->localFileService().isShowingRecents();
        }
        value.treeVisible = m_defaults.boolValue(treeKey(slot), false);
        // A remote pane reports its details panel as hidden even when the setting is on;
        // applyCurrentState() stores the setting itself.
        value.detailsVisible
            = !value.isRemote && m_defaults.boolValue(detailsKey(slot), false);
        snapshot.panes.append(value);
    };
    if (snapshot.viewMode == ViewMode::dualPane) {
        addPane(PanePosition::left, QStringLiteral("Left"));
        addPane(PanePosition::right, QStringLiteral("Right"));
    } else {
        addPane(PanePosition::single, QStringLiteral("Pane"));
    }
    return snapshot;
}

void WorkspaceController::loadWorkspace(const Workspace &workspace)
{
    // The tree and details settings of all slots are written before the first pane is touched, so
    // whatever restorePane() sets off already reads the saved values.
    for (const SlotFields &fields : slotFields()) {
        m_defaults.setValue(treeKey(fields.slot), (workspace.*fields.tree)());
        m_defaults.setValue(detailsKey(fields.slot), (workspace.*fields.details)());
    }
    // Panes hidden by the saved view mode are restored as well, so switching modes afterwards
    // finds them as they were saved. The callback gives restorePane() a way to store the last path
    // without knowing the slot's key.
    for (const SlotFields &fields : slotFields()) {
        const QString key = lastPathKey(fields.slot);
        restorePane(m_host.pane(fields.slot), (workspace.*fields.mode)(), (workspace.*fields.path)(),
                    (workspace.*fields.connection)(), (workspace.*fields.recents)(),
                    [this, key](const QString &path) { StoredPath::write(m_defaults, key, path); });
    }
    // Any text other than "singlePane", an empty one included, loads as dual pane.
    // hasUnsavedRemotePane() makes the same test, so both agree on which panes are visible.
    const ViewMode mode
        = workspace.viewModeRaw() == QLatin1String("singlePane") ? ViewMode::singlePane : ViewMode::dualPane;
    m_defaults.setValue(QString::fromLatin1(viewModeKey), toText(mode));
    // A ratio the store holds may be anything; the divider must never get NaN.
    const double ratio = sanitizedSplitRatio(workspace.splitRatio());
    m_defaults.setValue(QString::fromLatin1(splitRatioKey), ratio);
    LOG_INFO(QStringLiteral("Loaded workspace: ") + workspace.name() + QStringLiteral(" (split ") + ratioText(ratio)
             + QLatin1Char(')'));
    // Checked last and only as a hint: the panes are already restored, and one that lacks a server
    // may be showing the connection picker.
    if (hasUnsavedRemotePane(workspace))
        m_toasts.show(quotedName(workspace.name())
                          + QStringLiteral(" has no saved server \u2014 connect, then press Update on it"),
                      unsavedServerToastDuration);
}

// Mode "remote" ends in one of three ways: the path is opened on the live connection, the
// connection picker is shown, or a pending connection is left on the pane. Any other mode text is
// treated as local, where the path and the Recents flag decide together. storeLastPath is called
// before returning, and only for a local pane with a non-empty path.
void WorkspaceController::restorePane(BrowserPaneState *pane, const QString &mode, const QString &path,
                                      const QString &connectionId, bool recents,
                                      const std::function<void(const QString &)> &storeLastPath)
{
    if (!pane)
        return;
    const QString slot = toText(pane->slot());
    if (mode == QLatin1String("remote")) {
        // Must happen before the mode changes, while the local folder is still the one on show. A
        // pane that is already remote keeps the last local path it has.
        if (pane->browseMode() == BrowseMode::local)
            pane->setLastLocalPath(pane->localFileService().currentPath());
        pane->setBrowseMode(BrowseMode::remote);
        const auto &backend = pane->currentBackend();
        // An empty saved id accepts whichever server is connected. With server A connected, a
        // saved id of A or none reuses the connection, while a saved id of B does not.
        const bool alreadyConnected = backend && backend->isConnected()
            && (connectionId.isEmpty() || connectionId == backend->connectionId());
        const QString noneSaved = QStringLiteral("none saved");
        LOG_INFO(QStringLiteral("Workspace pane[") + slot + QStringLiteral("]: remote server=")
                 + (connectionId.isEmpty() ? noneSaved : connectionId) + QStringLiteral(" path=")
                 + (path.isEmpty() ? noneSaved : path) + QStringLiteral(" alreadyConnected=")
                 + (alreadyConnected ? QStringLiteral("true") : QStringLiteral("false")));
        // A connected backend without a file service falls through: to the picker when no id was
        // saved, otherwise to a pending connection.
        if (alreadyConnected && pane->remoteFileService()) {
            pane->setShowConnectionPicker(false);
            startDetached(openRestoredRemotePath(pane->remoteFileService(), path),
                          QStringLiteral("Opening the workspace folder ") + path,
                          {QStringLiteral("Couldn't Open Folder"), QPointer<QObject>(m_host.alertWindow())});
        } else if (connectionId.isEmpty()) {
            LOG_INFO(QStringLiteral("Workspace pane[") + slot
                     + QStringLiteral("]: no saved server, showing the connection picker"));
            pane->setShowConnectionPicker(true);
        } else {
            // Only records the server and the folder; no connection is opened here.
            pane->setPendingConnection(BrowserPaneState::PendingConnection{connectionId, path});
        }
        return;
    }

    if (pane->browseMode() == BrowseMode::remote)
        pane->setBrowseMode(BrowseMode::local);
    LocalFileService &service = pane->localFileService();
    // With neither a path nor Recents the pane stays in the folder it is showing. Returning here
    // also keeps an empty path from replacing the stored last path.
    if (path.isEmpty()) {
        if (recents) {
            service.pushHistory(HistoryEntry::recents());
            service.showRecents();
        }
        return;
    }
    if (storeLastPath)
        storeLastPath(path);
    if (recents) {
        service.pushHistory(HistoryEntry::recents());
        // Stopping the watch also drops a reload the watch had scheduled.
        service.stopDirectoryMonitor();
        // Set directly, with no navigation, because the pane is about to show Recents and not this
        // folder's contents.
        service.setCurrentPath(path);
        service.showRecents();
        return;
    }
    // The service is passed as a QPointer because the detached navigation does not keep it alive.
    startDetached(navigateRestoredPane(QPointer<LocalFileService>(&service), path),
                  QStringLiteral("Opening the workspace folder ") + path,
                  {QStringLiteral("Couldn't Open Folder"), QPointer<QObject>(m_host.alertWindow())});
}

// Looks only at the panes the saved view mode shows. A single-pane workspace whose left slot is
// remote without a server gives false, since that pane is not visible after loading.
bool WorkspaceController::hasUnsavedRemotePane(const Workspace &workspace)
{
    const auto unsaved = [](const QString &mode, const QString &connection) {
        return mode == QLatin1String("remote") && connection.isEmpty();
    };
    if (workspace.viewModeRaw() == QLatin1String("singlePane"))
        return unsaved(workspace.singleModeRaw(), workspace.singleConnectionUUID());
    return unsaved(workspace.leftModeRaw(), workspace.leftConnectionUUID())
        || unsaved(workspace.rightModeRaw(), workspace.rightConnectionUUID());
}

double WorkspaceController::sanitizedSplitRatio(double stored)
{
    // The leading :: picks the free function; without it the member would call itself without end.
    return ::sanitizedSplitRatio(stored);
}

QString WorkspaceController::ratioText(double ratio)
{
    // Gives the fewest digits that read back as the same double, so 0.3 is logged as 0.3 and not
    // as 0.29999999999999999.
    return QString::number(ratio, 'g', QLocale::FloatingPointShortest);
}

QString WorkspaceController::saveFailureTitle(const QString &name)
{
    return QStringLiteral("The workspace ") + quotedName(name) + QStringLiteral(" couldn't be saved.");
}

QString WorkspaceController::updateFailureTitle(const QString &name)
{
    return QStringLiteral("The workspace ") + quotedName(name) + QStringLiteral(" couldn't be updated.");
}

QString WorkspaceController::renameFailureTitle(const QString &name)
{
    return QStringLiteral("The workspace ") + quotedName(name) + QStringLiteral(" couldn't be renamed.");
}

QString WorkspaceController::deleteFailureTitle(const QString &name)
{
    return QStringLiteral("The workspace ") + quotedName(name) + QStringLiteral(" couldn't be deleted.");
}
