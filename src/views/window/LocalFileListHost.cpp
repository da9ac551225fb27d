#include "views/window/LocalFileListHost.h"

#include "platform/DesktopLaunch.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/RecentlyUsedList.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/FolderTreeService.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableView.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneEmphasis.h"
#include "views/viewer/ImageViewerLauncher.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/ScrollWheelZoomModifier.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ZoomLevel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Files opened from here join the desktop's recently-used list, as in any file manager,
// so they show up in Recents and in other applications' recent lists.
void openFile(const QUrl &url, QObject *window)
{
    std::function<void()> noteOpened;
    if (url.isLocalFile())
        noteOpened = [url] { RecentlyUsedList::noteFileOpened(NativePath::pathFromUrl(url)); };
    DesktopLaunch::open(url, QStringLiteral("Couldn't Open File"), window, std::move(noteOpened));
}

// Go Up from the list: the folder just left is selected in its parent.
QCoro::Task<> goUpSelectingFolderLeft(QPointer<BrowserPaneState> pane)
{
    if (!pane)
        co_return;
    LocalFileService *service = &pane->localFileService();
    const QString left = service->currentPath();
    pane->clearSelections();
    co_await service->goUp();
    if (!pane)
        co_return;
    if (pane->localFileService().currentPath() != left)
        pane->setLocalSelection({left});
}

// Show in Enclosing Folder, from Recents: the item's folder, with the item selected.
QCoro::Task<> showInEnclosingFolder(QPointer<BrowserPaneState> pane, QString itemPath)
{
    if (!pane)
        co_return;
    LocalFileService *service = &pane->localFileService();
    const QString folder = PathText::parent(itemPath);
    service->pushHistory(HistoryEntry::folder(folder));
    co_await service->navigate(folder);
    if (!pane)
        co_return;
    pane->setLocalSelection({itemPath});
}

// A page in the list's place (progress, or why the folder can't be read).
// While it holds the pane's keys it rings itself, as a list with no rows does.
class StatePage : public QWidget
{
public:
    explicit StatePage(QWidget *parent)
        : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        if (!FocusRing::shows(this))
            return;
        QPainter painter(this);
        FocusRing::draw(painter, rect(), 6);
    }
};

QWidget *centred(QWidget *content, QWidget *parent)
{
    auto *page = new StatePage(parent);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

} // namespace

// A folder that could not be listed: the symbol and the listing's own words.
class LocalFileListHost::LoadErrorView : public StatePage
{
public:
    explicit LoadErrorView(QWidget *parent)
        : StatePage(parent)
        , m_symbol(new QLabel(this))
        , m_text(new SecondaryLabel(QString(), this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        m_symbol->setAlignment(Qt::AlignCenter);
        m_text->setAlignment(Qt::AlignCenter);
        m_text->setWordWrap(true);
        layout->addWidget(m_symbol);
        layout->addWidget(m_text);
        layout->addStretch(1);
        drawSymbol();
    }

    void setText(const QString &text) { m_text->setText(text); }
    QString text() const { return m_text->text(); }

protected:
    void changeEvent(QEvent *event) override
    {
        StatePage::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            drawSymbol();
    }

private:
    void drawSymbol()
    {
        m_symbol->setPixmap(SymbolIcons::icon(QStringLiteral("exclamationmark.triangle"), SymbolIcons::Ink::secondary)
                                .pixmap(40));
    }

    QLabel *m_symbol;
    SecondaryLabel *m_text;
};

LocalFileListHost::LocalFileListHost(const QString &folder, QWidget *parent)
    : QWidget(parent)
    , m_pane(new BrowserPaneState(PanePosition::single, new LocalFileService(folder, false, std::nullopt),
                                  BrowseMode::local, this))
    , m_service(&m_pane->localFileService())
    , m_actions(new PaneActions(m_pane, this, this))
    , m_zoom(new ZoomLevel(1.0, this))
{
    // Ctrl-scroll and the Ctrl zoom keys scale the rows, as in a pane.
    new ScrollWheelZoomModifier(this, m_zoom);
    start();
}

LocalFileListHost::LocalFileListHost(BrowserPaneState *pane, PaneActions *actions, ZoomLevel *zoom, QWidget *parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_service(&pane->localFileService())
    , m_actions(actions)
    , m_zoom(zoom)
{
    start();
}

void LocalFileListHost::start()
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    m_loadingView = centred(spinner, this);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    m_errorView = new LoadErrorView(this);
    m_errorView->setObjectName(QStringLiteral("loadErrorView"));
    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_errorView);
    for (QWidget *page : {m_loadingView, static_cast<QWidget *>(m_errorView)})
        page->installEventFilter(this);
    connect(m_zoom, &ZoomLevel::changed, this, [this](double zoom) {
        if (m_list)
            m_list->setZoomLevel(zoom);
    });
    rebuildList();
    connect(m_service, &LocalFileService::itemsChanged, this, &LocalFileListHost::showListing);
    // A batch that left the listing leaves the list row by row, when the list
    // shows that very listing; else the list takes the listing afresh.
    connect(m_service, &LocalFileService::itemsAboutToBeRemoved, this, [this](const QList<int> &places) {
        m_listRemovesInPlace = m_list && !m_service->isShowingRecents()
            && m_list->currentFolder() == std::optional<QString>(m_service->currentPath())
            && m_list->beginRemovingItems(m_service->items(), places);
    });
    connect(m_service, &LocalFileService::itemsRemoved, this, [this] {
        if (std::exchange(m_listRemovesInPlace, false) && m_list)
            m_list->finishRemovingItems(m_service->items());
        else
            showListing();
    });
    connect(m_service, &LocalFileService::currentPathChanged, this, &LocalFileListHost::showListing);
    connect(m_service, &LocalFileService::historyChanged, this, &LocalFileListHost::noteHistoryStep);
    noteHistoryStep();
    connect(m_service, &LocalFileService::isLoadingChanged, this, &LocalFileListHost::showState);
    connect(m_service, &LocalFileService::errorChanged, this, &LocalFileListHost::showState);
    // Switching between a folder and Recents starts a fresh list: its own sort and sizes.
    connect(m_service, &LocalFileService::isShowingRecentsChanged, this, &LocalFileListHost::rebuildList);
    // The commands select what they made or brought; the list shows it.
    connect(m_pane, &BrowserPaneState::localSelectionChanged, this, [this] {
        if (m_list)
            m_list->setSelection(m_pane->localSelection());
    });
    showState();
}

LocalFileListHost::~LocalFileListHost() = default;

void LocalFileListHost::noteHistoryStep()
{
    const QList<HistoryEntry> &back = m_service->backHistory();
    const QList<HistoryEntry> &forward = m_service->forwardHistory();
    // A Back step takes the last entry off the back list and puts the place
    // being left on the forward list; any other step does not.
    const bool steppedBack = back.size() + 1 == m_backCount && forward.size() == m_forwardCount + 1;
    m_returningTo = steppedBack ? m_lastBackFolder : std::nullopt;
    m_backCount = back.size();
    m_forwardCount = forward.size();
    m_lastBackFolder = back.isEmpty() || back.last().isRecents() ? std::nullopt : std::optional(back.last().path());
    // Only folders Back can still reach keep their place.
    QSet<QString> reachable;
    for (const HistoryEntry &entry : back) {
        if (!entry.isRecents())
            reachable.insert(entry.path());
    }
    if (m_returningTo)
        reachable.insert(*m_returningTo);
    m_places.removeIf([&reachable](const auto &place) { return !reachable.contains(place.key()); });
}

void LocalFileListHost::rebuildList()
{
    const QPointer<LocalFileService> service(m_service);
    FileListView::Handlers handlers;
    const QPointer<LocalFileListHost> self(this);
    handlers.onNavigate = [service, self](const FileItem &item) {
        if (!service)
            return;
        // A link to a folder opens here, in the pane, as the folder it leads to.
        if (!item.opensAsFolder()) {
            openFile(item.path(), self ? self->window() : nullptr);
            return;
        }
        service->pushHistory(HistoryEntry::folder(item.id));
        startDetached(service->navigate(item.id), QStringLiteral("Opening a folder failed"));
    };
    handlers.onOpenImageViewer = [](const ImageViewerRequest &request) { openImageViewer(request); };
    const QPointer<BrowserPaneState> pane(m_pane);
    const bool recents = m_service->isShowingRecents();
    if (!recents) {
        handlers.onNavigateUp = [self] {
            if (self)
                self->goUp();
        };
    } else {
        handlers.onShowInEnclosingFolder = [pane](const FileItem &item) {
            if (pane)
                startDetached(showInEnclosingFolder(pane, item.id), QStringLiteral("Showing the enclosing folder failed"));
        };
    }
    // The list's own refresh reads the folder again, and the tree's branch of it;
    // folder sizes stay (only the path bar's refresh drops them).
    handlers.onRefresh = [pane] {
        if (!pane)
            return;
        startDetached(pane->localFileService().loadDirectory(), QStringLiteral("Reload failed"));
        if (const std::shared_ptr<FolderTreeService> tree = pane->folderTreeService())
            startDetached(tree->reloadChildren(pane->localFileService().currentPath()),
                          QStringLiteral("Reloading the folder tree failed"));
    };
    handlers.onRenameFolder = [pane](const QUrl &from, const QUrl &to) {
        if (!pane)
            return;
        if (const std::shared_ptr<FolderTreeService> tree = pane->folderTreeService())
            tree->keepExpandedAfterRename(NativePath::pathFromUrl(from), NativePath::pathFromUrl(to));
    };
    const QPointer<PaneActions> actions(m_actions);
    handlers.onDropLocalFiles = [actions](const QList<QUrl> &urls, const QUrl &destination) {
        if (actions)
            actions->dropLocalFiles(urls, NativePath::pathFromUrl(destination));
    };
    handlers.actions = actions;
    handlers.openInOtherPane = m_openInOtherPane;

    if (m_list && m_list->isAncestorOf(window()->focusWidget())) {
        // Held here while the new list is made, which then takes them.
        m_listHadFocus = true;
        setFocus(Qt::OtherFocusReason);
    }
    if (m_list) {
        // The old list leaves at once: a deferred deletion waits for an event
        // loop turn, which the first window's set-up does not give it.
        m_stack->removeWidget(m_list);
        m_list->hide();
        m_list->disconnect(this);
        m_list->disconnect(m_pane);
        m_list->deleteLater();
    }
    m_list = new FileListView(recents, handlers, this);
    connect(m_list, &FileListView::selectionChanged, m_pane, [pane](const QSet<QString> &ids) {
        if (pane)
            pane->setLocalSelection(ids);
    });
    // A new list starts with nothing selected: neither does the pane, whatever the old list held.
    m_pane->setLocalSelection(m_list->selection());
    m_list->setZoomLevel(m_zoom->value());
    m_list->setOpenFolderOnSingleClick(m_openFolderOnSingleClick);
    // The panel's width is the pane's setting: it outlives a rebuilt list and a restart.
    m_list->setDetailsPanelWidth(ValueBinding::userDefault(
        UserDefaults::standard(), QStringLiteral("detailsPanelWidth.") + toText(m_pane->slot()),
        ResizableInspector::inspectorLimits.defaultWidth));
    m_list->setShowDetailsPanel(m_showDetailsPanel);
    m_stack->addWidget(m_list);
    // A new list's tables take the emphasis of the pane they joined.
    for (DropHighlightTableView *table : m_list->findChildren<DropHighlightTableView *>())
        table->setPaneEmphasized(PaneEmphasis::isEmphasized(table));
    showListing();
    showState();
}

void LocalFileListHost::goUp()
{
    if (!m_service->isShowingRecents())
        startDetached(goUpSelectingFolderLeft(m_pane), QStringLiteral("Going up failed"));
}

void LocalFileListHost::takeFocus(KeysBeside beside)
{
    if (!m_list)
        return;
    QWidget *shown = shownState();
    if (shown == m_list) {
        m_list->table()->setFocus();
        return;
    }
    // A folder that can't be read has no list to take the keys: they stay
    // with the control beside it that showed them (Return in the pane's tree
    // leaves them in the tree, whose arrows walk on).
    QWidget *holder = window()->focusWidget();
    const bool heldBeside = holder && holder->isVisible() && holder != this && !isAncestorOf(holder)
        && parentWidget() && parentWidget()->isAncestorOf(holder);
    if (shown == m_errorView && heldBeside && beside == KeysBeside::stay)
        return;
    // The page in the list's place takes the keys until the list comes back
    // and takes them over, or, when the folder can't be read, gives them back
    // unless the user sent them here.
    if (!holder || !isAncestorOf(holder))
        m_keysCameFrom = heldBeside && beside == KeysBeside::stay ? holder : nullptr;
    m_listHadFocus = true;
    shown->setFocus();
}

bool LocalFileListHost::eventFilter(QObject *watched, QEvent *event)
{
    // The pane's Go Up keys work on the progress and error pages too: a folder that can't be read is left the usual way.
    if ((watched == m_loadingView || watched == m_errorView) && event->type() == QEvent::KeyPress
        && DropHighlightTableView::isGoUpKey(static_cast<QKeyEvent *>(event))) {
        goUp();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LocalFileListHost::showState()
{
    if (!m_list)
        return;
    QWidget *shown = m_list;
    if (m_service->isLoading()) {
        shown = m_loadingView;
    } else if (const std::optional<QString> error = m_service->error()) {
        m_errorView->setText(*error);
        shown = m_errorView;
    }
    QWidget *was = m_stack->currentWidget();
    if (shown == was)
        return;
    // Keys stay with the list across a load or a rebuild: the page in its
    // place holds them meanwhile, and the list takes them back when it
    // returns, but only from that page: keys the user took elsewhere while
    // the folder was read (the path field, the other pane) stay there.
    const bool hadFocus = isAncestorOf(window()->focusWidget());
    if (was == m_list && hadFocus)
        m_listHadFocus = true;
    const bool keysWaiting = std::exchange(m_listHadFocus, false) && hadFocus;
    // Back from the progress indicator or the error, the list starts afresh.
    if (shown == m_list && (was == m_loadingView || was == m_errorView))
        m_list->startAfresh();
    m_stack->setCurrentWidget(shown);
    const QPointer<QWidget> cameFrom = shown == m_loadingView ? m_keysCameFrom : std::exchange(m_keysCameFrom, nullptr);
    if (shown == m_list && keysWaiting) {
        m_list->table()->setFocus();
    } else if (shown == m_errorView && keysWaiting && cameFrom && cameFrom->isVisible()) {
        cameFrom->setFocus(Qt::OtherFocusReason);
    } else if (shown != m_list && keysWaiting) {
        m_listHadFocus = true;
        shown->setFocus();
    }
}

QWidget *LocalFileListHost::shownState() const
{
    return m_stack->currentWidget();
}

QString LocalFileListHost::errorText() const
{
    return m_errorView->text();
}

void LocalFileListHost::showListing()
{
    if (!m_list)
        return;
    const std::optional<QString> folder
        = m_service->isShowingRecents() ? std::nullopt : std::optional<QString>(m_service->currentPath());
    if (folder != m_list->currentFolder()) {
        if (const std::optional<QString> left = m_list->currentFolder())
            m_places.insert(*left, {m_list->table()->verticalScrollBar()->value(), m_list->selection()});
        // A selection belongs to the folder it was made in; Back finds both where they were.
        std::optional<ListPlace> place;
        if (folder && folder == std::exchange(m_returningTo, std::nullopt) && m_places.contains(*folder))
            place = m_places.take(*folder);
        if (place)
            m_list->table()->returnTo(*folder, place->scrollValue);
        m_list->setSelection(place ? place->selection : QSet<QString>());
        // The commands act on what the list shows selected, also when a fresh list had nothing to change.
        m_pane->setLocalSelection(m_list->selection());
    }
    m_list->setListing(m_service->items(), folder);
}

void LocalFileListHost::setOpenFolderOnSingleClick(bool on)
{
    m_openFolderOnSingleClick = on;
    if (m_list)
        m_list->setOpenFolderOnSingleClick(on);
}

void LocalFileListHost::setOpenInOtherPane(std::optional<OpenInOtherPaneAction> action)
{
    m_openInOtherPane = action;
    if (m_list)
        m_list->setOpenInOtherPane(std::move(action));
}

void LocalFileListHost::raiseSizeReloadToken()
{
    if (m_list)
        m_list->setSizeReloadToken(++m_sizeReloadToken);
}

void LocalFileListHost::setShowDetailsPanel(bool show)
{
    m_showDetailsPanel = show;
    if (m_list)
        m_list->setShowDetailsPanel(show);
}

QWidget *LocalFileListHost::loadErrorView() const
{
    return m_errorView;
}
