/*
 * Implements the setters of the pane's observable state, which pass their value to one of two
 * helpers that store it and emit the matching signal. The helpers differ in whether an equal value
 * is silent. The signals carry no value, so observers read the new one back through the getters.
 */
#include "services/pane/BrowserPaneState.h"

#include "services/local/LocalFileService.h"

namespace {

// Stores a value field and notifies only when it changed.
template <typename T, typename Signal>
void assign(BrowserPaneState *state, T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    // The field is written before the signal, because slots read it through the getter. The early
    // return above also stops two setters that answer each other's signals with the same value.
    field = value;
    Q_EMIT(state->*changed)();
}

// Stores a reference field and always notifies: observers re-read the object.
template <typename T, typename Signal>
void assignReference(BrowserPaneState *state, T &field, T value, Signal changed)
{
    // Assigning releases the pane's hold on the old object, so if that was the last one the object
    // is destroyed before observers are told.
    field = std::move(value);
    Q_EMIT(state->*changed)();
}

}

BrowserPaneState::BrowserPaneState(PanePosition slot, LocalFileService *localFileService, BrowseMode browseMode,
                                   QObject *parent)
    : QObject(parent)
    , m_slot(slot)
    , m_localFileService(localFileService)
    , m_browseMode(browseMode)
{
    Q_ASSERT(localFileService);
    // As a QObject child, the service is deleted by the QObject base destructor, after this
    // class's own members are gone. A null pointer is not accepted, since it is used right here.
    m_localFileService->setParent(this);
}

BrowserPaneState::~BrowserPaneState() = default;

void BrowserPaneState::setBrowseMode(BrowseMode mode)
{
    assign(this, m_browseMode, mode, &BrowserPaneState::browseModeChanged);
}

void BrowserPaneState::setLastLocalPath(const std::optional<QString> &path)
{
    assign(this, m_lastLocalPath, path, &BrowserPaneState::lastLocalPathChanged);
}

void BrowserPaneState::setLocalSelection(const QSet<QString> &selection)
{
    assign(this, m_localSelection, selection, &BrowserPaneState::localSelectionChanged);
}

void BrowserPaneState::setRemoteSelection(const QSet<QString> &selection)
{
    assign(this, m_remoteSelection, selection, &BrowserPaneState::remoteSelectionChanged);
}

void BrowserPaneState::setRemoteFileService(std::shared_ptr<RemoteFileService> service)
{
    // The service and the backend are announced separately, so a slot on the first signal can
    // still see the old value of the other.
    assignReference(this, m_remoteFileService, std::move(service), &BrowserPaneState::remoteFileServiceChanged);
}

void BrowserPaneState::setCurrentBackend(std::shared_ptr<RemoteBackend> backend)
{
    assignReference(this, m_currentBackend, std::move(backend), &BrowserPaneState::currentBackendChanged);
}

void BrowserPaneState::setShowConnectionPicker(bool show)
{
    assign(this, m_showConnectionPicker, show, &BrowserPaneState::showConnectionPickerChanged);
}

void BrowserPaneState::setPendingConnection(const std::optional<PendingConnection> &connection)
{
    // Asking again for the same connection and path is silent until the pending request has been
    // cleared or changed.
    assign(this, m_pendingConnection, connection, &BrowserPaneState::pendingConnectionChanged);
}

void BrowserPaneState::setFolderTreeService(std::shared_ptr<FolderTreeService> service)
{
    assignReference(this, m_folderTreeService, std::move(service), &BrowserPaneState::folderTreeServiceChanged);
}

void BrowserPaneState::setFavoritesStore(std::shared_ptr<FavoritesStore> store)
{
    assignReference(this, m_favoritesStore, std::move(store), &BrowserPaneState::favoritesStoreChanged);
}

void BrowserPaneState::setActiveTransferCount(int count)
{
    assign(this, m_activeTransferCount, count, &BrowserPaneState::activeTransferCountChanged);
}

void BrowserPaneState::clearSelections()
{
    // The local signal goes out before the remote selection is emptied, so its slots may still see
    // remote items selected.
    setLocalSelection({});
    setRemoteSelection({});
}
