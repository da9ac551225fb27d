#pragma once

#include "models/FileItem.h"
#include "models/OpenInOtherPaneAction.h"
#include "models/RemoteDragData.h"
#include "views/local/FileSortOrder.h"
#include "views/local/FileTableGroup.h"
#include "views/widgets/FileTableBase.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

class FileTableCommands;
class FileTableDelegate;
class FileTableModel;
class PaneActions;
#include "services/local/FolderSizeManager.h"

// The native table of a local folder listing. It never sorts or filters: it
// shows the groups it is given, keeps its selection in step with the bound
// set of ids, and reports what the user does through the handlers.
class FileTableView : public FileTableBase
{
    Q_OBJECT
public:
    // Everything the hosting list hands the table on each update.
    struct Params
    {
        FileTableContent content;
        std::optional<QString> currentFolder; // nothing in Recents
        QSet<QString> selection;              // ids of the selected items
        std::function<void(const QSet<QString> &)> setSelection;
        QPointer<FolderSizeManager> sizeManager;
        double zoomLevel = 1.0;
        bool openFolderOnSingleClick = false;
        bool showsLocation = false;
        std::function<void(const FileItem &)> onNavigate;
        std::function<void(const QList<FileItem> &)> onOpenImages;
        std::function<void()> onNavigateUp;
        std::function<void()> onRefresh;
        std::function<void(const QUrl &, const QUrl &)> onRenameFolder;
        std::function<void(const RemoteDragData &)> onDropRemoteFiles;
        std::function<void(const QList<QUrl> &, const QUrl &)> onDropLocalFiles;
        std::function<void(const FileSortOrder &)> onSortChange;
        std::function<void()> onActivate;
        std::function<void(const FileItem &)> onShowInEnclosingFolder;
        std::optional<OpenInOtherPaneAction> openInOtherPane;
        // The pane's Copy, Paste, New Folder and Delete: the menus and keys trigger them.
        QPointer<PaneActions> actions;
    };

    // initialSortOrder only sets the header's indicator; it reports nothing.
    explicit FileTableView(const Params &params, const std::optional<FileSortOrder> &initialSortOrder,
                           QWidget *parent = nullptr);
    ~FileTableView() override;

    // Applies a new value: rows change by ranges, so the selection, the
    // scroll position and a name being edited stay with their items; then
    // pushes the bound selection.
    void update(const Params &params);
    // Items leave the listing shown, the others keeping their order: their
    // rows go by ranges (see FileTableModel::beginRemovingItems). Between
    // the two calls the table holds no copy of the listing.
    void beginRemovingItems(const std::vector<int> &newPosition);
    void finishRemovingItems(const FileTableContent &content, const std::vector<int> &newPosition);

    FileTableModel *tableModel() const { return m_model; }
    FileTableDelegate *tableDelegate() const { return m_delegate; }
    FileTableCommands *commands() const { return m_commands; }
    const Params &params() const { return m_params; }

    // The items of the selected rows, in row order.
    QList<FileItem> selectedItems() const;
    bool openSelection() override;
    // Starts editing an item's name on the next turn of the event loop.
    void beginRenameLater(const FileItem &item);
    void beginRename(const FileItem &item);
    // Selects the named items of a folder, now or when their rows arrive.
    void selectItems(const QStringList &names, const QString &folder);

    void keyboardSearch(const QString &search) override;

protected:
    QString columnIdAt(int column) const override;
    int leastColumnWidth(const QString &columnId) const override;
    double zoomLevel() const override { return m_params.zoomLevel; }
    PaneActions *paneActions() const override;
    std::optional<bool> rowIsFolder(int row) const override;
    void navigateToRow(int row) override;
    void goUp() override;
    void publishSelection() override;
    void reportSortOrder(const FileSortOrder &order) override;
    bool handleOwnKey(QKeyEvent *event) override;
    void spinnerTurned() override;
    int rowOfItem(const QString &itemId) const override;
    void commitRenameOf(const QString &itemId, const QString &typedName) override;

    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct DropTarget
    {
        bool accepted = false;
        int row = -1; // a folder row, or -1 for the whole table
    };
    DropTarget dropTarget(const QMimeData *mime, const QPoint &position, const QObject *source) const;

    void applyZoom();
    // The width a column beside the name asks for, and the least it gives way to.
    struct ColumnWidths
    {
        int preferred;
        int minimum;
    };
    ColumnWidths columnWidths(const QString &column, double zoom) const;
    void applyColumnWidths();
    void pushSelection(bool scrollsToSelection = true);
    // After the rows changed: an editor whose item went closes, and the bound selection is shown.
    void rowsChanged(bool laidOutAfresh);
    // Selects exactly these rows without reporting it, the current row on the first; never scrolls.
    void selectRowsQuietly(const QList<int> &rows);
    void commitRename(const FileItem &item, const QString &text);
    void updateSpinner();

    Params m_params;
    FileTableModel *m_model = nullptr;
    FileTableCommands *m_commands = nullptr;
    double m_lastZoomLevel = -1.0;
    bool m_removalLaidOutAfresh = false; // between the two calls of a removal
    // The bound ids the view's selected rows were last brought in line
    // with, while nothing since could have put them out of step.
    QSet<QString> m_shownSelection;
    bool m_selectionShown = false;
    int m_dropHighlightRow = -2; // -2: no drop under way, -1: whole table
    bool m_columnsGaveWay = false; // the last fit narrowed the columns beside the name
};
