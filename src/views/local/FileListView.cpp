#include "views/local/FileListView.h"

#include "services/local/FolderSizeManager.h"
#include "views/details/FileDetailsPanel.h"
#include "views/local/FileListRules.h"
#include "views/local/FileTableView.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SidePanelCard.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/SymbolIcons.h"

#include <QDate>
#include <QIcon>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

FileListView::FileListView(bool isRecents, Handlers handlers, QWidget *parent)
    : QWidget(parent)
    , m_isRecents(isRecents)
    , m_handlers(std::move(handlers))
    , m_sortOrder(FileListRules::initialSortOrder(isRecents))
    , m_detailsPanelWidth(ValueBinding::constant(ResizableInspector::inspectorLimits.defaultWidth))
    , m_sizeManager(new FolderSizeManager(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableHost = new QWidget(this);
    layout->addWidget(m_tableHost);
    auto *tableLayout = new QVBoxLayout(m_tableHost);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    FileTableView::Params params;
    params.sizeManager = m_sizeManager;
    m_table = new FileTableView(params, m_sortOrder, m_tableHost);
    tableLayout->addWidget(m_table);

    // The message sits over the table and lets every click through to it.
    m_tableHost->installEventFilter(this);
    m_emptyState = new QWidget(m_tableHost);
    m_emptyState->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *emptyLayout = new QVBoxLayout(m_emptyState);
    // Centred only up and down: across, the labels take the whole width and
    // centre their own text, so the description wraps only where the list is narrow.
    emptyLayout->setAlignment(Qt::AlignVCenter);
    m_emptyIcon = new QLabel(m_emptyState);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyTitle = new QLabel(m_emptyState);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_emptyTitle->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(18);
    m_emptyTitle->setFont(titleFont);
    // The secondary ink is looked up at each paint, so a theme change shows at once.
    m_emptyDescription = new SecondaryLabel(QString(), m_emptyState);
    m_emptyDescription->setAlignment(Qt::AlignCenter);
    // A long description wraps in a narrow list rather than lose its ends.
    m_emptyDescription->setWordWrap(true);
    emptyLayout->addWidget(m_emptyIcon);
    emptyLayout->addWidget(m_emptyTitle);
    emptyLayout->addWidget(m_emptyDescription);

    // A size that becomes known moves its folder when the list is in size order.
    connect(m_sizeManager, &FolderSizeManager::sizesChanged, this, &FileListView::scheduleSizeResort);

    regroup();
    updateTable();
    updateEmptyState();
}

FileListView::~FileListView() = default;

void FileListView::setListing(QList<FileItem> items, std::optional<QString> currentFolder)
{
    m_sorter.setItems(std::move(items));
    m_content.items = m_sorter.items();
    m_currentFolder = std::move(currentFolder);
    regroup();
    updateTable();
    updateEmptyState();
    updateDetailsPanel();
}

bool FileListView::beginRemovingItems(const QList<FileItem> &listing, const QList<int> &places)
{
    const QList<FileItem> &shown = m_sorter.items();
    if (shown.constData() != listing.constData() || shown.size() != listing.size() || places.isEmpty()
        || places.constLast() >= listing.size() || places.constFirst() < 0)
        return false;
    if (std::any_of(m_content.groups.cbegin(), m_content.groups.cend(),
                    [](const FileTableGroup &group) { return group.title.has_value(); }))
        return false;
    m_positionAfterRemoval = positionsAfterRemoval(listing.size(), places);
    m_table->beginRemovingItems(m_positionAfterRemoval);
    m_sorter.releaseItems();
    m_content.items = QList<FileItem>();
    return true;
}

void FileListView::finishRemovingItems(QList<FileItem> items)
{
    const std::vector<int> after = std::exchange(m_positionAfterRemoval, {});
    m_sorter.keepAfterRemoval(std::move(items), after);
    m_content.items = m_sorter.items();
    // The order of the others holds whatever the sort: only the items that
    // went leave the groups, and positions close up.
    for (FileTableGroup &group : m_content.groups) {
        QList<int> kept;
        kept.reserve(group.indexes.size());
        for (const int index : std::as_const(group.indexes)) {
            if (const int place = after[std::size_t(index)]; place >= 0)
                kept.append(place);
        }
        group.indexes = std::move(kept);
    }
    m_table->finishRemovingItems(m_content, after);
    updateEmptyState();
    updateDetailsPanel();
}

void FileListView::setSortOrder(const std::optional<FileSortOrder> &order)
{
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    regroup();
    updateTable();
    Q_EMIT sortOrderChanged(order);
}

QList<FileItem> FileListView::sortedItems() const
{
    return m_sorter.sortedItems(m_sortOrder, [this](const FileItem &item) { return m_sizeManager->cachedSize(item); });
}

void FileListView::regroup()
{
    const QList<int> order = m_sorter.sortedIndexes(
        m_sortOrder, [this](const FileItem &item) { return m_sizeManager->cachedSize(item); });
    m_content.groups = FileListRules::groups(m_content.items, order, m_isRecents, QDate::currentDate());
}

void FileListView::scheduleSizeResort()
{
    const auto sortsBySize = [this] {
        return m_sortOrder && (m_sortOrder->field == FileSortField::size || m_sortOrder->field == FileSortField::onDisk);
    };
    if (m_sizeResortPending || !sortsBySize())
        return;
    // Sizes also change while cells are painted and while a subfolder walk
    // reports each result: one re-sort after the burst, never inside a paint.
    m_sizeResortPending = true;
    QTimer::singleShot(0, this, [this, sortsBySize] {
        m_sizeResortPending = false;
        if (!sortsBySize())
            return;
        regroup();
        updateTable();
    });
}

void FileListView::setSelection(const QSet<QString> &ids)
{
    if (ids == m_selection)
        return;
    m_selection = ids;
    updateTable();
    updateDetailsPanel();
    Q_EMIT selectionChanged(ids);
}

QList<FileItem> FileListView::selectedItems() const
{
    return FileListRules::selectedItems(items(), m_selection);
}

void FileListView::selectFileNames(const QStringList &names)
{
    if (names.isEmpty() || !m_currentFolder)
        return;
    setSelection(FileListRules::idsForNames(*m_currentFolder, names));
}

void FileListView::setZoomLevel(double zoom)
{
    if (zoom == m_zoomLevel)
        return;
    m_zoomLevel = zoom;
    updateTable();
    keepTableReadable();
}

void FileListView::setOpenFolderOnSingleClick(bool on)
{
    if (on == m_openFolderOnSingleClick)
        return;
    m_openFolderOnSingleClick = on;
    updateTable();
}

void FileListView::setOpenInOtherPane(std::optional<OpenInOtherPaneAction> action)
{
    m_handlers.openInOtherPane = std::move(action);
    updateTable();
}

void FileListView::setSizeReloadToken(int token)
{
    if (token == m_sizeReloadToken)
        return;
    m_sizeReloadToken = token;
    m_sizeManager->invalidate(items());
}

void FileListView::startAfresh()
{
    m_sizeManager->forgetAll();
    const std::optional<FileSortOrder> initial = FileListRules::initialSortOrder(m_isRecents);
    m_table->resetHeaderOrder(initial);
    setSortOrder(initial);
}

void FileListView::setShowDetailsPanel(bool show)
{
    if (show == m_showDetailsPanel)
        return;
    m_showDetailsPanel = show;
    // The panel and its split are made the first time the panel is shown and
    // kept while the list lives; the split places the panel at the bound
    // width at its first layout and writes every change back.
    if (show && !m_inspector) {
        m_detailsPanel = new FileDetailsPanel(m_sizeManager);
        m_inspector = new ResizableInspector(m_detailsPanelWidth, m_tableHost, m_detailsPanel, this);
        layout()->addWidget(m_inspector);
        keepTableReadable();
    }
    if (m_inspector)
        m_inspector->setPanelShown(show);
    // A folder tree beside the list gives way for the panel too.
    updateGeometry();
    updateDetailsPanel();
}

// The panel gives way before the table's name becomes unreadable (the table scrolls sideways
// to its other columns), down to the panel's own minimum; below that it folds away until
// there is room again.
void FileListView::keepTableReadable()
{
    if (m_inspector) {
        m_inspector->setContentMinimum(leastWidth());
        m_inspector->setContentNeeds(nullptr, [this] { return leastWidth(); });
    }
    updateGeometry();
}

int FileListView::leastWidth() const
{
    return m_table->nameReadableWidth();
}

void FileListView::setDetailsPanelWidth(ValueBinding width)
{
    m_detailsPanelWidth = std::move(width);
}

void FileListView::updateDetailsPanel()
{
    // A hidden panel loads nothing; it catches up when it is shown again.
    if (!m_detailsPanel || !m_showDetailsPanel)
        return;
    m_detailsPanel->setCurrentFolder(m_currentFolder);
    m_detailsPanel->setItems(selectedItems());
}

void FileListView::openItem(const FileItem &item)
{
    if (const std::optional<FileListRules::ImageOpening> opening = FileListRules::imageOpening(item, m_content)) {
        ImageViewerRequest request;
        for (const FileItem &image : opening->images)
            request.urls.append(image.path());
        request.startIndex = opening->startIndex;
        if (m_handlers.onOpenImageViewer)
            m_handlers.onOpenImageViewer(request);
        return;
    }
    if (m_handlers.onNavigate)
        m_handlers.onNavigate(item);
}

void FileListView::updateTable()
{
    FileTableView::Params params;
    params.content = m_content;
    params.currentFolder = m_currentFolder;
    params.selection = m_selection;
    params.setSelection = [this](const QSet<QString> &ids) { setSelection(ids); };
    params.sizeManager = m_sizeManager;
    params.zoomLevel = m_zoomLevel;
    params.openFolderOnSingleClick = m_openFolderOnSingleClick;
    params.showsLocation = m_isRecents;
    params.onNavigate = [this](const FileItem &item) { openItem(item); };
    params.onOpenImages = [this](const QList<FileItem> &images) {
        ImageViewerRequest request;
        for (const FileItem &image : images)
            request.urls.append(image.path());
        if (m_handlers.onOpenImageViewer)
            m_handlers.onOpenImageViewer(request);
    };
    params.onNavigateUp = m_handlers.onNavigateUp;
    params.onRefresh = m_handlers.onRefresh;
    params.onRenameFolder = m_handlers.onRenameFolder;
    params.onDropRemoteFiles = m_handlers.onDropRemoteFiles;
    params.actions = m_handlers.actions;
    params.openInOtherPane = m_handlers.openInOtherPane;
    params.onDropLocalFiles = m_handlers.onDropLocalFiles;
    params.onSortChange = [this](const FileSortOrder &order) { setSortOrder(order); };
    params.onActivate = m_handlers.onActivate;
    params.onShowInEnclosingFolder = m_handlers.onShowInEnclosingFolder;
    m_table->update(params);
}

void FileListView::updateEmptyState()
{
    const std::optional<FileListRules::EmptyState> state = FileListRules::emptyState(!items().isEmpty(), m_isRecents);
    m_emptyState->setVisible(state.has_value());
    if (!state)
        return;
    m_emptyIcon->setPixmap(SymbolIcons::icon(state->iconName, SymbolIcons::Ink::secondary).pixmap(48));
    m_emptyTitle->setText(state->title);
    m_emptyDescription->setText(state->description);
    placeEmptyState();
}

void FileListView::placeEmptyState()
{
    m_emptyState->setGeometry(m_tableHost->rect());
    m_emptyState->raise();
}

void FileListView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The symbol is drawn in the theme's ink: draw it again in the new one.
    if (event->type() == QEvent::PaletteChange)
        updateEmptyState();
}

bool FileListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tableHost && event->type() == QEvent::Resize)
        placeEmptyState();
    return QWidget::eventFilter(watched, event);
}
