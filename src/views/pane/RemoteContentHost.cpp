/*
 * Keeps one remote page on show in a stack and swaps it as the pane state changes. Control runs
 * through update(), which compares the state's service with the one the browser was built over,
 * drops a browser that no longer matches, then builds or reuses a page. Pages are made lazily and
 * held in guarded pointers, where null means "build it when next needed". Nothing is shown until
 * update() first runs, directly or through setSources().
 */
#include "views/pane/RemoteContentHost.h"

#include "models/BrowseMode.h"
#include "models/ModelContext.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteFileService.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/RemoteFileBrowserView.h"

#include <QLabel>

RemoteContentHost::RemoteContentHost(BrowserPaneState *state, PaneActions *actions, ZoomLevel *zoom,
                                     Callbacks callbacks, QWidget *parent)
    : QStackedWidget(parent)
    , m_state(state)
    , m_actions(actions)
    , m_zoom(zoom)
    , m_callbacks(std::move(callbacks))
{
}

// A replaced page leaves the stack and hides at once: its deletion may wait for an event loop that has not started.
template<typename Page>
void RemoteContentHost::discard(QPointer<Page> &page)
{
    // A page never built, or already destroyed, reads as null, so callers needn't check first.
    if (!page)
        return;
    removeWidget(page);
    page->hide();
    page->deleteLater();
    // The guarded pointer would clear itself only at the real deletion; until then the show
    // functions would reuse the dying page.
    page = nullptr;
}

void RemoteContentHost::setSources(ModelContext *context, RemoteConnectionCoordinator *connections)
{
    if (m_context == context && m_connections == connections)
        return;
    m_context = context;
    m_connections = connections;
    discard(m_picker);
    update();
}

void RemoteContentHost::setOpenFolderOnSingleClick(bool on)
{
    // Kept here as well, since a browser built later takes its setting from this member.
    m_openFolderOnSingleClick = on;
    if (m_browser)
        m_browser->setOpenFolderOnSingleClick(on);
}

void RemoteContentHost::update()
{
    if (!m_state)
        return;
    const std::shared_ptr<RemoteFileService> service = m_state->remoteFileService();
    // Keys in the page being left go to the page shown: the browser a picker
    // row connected, the picker's first row after a disconnect.
    const QWidget *focused = window()->focusWidget();
    // Read before any discard, because hiding a page moves the focus off it.
    const bool keysHere = focused && isAncestorOf(focused);
    const QWidget *before = currentWidget();
    if (m_browser && m_browser->fileService() != service)
        discard(m_browser);
    // With a service attached and the picker asked for, the browser stays in the stack behind it,
    // so going back finds the same one. With no service and a mode other than remote, neither
    // branch runs.
    if (service && !m_state->showConnectionPicker())
        showBrowser();
    else if (m_state->browseMode() == BrowseMode::remote)
        showPicker();
    if (keysHere && currentWidget() != before)
        takeFocus();
}

void RemoteContentHost::takeFocus()
{
    // An empty stack has no current page, and the call then does nothing.
    if (m_browser && currentWidget() == m_browser)
        m_browser->takeFocus();
    else if (m_picker && currentWidget() == m_picker)
        m_picker->takeFocus();
    else if (QWidget *page = currentWidget())
        page->setFocus(Qt::OtherFocusReason);
}

void RemoteContentHost::showBrowser()
{
    // Relies on update() having checked that the state and its service exist.
    if (!m_browser) {
        const std::shared_ptr<RemoteFileService> service = m_state->remoteFileService();
        RemoteFileBrowserView::Callbacks callbacks;
        callbacks.onDropLocalFiles = m_callbacks.onDropLocalFiles;
        callbacks.onActivate = m_callbacks.onActivate;
        callbacks.onRenameFolder = m_callbacks.onRenameFolder;
        callbacks.onFoldersChanged = m_callbacks.onFoldersChanged;
        m_browser = new RemoteFileBrowserView(service, m_state, m_zoom, callbacks);
        // The table's menus and keys run the pane's own commands.
        m_browser->setPaneActions(m_actions);
        m_browser->setOpenFolderOnSingleClick(m_openFolderOnSingleClick);
        addWidget(m_browser);
        connect(service.get(), &RemoteFileService::historyChanged, this, &RemoteContentHost::historyChanged);
        connect(service.get(), &RemoteFileService::currentPathChanged, this, &RemoteContentHost::folderChanged);
        const RemoteBackend *backend = service->backend().get();
        connect(backend, &RemoteBackend::isConnectedChanged, this, &RemoteContentHost::connectionChanged);
    }
    setCurrentWidget(m_browser);
}

void RemoteContentHost::showPicker()
{
    // The picker is built when first needed, over the window's store and connections.
    if (!m_picker && m_context) {
        // The notice shown while there was no context gives way to the real picker.
        discard(m_noPicker);
        m_picker = new RemoteContentView(*m_context, m_connections, m_callbacks.openConnection);
        addWidget(m_picker);
    }
    if (m_picker) {
        setCurrentWidget(m_picker);
        return;
    }
    if (!m_noPicker) {
        auto *label = new QLabel(QStringLiteral("Saved connections aren't available in this window."));
        label->setAlignment(Qt::AlignCenter);
        m_noPicker = label;
        addWidget(label);
    }
    setCurrentWidget(m_noPicker);
}
