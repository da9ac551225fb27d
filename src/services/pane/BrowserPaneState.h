#pragma once

#include "models/BrowseMode.h"
#include "models/PanePosition.h"
#include "models/RemoteDragData.h"
#include "services/pane/PaneCommands.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class FavoritesStore;
class FolderTreeService;
class LocalFileService;
class RemoteBackend;
class RemoteFileService;

// The state of one browser pane: which side it shows, the selections of
// both sides, the attached remote connection and the pane's running
// transfers. It holds data only: no timers, no tasks; what reacts to a
// change lives in the views that observe it. GUI thread only.
//
// Value fields notify only when the new value differs; the reference fields
// (remote file service, backend, folder tree, favourites) notify on every
// write, also when the same object is stored again.
//
// The pane commands (queries, Copy, Paste, New Folder, Delete, the copy of
// dropped files) are operations of this type, defined apart in
// PaneCommands.cpp; the views reach them through the pane's actions
// (PaneActions). Every command takes the window its alerts belong to (any
// QObject of it, or nullptr for application-modal alerts), returns at once
// with the task doing the work, reports its own failures, and never throws.
class BrowserPaneState : public QObject
{
    Q_OBJECT
public:
    // A request to connect the pane to a saved connection; an empty path
    // means the last path this pane used there.
    struct PendingConnection
    {
        QString connectionUUID;
        QString path;

        bool operator==(const PendingConnection &other) const = default;
    };

    // Takes ownership of the local file service, which lives as long as the state.
    BrowserPaneState(PanePosition slot, LocalFileService *localFileService, BrowseMode browseMode,
                     QObject *parent = nullptr);
    ~BrowserPaneState() override;

    PanePosition slot() const { return m_slot; }
    LocalFileService &localFileService() const { return *m_localFileService; }

    BrowseMode browseMode() const { return m_browseMode; }
    void setBrowseMode(BrowseMode mode);
    // The local folder shown when the pane last left local mode.
    const std::optional<QString> &lastLocalPath() const { return m_lastLocalPath; }
    void setLastLocalPath(const std::optional<QString> &path);
    // Ids (full paths) of the selected local items.
    const QSet<QString> &localSelection() const { return m_localSelection; }
    void setLocalSelection(const QSet<QString> &selection);
    const QSet<QString> &remoteSelection() const { return m_remoteSelection; }
    void setRemoteSelection(const QSet<QString> &selection);
    // Set and cleared together with currentBackend.
    const std::shared_ptr<RemoteFileService> &remoteFileService() const { return m_remoteFileService; }
    void setRemoteFileService(std::shared_ptr<RemoteFileService> service);
    const std::shared_ptr<RemoteBackend> &currentBackend() const { return m_currentBackend; }
    void setCurrentBackend(std::shared_ptr<RemoteBackend> backend);
    bool showConnectionPicker() const { return m_showConnectionPicker; }
    void setShowConnectionPicker(bool show);
    const std::optional<PendingConnection> &pendingConnection() const { return m_pendingConnection; }
    void setPendingConnection(const std::optional<PendingConnection> &connection);
    const std::shared_ptr<FolderTreeService> &folderTreeService() const { return m_folderTreeService; }
    void setFolderTreeService(std::shared_ptr<FolderTreeService> service);
    const std::shared_ptr<FavoritesStore> &favoritesStore() const { return m_favoritesStore; }
    void setFavoritesStore(std::shared_ptr<FavoritesStore> store);
    // Downloads remote items into a local folder, answering true once they
    // are there. Whoever can reach the items' connections installs it;
    // without it a local pane does not paste remote items.
    using RemoteItemsDownload = std::function<QCoro::Task<bool>(RemoteDragData, QString destination, bool dropped)>;
    const RemoteItemsDownload &remoteItemsDownload() const { return m_remoteItemsDownload; }
    void setRemoteItemsDownload(RemoteItemsDownload download) { m_remoteItemsDownload = std::move(download); }
    // Transfers started from this pane that are still running.
    int activeTransferCount() const { return m_activeTransferCount; }
    void setActiveTransferCount(int count);

    // Empties each selection that is not empty already.
    void clearSelections();

    // Queries of the commands' enabled states and titles: no side effects.
    bool hasConnectedRemote() const;
    bool canPaste() const;
    // Why the clipboard can't be pasted here although the user may try (the
    // key of a disabled Paste): remote items in a remote pane.
    std::optional<QString> pasteRefusal() const;
    bool canCreateFolder() const;
    bool hasSelection() const;
    int selectionCount() const;
    std::optional<QString> singleSelectedName() const;
    std::optional<QString> currentFolderDisplayName() const;
    QStringList clipboardFileNames() const;

    // The commands.
    void copySelection();
    QCoro::Task<> paste(QObject *window);
    // Copies dropped local files into a local folder (the one shown or a
    // folder row), asking before anything is replaced, as a paste does.
    QCoro::Task<> dropLocalFiles(QList<QUrl> urls, QString destination, QObject *window);
    // Uploads dropped local files into the remote folder shown, asking before
    // anything is replaced; URLs that are not local files are left out.
    QCoro::Task<> uploadDroppedFiles(QList<QUrl> urls, QObject *window);
    // Downloads remote items dropped on the local side into the folder shown;
    // dropped on the remote side they are refused with a message.
    QCoro::Task<> dropRemoteItems(RemoteDragData items, QObject *window);
    // Asks for a name and creates a folder in folder: the one the pane shows
    // when none is given, else a folder of its sidebar (on the pane's side).
    // failure: the alert a failure is shown in, in the words of whoever asked.
    QCoro::Task<> newFolder(QObject *window, std::optional<QString> folder = std::nullopt,
                            PaneCommands::FailureAlert failure = PaneCommands::operationFailed());
    // texts: what the delete says, in the words of whoever asked.
    QCoro::Task<> deleteSelection(QObject *window, PaneCommands::DeleteTexts texts = PaneCommands::paneDeleteTexts());

Q_SIGNALS:
    void browseModeChanged();
    void lastLocalPathChanged();
    void localSelectionChanged();
    void remoteSelectionChanged();
    void remoteFileServiceChanged();
    void currentBackendChanged();
    void showConnectionPickerChanged();
    void pendingConnectionChanged();
    void folderTreeServiceChanged();
    void favoritesStoreChanged();
    void activeTransferCountChanged();

private:
    const PanePosition m_slot;
    LocalFileService *const m_localFileService;
    BrowseMode m_browseMode;
    std::optional<QString> m_lastLocalPath;
    QSet<QString> m_localSelection;
    QSet<QString> m_remoteSelection;
    std::shared_ptr<RemoteFileService> m_remoteFileService;
    std::shared_ptr<RemoteBackend> m_currentBackend;
    bool m_showConnectionPicker = true;
    std::optional<PendingConnection> m_pendingConnection;
    std::shared_ptr<FolderTreeService> m_folderTreeService;
    std::shared_ptr<FavoritesStore> m_favoritesStore;
    int m_activeTransferCount = 0;
    RemoteItemsDownload m_remoteItemsDownload;
};
