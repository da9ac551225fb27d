/*
 * Shows one remote folder as a lost-connection, loading, error or table screen, and opens what the
 * user picks there. Signals from the file service and its backend lead to refresh, which chooses
 * the screen and then calls updateTable; that hands the table a complete new set of parameters.
 * The table holds no state that counts: sort order lives in this view, selection in the pane
 * state, and both come back through callbacks. Work on the server runs as detached coroutines,
 * whose results arrive through the same signals.
 */
#include "views/remote/RemoteFileBrowserView.h"

#include "platform/DesktopLaunch.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "services/remote/RemoteImageSource.h"
#include "views/pane/PaneActions.h"
#include "views/pane/RemoteNoticeBar.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/remote/RemoteFolderSizeManager.h"
#include "views/remote/RemoteListOrder.h"
#include "views/remote/RemoteStatusView.h"
#include "views/remote/RemoteTableCommands.h"
#include "views/viewer/ImageViewerLauncher.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ZoomLevel.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QLabel>
#include <QMimeDatabase>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// The types that run something when the desktop opens them.
const QStringList runnableTypes = {
    QStringLiteral("application/x-executable"),   QStringLiteral("application/x-sharedlib"),
    QStringLiteral("application/x-pie-executable"), QStringLiteral("application/x-desktop"),
    QStringLiteral("application/x-shellscript"),  QStringLiteral("application/x-ms-dos-executable"),
    QStringLiteral("application/vnd.appimage"),   QStringLiteral("application/x-msdownload"),
};

// Builds the question asked before a program is opened. The order of the buttons matters: openFile
// goes on only for answer 0, which is Open here.
AlertRequest runQuestion(const QString &name)
{
    AlertRequest request;
    request.style = AlertRequest::Style::warning;
    request.messageText = QStringLiteral("Open \u201C") + name + QStringLiteral("\u201D?");
    request.informativeText = QStringLiteral("\u201C") + name
        + QStringLiteral("\u201D is a program or a launcher. Opening it runs it on this computer with your "
                         "permissions. Open it only if you trust where it came from.");
    request.buttons = {QStringLiteral("Open"), QStringLiteral("Cancel")};
    request.destructiveButton = 0;
    return request;
}

// Equal stretches above and below keep the spinner and its text in the middle at any height.
QWidget *makeLoadingScreen(QWidget *parent)
{
    auto *screen = new QWidget(parent);
    auto *layout = new QVBoxLayout(screen);
    layout->addStretch(1);
    layout->addWidget(new SpinnerView(20, screen), 0, Qt::AlignHCenter);
    auto *label = new SecondaryLabel(QStringLiteral("Loading..."), screen);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return screen;
}

// The content-unavailable message over an empty folder; it lets every click
// and drop through to the table beneath.
QWidget *makeEmptyState(QWidget *parent)
{
    auto *overlay = new QWidget(parent);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(overlay);
    // As the local list's: the description wraps only where the list is narrow.
    layout->setAlignment(Qt::AlignVCenter);
    auto *icon = new QLabel(overlay);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(SymbolIcons::icon(QStringLiteral("folder"), SymbolIcons::Ink::secondary).pixmap(48));
    auto *title = new QLabel(QStringLiteral("Empty Directory"), overlay);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    auto *description = new SecondaryLabel(QStringLiteral("This directory contains no files"), overlay);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(description);
    return overlay;
}

} // namespace

RemoteFileBrowserView::RemoteFileBrowserView(std::shared_ptr<RemoteFileService> fileService, BrowserPaneState *state,
                                             ZoomLevel *zoom, Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_fileService(std::move(fileService))
    , m_state(state)
    , m_zoom(zoom)
    , m_callbacks(std::move(callbacks))
    , m_imageViewerOpener(openImageViewer)
    , m_sizeManager(new RemoteFolderSizeManager(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);

    m_lostScreen = new RemoteStatusView(m_stack);
    m_lostScreen->setObjectName(QStringLiteral("connectionLost"));
    m_lostScreen->action = [this] {
        startDetached(m_fileService->reconnect(), QStringLiteral("Reconnect failed"), {QString(), window()});
    };
    m_loadingScreen = makeLoadingScreen(m_stack);
    m_errorScreen = new RemoteStatusView(m_stack);
    m_errorScreen->setObjectName(QStringLiteral("folderError"));
    m_errorScreen->action = [this] {
        startDetached(m_fileService->refresh(), QStringLiteral("Listing the folder failed"), {QString(), window()});
    };
    m_tableHost = new QWidget(m_stack);
    auto *tableLayout = new QVBoxLayout(m_tableHost);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    // Given a pane state, the view makes its own actions with itself as parent; setPaneActions may
    // later put the host's in their place. Without a state there are none until the host sets
    // them.
    if (m_state) {
        m_actions = new PaneActions(m_state, this, this);
        followActions();
    }
    // The table starts with empty parameters and gets real ones from the refresh at the end of
    // this constructor.
    m_table = new RemoteFileTableView(m_fileService, {}, m_tableHost);
    tableLayout->addWidget(m_table);
    // Made after the table and kept out of the layout: it has to lie over the table, so its
    // geometry is set by hand.
    m_emptyState = makeEmptyState(m_tableHost);
    // The overlay is in no layout, so the host's resize events are watched to keep it at full
    // size.
    m_tableHost->installEventFilter(this);
    for (QWidget *page : {static_cast<QWidget *>(m_lostScreen), m_loadingScreen,
                          static_cast<QWidget *>(m_errorScreen), m_tableHost})
        m_stack->addWidget(page);

    // The loop needs all the listed signals to have the same type, so a signal with other
    // parameters has to be connected separately.
    RemoteFileService *service = m_fileService.get();
    for (auto signal : {&RemoteFileService::itemsChanged, &RemoteFileService::isLoadingChanged,
                        &RemoteFileService::errorChanged, &RemoteFileService::isReconnectingChanged,
                        &RemoteFileService::reconnectErrorChanged, &RemoteFileService::busyPathsChanged})
        connect(service, signal, this, &RemoteFileBrowserView::refresh);
    RemoteBackend *backend = m_fileService->backend().get();
    connect(backend, &RemoteBackend::isConnectedChanged, this, &RemoteFileBrowserView::refresh);
    connect(backend, &RemoteBackend::noticeChanged, this, &RemoteFileBrowserView::refreshNotice);
    // A new path needs a new watch as well as a redraw, so it is not in the list above.
    connect(service, &RemoteFileService::currentPathChanged, this, [this] {
        watchCurrentFolder();
        refresh();
    });
    connect(m_sizeManager, &RemoteFolderSizeManager::revisionChanged, this, [this] {
        // A new size moves its folder when the list is in size order.
        if (m_sortOrder.field == FileSortField::size || m_sortOrder.field == FileSortField::onDisk)
            updateTable();
        else
            refresh();
    });
    if (m_state)
        connect(m_state, &BrowserPaneState::remoteSelectionChanged, this, &RemoteFileBrowserView::updateTable);
    if (m_zoom)
        connect(m_zoom, &ZoomLevel::changed, this, &RemoteFileBrowserView::updateTable);

    // Every connection is in place before the first listing starts, so its signals are not missed.
    // This call chooses a screen at once instead of waiting for the first signal.
    refresh();
    startDetached(m_fileService->loadInitialDirectory(), QStringLiteral("The first listing failed"),
                  {QString(), window()});
    watchCurrentFolder();
}

RemoteFileBrowserView::~RemoteFileBrowserView() = default;

// The flag reaches the table through the parameters, so changing the field without updateTable
// would have no effect until the next refresh.
void RemoteFileBrowserView::setOpenFolderOnSingleClick(bool on)
{
    m_openFolderOnSingleClick = on;
    updateTable();
}

// Drops the sizes of the folders in the current listing; the manager's revisionChanged signal is
// what brings the view up to date.
void RemoteFileBrowserView::resetFolderSizes()
{
    m_sizeManager->invalidate(m_fileService->items());
}

void RemoteFileBrowserView::setPaneActions(PaneActions *actions)
{
    if (m_actions == actions)
        return;
    if (m_actions) {
        // Removes the connection made by followActions; otherwise the old actions would go on
        // reporting folder changes here.
        m_actions->disconnect(this);
        // Actions are deleted only if this view is their parent; the host's are merely let go.
        // Deletion is deferred, so the object outlives a call made from one of its own signals.
        if (m_actions->parent() == this)
            m_actions->deleteLater();
    }
    m_actions = actions;
    followActions();
    updateTable();
}

// Connects to whichever actions are current, so it must be called again after m_actions changes.
// The mode is checked because the actions belong to the pane, which may be showing something other
// than a remote folder when a command finishes.
void RemoteFileBrowserView::followActions()
{
    if (!m_actions)
        return;
    // New Folder and Delete change the folders inside the one shown.
    connect(m_actions, &PaneActions::finished, this, [this](PaneActions::Command command) {
        if ((command == PaneActions::Command::newFolder || command == PaneActions::Command::moveToTrash)
            && m_state && m_state->browseMode() == BrowseMode::remote && m_callbacks.onFoldersChanged)
            m_callbacks.onFoldersChanged(m_fileService->currentPath());
    });
}

void RemoteFileBrowserView::setImageViewerOpener(std::function<void(const ImageViewerRequest &)> opener)
{
    m_imageViewerOpener = std::move(opener);
}

// Gives the keys to the table itself rather than to its host widget, or else to the screen shown
// in its place.
void RemoteFileBrowserView::takeFocus()
{
    if (m_stack->currentWidget() == m_tableHost)
        m_table->setFocus(Qt::OtherFocusReason);
    else
        m_stack->currentWidget()->setFocus(Qt::OtherFocusReason);
}

// The order of the tests is the order of precedence. If a folder failed and is being tried again,
// loading is tested before the error, so the spinner shows even while the old error is still set.
RemoteFileBrowserView::Screen RemoteFileBrowserView::screen() const
{
    // A lost connection wins over whatever else the service is doing.
    if (!m_fileService->backend()->isConnected())
        return Screen::connectionLost;
    if (m_fileService->isLoading())
        return Screen::loading;
    if (m_fileService->error())
        return Screen::folderError;
    return Screen::table;
}

void RemoteFileBrowserView::refresh()
{
    const std::shared_ptr<RemoteBackend> &backend = m_fileService->backend();
    // Keys given to the browser before its listing came (a connect from the
    // picker) or held by a screen in the table's place go on to what is shown next.
    const QWidget *focused = window()->focusWidget();
    // Read before the switch below, since Qt moves the focus away from a page that gets hidden.
    // Focus elsewhere in the window, as in another pane, makes this false and is left alone.
    const bool keysHere = focused && (focused == this || m_stack->isAncestorOf(focused));
    QWidget *before = m_stack->currentWidget();
    switch (screen()) {
    case Screen::connectionLost:
        // The error of a failed reconnect, if there is one, takes the place of the general
        // explanation. The last value tells the screen that an attempt is running.
        m_lostScreen->setContent({QStringLiteral("bolt.horizontal.circle"), QStringLiteral("Connection Lost"),
                                  m_fileService->reconnectError().value_or(
                                      QStringLiteral("The connection to \u201C") + backend->displayName()
                                      + QStringLiteral("\u201D was closed. Reconnect to pick up where you left off.")),
                                  QStringLiteral("arrow.clockwise"), QStringLiteral("Reconnect"),
                                  QStringLiteral("Reconnecting\u2026"), m_fileService->isReconnecting()});
        m_stack->setCurrentWidget(m_lostScreen);
        break;
    case Screen::loading:
        m_stack->setCurrentWidget(m_loadingScreen);
        break;
    case Screen::folderError:
        m_errorScreen->setContent({QStringLiteral("exclamationmark.triangle"),
                                   QStringLiteral("Couldn\u2019t Open This Folder"), m_fileService->error().value_or(QString()),
                                   QStringLiteral("arrow.clockwise"), QStringLiteral("Try Again"), QString(), false});
        m_stack->setCurrentWidget(m_errorScreen);
        break;
    case Screen::table:
        m_stack->setCurrentWidget(m_tableHost);
        break;
    }
    // The focus moves only when the screen has changed or the browser itself held it. Refreshes
    // come often, and moving it each time would take the keys from a control in use on the same
    // screen.
    if (keysHere && (m_stack->currentWidget() != before || focused == this))
        takeFocus();
    refreshNotice();
    updateTable();
}

// Brings the bar in line with the backend: created at the first notice, kept while one is offered,
// and deleted when it ends.
void RemoteFileBrowserView::refreshNotice()
{
    const std::optional<RemoteNotice> notice = m_fileService->backend()->notice();
    if (!notice) {
        // The member is cleared before the bar is destroyed, so it never points at a deleted
        // widget. With no bar this deletes null, which does nothing.
        delete std::exchange(m_noticeBar, nullptr);
        return;
    }
    if (m_noticeBar) {
        if (m_noticeBar->notice().message != notice->message || m_noticeBar->notice().actionTitle != notice->actionTitle)
            m_noticeBar->setNotice(*notice);
        return;
    }
    m_noticeBar = new RemoteNoticeBar(*notice, this);
    // Index 0 puts the bar above the stack, so it stays visible on every screen. The cast relies
    // on the constructor having installed a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_noticeBar);
}

// The table reports a header click here through onSortChange and gets the new order of items back
// by updateTable. An unchanged order stops at the comparison.
void RemoteFileBrowserView::setSortOrder(const FileSortOrder &order)
{
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    updateTable();
}

// Returns the listing in display order. Folders have no size of their own in the listing, so two
// functions look them up: one asks the size manager, the other the shared store. Both give -1 for
// an unknown size, which keeps it apart from a measured size of 0.
QList<RemoteFileItem> RemoteFileBrowserView::sortedItems() const
{
    const QString connectionId = m_fileService->backend()->connectionId();
    // The lookup functions capture this guarded pointer and a copy of the id, not the view.
    const QPointer<RemoteFolderSizeManager> manager = m_sizeManager;
    const auto folderSize = [manager, connectionId](const RemoteFileItem &item) -> qint64 {
        return manager ? manager->size(item, connectionId).value_or(-1) : -1;
    };
    const auto folderOnDisk = [connectionId](const RemoteFileItem &item) -> qint64 {
        const std::optional<CachedRemoteFolderSize> stored = RemoteFolderSizeStore::shared().entry(connectionId, item.path);
        // Two things can be absent: the whole entry, or just its on-disk figure. Either gives -1.
        return stored && stored->onDisk ? *stored->onDisk : -1;
    };
    return RemoteListOrder::sorted(m_fileService->items(), m_sortOrder, folderSize, folderOnDisk);
}

// Rebuilds every parameter from its source, so callers change a field and call this without
// telling the table what changed. It sorts the whole listing each time.
void RemoteFileBrowserView::updateTable()
{
    RemoteFileTableView::Params params;
    params.items = sortedItems();
    params.folder = m_fileService->currentPath();
    params.connectionName = m_fileService->backend()->displayName();
    if (m_state) {
        params.selection = m_state->remoteSelection();
        // The callback is kept by the table and could run after the pane state is gone; the
        // guarded pointer then makes it do nothing.
        const QPointer<BrowserPaneState> state = m_state;
        params.setSelection = [state](const QSet<QString> &ids) {
            if (state)
                state->setRemoteSelection(ids);
        };
    }
    params.sizeManager = m_sizeManager;
    // Without a zoom level the table is drawn at its normal scale.
    params.zoomLevel = m_zoom ? m_zoom->value() : 1.0;
    params.openFolderOnSingleClick = m_openFolderOnSingleClick;
    params.sizeRevision = m_sizeManager->revision();
    params.busyPaths = m_fileService->busyPaths();
    params.onNavigate = [this](const RemoteFileItem &item) { openItem(item); };
    params.onOpenImages = [this](const QList<RemoteFileItem> &items) { openImages(items, 0); };
    params.onDropLocalFiles = m_callbacks.onDropLocalFiles;
    params.onSortChange = [this](const FileSortOrder &order) { setSortOrder(order); };
    params.onActivate = m_callbacks.onActivate;
    params.onRenameFolder = m_callbacks.onRenameFolder;
    params.onFoldersChanged = m_callbacks.onFoldersChanged;
    params.actions = m_actions;
    m_table->update(params);
    // This follows the items alone. While the listing is loading or has failed, the table's page
    // is not the current one, so the message is not seen then.
    m_emptyState->setVisible(m_fileService->items().isEmpty());
    m_emptyState->setGeometry(m_tableHost->rect());
    // The overlay and the table are siblings, so it must be on top to be seen.
    m_emptyState->raise();
}

bool RemoteFileBrowserView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tableHost && event->type() == QEvent::Resize)
        m_emptyState->setGeometry(m_tableHost->rect());
    // The event is passed on, not used up, so the host still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Starts one watch per folder. It is called at construction and on each path change, and the
// stored path stops a second watch on the folder already watched.
void RemoteFileBrowserView::watchCurrentFolder()
{
    // The service ends a watch by itself once the pane leaves its folder.
    const QString path = m_fileService->currentPath();
    if (path == m_watchedPath)
        return;
    m_watchedPath = path;
    startDetached(m_fileService->watchChanges(), QStringLiteral("Watching the folder failed"));
}

// Opening

void RemoteFileBrowserView::openItem(const RemoteFileItem &item)
{
    // Tested before the image check, so an item that opens as a folder is never taken for a
    // picture.
    if (item.opensAsFolder()) {
        startDetached(m_fileService->openFolder(item), QStringLiteral("Opening the folder failed"),
                      {QString(), window()});
        return;
    }
    if (item.isImage()) {
        // The viewer gets all images of the folder in the order shown, not just the chosen one.
        // With notes.txt, a.png and b.png listed, opening b.png gives two images and index 1.
        QList<RemoteFileItem> images;
        std::optional<int> index;
        for (const RemoteFileItem &listed : sortedItems()) {
            if (!listed.isImage())
                continue;
            // The index is taken before the append, so it is the item's own place among the
            // images. Once set, a later item with the same id does not change it.
            if (listed.id == item.id && !index)
                index = int(images.size());
            images.append(listed);
        }
        // If the item has left the listing in the meantime, the viewer starts at the first image.
        openImages(images, index.value_or(0));
        return;
    }
    openFile(item);
}

// The request carries just urls and an id, so the source is registered before the opener runs and
// can be found by that id. The source shares ownership of the file service.
void RemoteFileBrowserView::openImages(const QList<RemoteFileItem> &images, int index)
{
    auto source = std::make_shared<RemoteImageSource>(images, m_fileService);
    RemoteImageSource::registerSource(source);
    ImageViewerRequest request;
    request.urls = source->urls();
    request.startIndex = index;
    request.remoteSourceID = source->id();
    if (m_imageViewerOpener)
        m_imageViewerOpener(request);
}

// Tells whether opening a local file could start a program. The execute permission is enough by
// itself; otherwise the MIME type decides, since a launcher or script may lack that permission.
bool RemoteFileBrowserView::couldRunWhenOpened(const QString &localPath)
{
    const QFileInfo info(localPath);
    if (info.isExecutable())
        return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(localPath);
    // inherits() also matches types derived from a listed one, so subtypes need no entries of
    // their own.
    return std::any_of(runnableTypes.cbegin(), runnableTypes.cend(),
                       [&type](const QString &name) { return type.inherits(name); });
}

// Downloads the file, asks first if it could run, then gives it to the desktop. The lambda
// captures nothing on purpose: it is destroyed while the coroutine is still suspended, and
// captures would go with it. Parameters are copied into the coroutine, so the service stays alive
// and the item stays valid even if this view is closed.
void RemoteFileBrowserView::openFile(const RemoteFileItem &item)
{
    auto task = [](std::shared_ptr<RemoteFileService> service, RemoteFileItem item,
                   QPointer<QWidget> window) -> QCoro::Task<> {
        QUrl url;
        QString failure;
        try {
            QCoro::Task<RemoteFileCache::CachedFile> fetching = service->localCopyForOpening(item, false);
            const RemoteFileCache::CachedFile copy = co_await std::move(fetching);
            url = copy.url;
        } catch (...) {
            // A cancelled download is no failure, so it ends without a log entry or an alert.
            if (currentErrorIsCancellation())
                co_return;
            failure = currentErrorText();
        }
        if (!failure.isEmpty()) {
            // The log gets the full remote path, while the alert shows just the name in its
            // display form.
            LOG_ERROR(QStringLiteral("Open remote file failed for ") + item.path + QStringLiteral(": ") + failure);
            RemoteTableCommands::showAlert(QStringLiteral("Couldn\u2019t Open File"),
                                           QStringLiteral("\u201C") + NativePath::displayText(item.name)
                                               + QStringLiteral("\u201D couldn\u2019t be downloaded. ") + failure,
                                           window);
            co_return;
        }
        // The server decides the file's type and mode: a program or a
        // launcher is not run without the user saying so.
        const QString path = url.toLocalFile();
        // The check reads the file's details and perhaps its content, so it runs on a worker
        // thread and the interface stays responsive. The path is captured by value for that
        // reason.
        QFuture<bool> looking = QtConcurrent::run([path] { return couldRunWhenOpened(path); });
        if (co_await looking) {
            const AlertRequest question = runQuestion(NativePath::displayText(item.name));
            QCoro::Task<int> asking = AlertPresenter::current().showAlert(question, window.data());
            // Any answer other than Open, which is button 0, ends here; the downloaded copy is
            // then left unopened.
            if (co_await std::move(asking) != 0)
                co_return;
        }
        // The window may have been closed during the download or the question; the guarded pointer
        // is null in that case instead of dangling.
        DesktopLaunch::open(url, QStringLiteral("Couldn't Open File"), window.data());
    };
    startDetached(task(m_fileService, item, window()), QStringLiteral("Open remote file failed"));
}
