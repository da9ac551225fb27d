#pragma once

#include "platform/FolderNameIndex.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

class BreadcrumbBar;
class BrowserPaneState;
class FileBrowserPane;
class PathCompleter;

// The wiring of a pane's path bar: what the bar shows and which of its
// controls work, read from the pane's state on the next turn after a change,
// and the operations behind its path field (typed paths, their completion,
// folder search). Folder search and Recents are places of this computer and
// only offered locally; typed paths and completion remotely only where the
// backend resolves them.
class PanePathBar : public QObject
{
    Q_OBJECT
public:
    explicit PanePathBar(FileBrowserPane &pane);
    ~PanePathBar() override;

    BreadcrumbBar *bar() const { return m_bar; }

    // The bar's model and actions are replaced on the next turn, never while one of them is still running.
    void scheduleUpdate();
    void update();
    // Drops the completer's cached listings.
    void resetCompletions();

    // Opens the first of the readings of a typed path that is there, a
    // folder before a file (see TypedPathTarget::probeFirst).
    QCoro::Task<bool> navigateToTypedPath(QStringList readings);
    QCoro::Task<QStringList> typedPathReadings(QList<QStringList> levels);
    QCoro::Task<std::optional<QString>> completeTypedPath(QString text);
    QCoro::Task<QStringList> findFolders(QString query);
    // Where folder search looks; tests keep it inside their own folders.
    void setFolderSearchOptions(FolderNameIndex::Options options) { m_searchOptions = std::move(options); }

    static constexpr int folderSearchLimit = 10;

private:
    FileBrowserPane &m_pane;
    QPointer<BrowserPaneState> m_state;
    BreadcrumbBar *m_bar;
    PathCompleter *m_completer;
    bool m_updateScheduled = false;
    FolderNameIndex::Options m_searchOptions;
};
