#pragma once

#include "models/FileItem.h"
#include "models/ImageViewerRequest.h"
#include "models/OpenInOtherPaneAction.h"
#include "models/RemoteDragData.h"
#include "views/local/FileListSorter.h"
#include "views/local/FileSortOrder.h"
#include "views/local/FileTableGroup.h"
#include "views/widgets/ValueBinding.h"

#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class FileDetailsPanel;
class FileTableView;
class FolderSizeManager;
class PaneActions;
class QLabel;
class SecondaryLabel;
class ResizableInspector;

// The local listing of one pane: orders and groups the items the pane
// delivers, shows them in the file table with an empty-state message over
// an empty listing, keeps the selection, opens items (images in the
// viewer), and hosts the details panel beside the table.
//
// A list lives for one kind of listing: the pane makes a new one when it
// switches between a folder and Recents, so the sort order and the folder
// sizes start afresh then, and stay while it moves from folder to folder.
class FileListView : public QWidget
{
    Q_OBJECT
public:
    struct Handlers
    {
        std::function<void(const FileItem &)> onNavigate; // a folder or a file that is not shown in the viewer
        std::function<void(const ImageViewerRequest &)> onOpenImageViewer;
        std::function<void()> onNavigateUp;
        std::function<void()> onRefresh;
        std::function<void(const QUrl &, const QUrl &)> onRenameFolder;
        std::function<void(const RemoteDragData &)> onDropRemoteFiles;
        std::function<void(const QList<QUrl> &, const QUrl &)> onDropLocalFiles;
        std::function<void()> onActivate;
        std::function<void(const FileItem &)> onShowInEnclosingFolder;
        std::optional<OpenInOtherPaneAction> openInOtherPane;
        QPointer<PaneActions> actions; // the pane's commands, for the table's menus and keys
    };

    FileListView(bool isRecents, Handlers handlers, QWidget *parent = nullptr);
    ~FileListView() override;

    // The listing in the order the service delivers it, and its folder (nothing in Recents).
    void setListing(QList<FileItem> items, std::optional<QString> currentFolder);
    const QList<FileItem> &items() const { return m_sorter.items(); }
    // The items at places (ascending positions in listing) leave it in place,
    // the others keeping their order: their rows go by ranges, and what was
    // worked out for the others (names' order, sort, selection) stays. False,
    // and nothing done, when the list does not show listing as it is or
    // cannot follow it so (group titles). Between the two calls the list
    // holds no copy of the listing; finishRemovingItems takes what is left.
    bool beginRemovingItems(const QList<FileItem> &listing, const QList<int> &places);
    void finishRemovingItems(QList<FileItem> items);
    std::optional<QString> currentFolder() const { return m_currentFolder; }
    bool isRecents() const { return m_isRecents; }

    std::optional<FileSortOrder> sortOrder() const { return m_sortOrder; }
    void setSortOrder(const std::optional<FileSortOrder> &order);
    QList<FileItem> sortedItems() const;
    const QList<FileTableGroup> &groups() const { return m_content.groups; }
    const FileTableContent &content() const { return m_content; }

    QSet<QString> selection() const { return m_selection; }
    void setSelection(const QSet<QString> &ids);
    // The selected items in the order of the listing.
    QList<FileItem> selectedItems() const;
    // Selects the named entries of the current folder; ignored in Recents.
    void selectFileNames(const QStringList &names);

    void setZoomLevel(double zoom);
    void setOpenFolderOnSingleClick(bool on);
    void setOpenInOtherPane(std::optional<OpenInOtherPaneAction> action);
    // The pane reloaded its listing: folder sizes may be out of date.
    void setSizeReloadToken(int token);
    // The list comes back after a progress indicator or an error took its
    // place: it starts afresh, at its initial sort order and with no folder
    // size remembered, as a newly built list would.
    void startAfresh();
    void setShowDetailsPanel(bool show);
    bool showDetailsPanel() const { return m_showDetailsPanel; }
    // Where the panel's width is kept; read when the panel is first laid out. Set it before showing the panel.
    void setDetailsPanelWidth(ValueBinding width);

    // The narrowest the list shows a readable name; narrower than its columns, it scrolls sideways.
    // The panels beside it give way before it gets less, and fold away where they would have to.
    int leastWidth() const;

    // Opens an item as a double click does.
    void openItem(const FileItem &item);

    FileTableView *table() const { return m_table; }
    FolderSizeManager *sizeManager() const { return m_sizeManager; }
    // The message over an empty listing; hidden while there are items.
    QWidget *emptyStateView() const { return m_emptyState; }
    // The split of the table and the details panel, and the panel, once the panel was first shown.
    ResizableInspector *inspector() const { return m_inspector; }
    FileDetailsPanel *detailsPanel() const { return m_detailsPanel; }

Q_SIGNALS:
    void selectionChanged(const QSet<QString> &ids);
    void sortOrderChanged(const std::optional<FileSortOrder> &order);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void regroup();
    void updateTable();
    void scheduleSizeResort();
    void updateEmptyState();
    void placeEmptyState();
    void updateDetailsPanel();
    void keepTableReadable();

    bool m_isRecents = false;
    Handlers m_handlers;
    FileListSorter m_sorter;
    std::vector<int> m_positionAfterRemoval; // between the two calls of a removal
    std::optional<QString> m_currentFolder;
    std::optional<FileSortOrder> m_sortOrder;
    FileTableContent m_content;
    QSet<QString> m_selection;
    double m_zoomLevel = 1.0;
    bool m_openFolderOnSingleClick = false;
    int m_sizeReloadToken = 0;
    bool m_sizeResortPending = false;
    bool m_showDetailsPanel = false;
    ValueBinding m_detailsPanelWidth;

    FolderSizeManager *m_sizeManager = nullptr;
    QWidget *m_tableHost = nullptr;
    FileTableView *m_table = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QLabel *m_emptyTitle = nullptr;
    SecondaryLabel *m_emptyDescription = nullptr;
    ResizableInspector *m_inspector = nullptr;
    FileDetailsPanel *m_detailsPanel = nullptr;
};
