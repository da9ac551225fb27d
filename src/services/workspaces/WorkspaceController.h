#pragma once

#include "models/PanePosition.h"
#include "services/workspaces/WorkspaceSnapshot.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class BrowserPaneState;
class ModelContext;
class ToastCenter;
class UserDefaults;
class Workspace;

// The workspaces of one main window: captures the live window into a saved
// Workspace, saves it by name, updates, renames and deletes saved ones, and
// restores one onto the live panes. It touches the window only through its
// Host, the settings the window reads live ("viewMode", "splitRatio", the
// per-pane tree, details and last-path keys) and the toast centre. Main
// thread only; no operation throws.
//
// A store failure is logged, shown in an alert on the host's window and
// rolled back, so the records in memory stay what the disk holds; the
// operation then reports no success (no "saved" line or toast).
class WorkspaceController : public QObject
{
    Q_OBJECT
public:
    // What the window gives the controller.
    class Host
    {
    public:
        virtual ~Host() = default;
        // The pane state of a slot, or nullptr while the window has not made
        // it; a missing pane is left out of captures and restores.
        virtual BrowserPaneState *pane(PanePosition slot) const = 0;
        // The window store failures are shown on (nullptr: application-modal).
        virtual QObject *alertWindow() const = 0;
    };

    static constexpr auto splitRatioKey = "splitRatio";
    static constexpr double defaultSplitRatio = 0.5;
    static constexpr std::chrono::milliseconds confirmationToastDuration{1500};
    static constexpr std::chrono::milliseconds unsavedServerToastDuration{4000};

    WorkspaceController(Host &host, ModelContext &context, UserDefaults &defaults, ToastCenter &toasts,
                        QObject *parent = nullptr);
    // With the standard user defaults and the shared toast centre.
    WorkspaceController(Host &host, ModelContext &context, QObject *parent = nullptr);

    ModelContext &modelContext() const { return m_context; }

    // Every saved workspace in the order name look-ups walk: oldest created
    // first, equal times by id. With two names that differ only in letter
    // case, a save by either name therefore updates the older one.
    QList<Workspace *> workspacesInLookupOrder() const;
    // The first workspace of that order whose name matches, letter case aside.
    Workspace *workspaceNamed(const QString &name) const;
    // The names handed to the sheets: of every saved workspace but `except`.
    QStringList savedNames(const Workspace *except = nullptr) const;

    // Writes the live window into the record (layout, split, updatedAt, and
    // per slot mode, path, connection, Recents, tree and details), without saving.
    void applyCurrentState(Workspace &workspace) const;
    // Captures into the workspace of that name (letter case aside), or into a
    // new one, and saves. The saved record, or nullptr when the store failed.
    Workspace *saveWorkspace(const QString &name);
    // Captures into the record and saves; toast "Workspace “name” saved".
    bool updateWorkspace(Workspace *workspace);
    // Renames and saves; the same name (exactly) does nothing at all.
    bool renameWorkspace(Workspace *workspace, const QString &newName);
    bool deleteWorkspace(Workspace *workspace);

    // The live window as the save sheet previews it.
    WorkspaceSnapshot currentSnapshot() const;

    // Restores the record onto the live window: the six tree and details
    // settings, the single, left and right panes (hidden ones too), the view
    // mode and the split ratio. Folders are listed by tasks that finish later.
    void loadWorkspace(const Workspace &workspace);
    // One pane: only the mode text "remote" (exactly) restores a remote pane.
    // storeLastPath receives a local path before the pane goes there.
    void restorePane(BrowserPaneState *pane, const QString &mode, const QString &path, const QString &connectionId,
                     bool recents, const std::function<void(const QString &)> &storeLastPath);
    // Whether a pane the record shows is remote without a saved connection.
    static bool hasUnsavedRemotePane(const Workspace &workspace);

    // The split ratio a stored value stands for: the value itself within
    // 0…1, the default for anything else (not a number, infinite, out of range).
    static double sanitizedSplitRatio(double stored);
    // The shortest decimal text that reads back as the same number ("0.5").
    static QString ratioText(double ratio);

    // The texts of the alert shown when the store fails.
    static QString saveFailureTitle(const QString &name);
    static QString updateFailureTitle(const QString &name);
    static QString renameFailureTitle(const QString &name);
    static QString deleteFailureTitle(const QString &name);

private:
    QString panePath(const BrowserPaneState &pane) const;
    QString paneConnectionUUID(const BrowserPaneState &pane) const;
    bool paneRecentsFlag(const BrowserPaneState &pane) const;
    double currentSplitRatio() const;
    // Saves; on failure logs "logMessage: error", rolls back and shows the alert.
    bool saveOrReport(const QString &logMessage, const QString &alertTitle);

    Host &m_host;
    ModelContext &m_context;
    UserDefaults &m_defaults;
    ToastCenter &m_toasts;
};
