#pragma once

#include "platform/FolderNameIndex.h"
#include "services/pane/PathCompleter.h"
#include "services/pane/TypedPathReadings.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class BreadcrumbBar;
class BrowserPaneState;
class FileBrowserPane;
class RemoteCancellation;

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

    // Opens the first reading of a typed path, given level by level
    // (NativePath::readingsByLevel), that is there: on a remote pane the
    // first folder, on a local one a folder before a file another reading
    // names (that one is opened in its folder, selected, where no reading is a folder).
    QCoro::Task<bool> navigateToTypedPath(QList<QStringList> levels);
    // Hands attempt each whole reading of the levels as the folders on the
    // way, listed where the pane shows them, say it may be there.
    QCoro::Task<bool> tryTypedReadings(QList<QStringList> levels, TypedPathReadings::Attempt attempt);
    // The same for the field's completion, the folders on the way listed
    // through the completer (cached, and stopped with stop).
    QCoro::Task<bool> tryCompletionReadings(QList<QStringList> levels, TypedPathReadings::Attempt attempt,
                                            std::shared_ptr<RemoteCancellation> stop);
    QCoro::Task<std::optional<QString>> completeTypedPath(QString text, std::shared_ptr<RemoteCancellation> stop = {});
    QCoro::Task<QStringList> findFolders(QString query);
    // Where folder search looks; tests keep it inside their own folders.
    void setFolderSearchOptions(FolderNameIndex::Options options) { m_searchOptions = std::move(options); }

    static constexpr int folderSearchLimit = 10;

private:
    // navigateToTypedPath, but silent on a text none of whose readings opened.
    QCoro::Task<bool> openTypedReadings(QList<QStringList> levels);
    // Opens one reading of a typed path on the remote pane's server: false
    // when it isn't there, and also when it failed otherwise, the first
    // such failure kept in failure.
    static QCoro::Task<bool> openRemoteReading(QPointer<PanePathBar> self, QString text,
                                               std::shared_ptr<std::exception_ptr> failure);
    // The completer's scope for the side the pane shows, and how it lists a folder there.
    struct CompletionSide
    {
        QString scope;
        PathCompleter::ListChildren lister;
    };
    std::optional<CompletionSide> completionSide() const;

    FileBrowserPane &m_pane;
    QPointer<BrowserPaneState> m_state;
    BreadcrumbBar *m_bar;
    PathCompleter *m_completer;
    bool m_updateScheduled = false;
    FolderNameIndex::Options m_searchOptions;
};
