#pragma once

#include "models/RemoteFileItem.h"
#include "views/local/FileSortOrder.h"
#include "views/widgets/FileTableBase.h"

#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class PaneActions;
class RemoteFileService;
class RemoteFileTableDelegate;
class RemoteFileTableModel;
class RemoteFolderSizeManager;
class RemoteTableCommands;

// The table of a remote folder. It never sorts: it shows the rows it is
// given, keeps its selection in step with the bound set of ids, and reports
// what the user does through the handlers. Its columns are fixed when it is
// made, from the capabilities of the service's backend.
class RemoteFileTableView : public FileTableBase
{
    Q_OBJECT
public:
    struct Params
    {
        QList<RemoteFileItem> items; // in display order
        QString folder;              // the path the items are listed from
        QString connectionName;
        QSet<QString> selection; // ids of the selected items
        std::function<void(const QSet<QString> &)> setSelection;
        QPointer<RemoteFolderSizeManager> sizeManager;
        double zoomLevel = 1.0;
        bool openFolderOnSingleClick = false;
        int sizeRevision = 0;
        QSet<QString> busyPaths;
        std::function<void(const RemoteFileItem &)> onNavigate;
        std::function<void(const QList<RemoteFileItem> &)> onOpenImages;
        std::function<void(const QList<QUrl> &)> onDropLocalFiles;
        std::function<void(const FileSortOrder &)> onSortChange;
        std::function<void()> onActivate;
        std::function<void(const QString &oldPath, const QString &newPath)> onRenameFolder;
        std::function<void(const QString &folder)> onFoldersChanged;
        // The pane's Copy, Paste, New Folder and Delete: menus and keys trigger them.
        QPointer<PaneActions> actions;
    };

    RemoteFileTableView(std::shared_ptr<RemoteFileService> fileService, const Params &params,
                        QWidget *parent = nullptr);
    ~RemoteFileTableView() override;

    // Applies a new value. The rows are loaded again only when the listing
    // or the zoom changed (and not while a name is edited: then once the
    // edit ends); a new size revision redraws the size columns, new busy
    // paths the name column. Then the bound selection is shown.
    void update(const Params &params);

    const Params &params() const { return m_params; }
    const std::shared_ptr<RemoteFileService> &fileService() const { return m_fileService; }
    RemoteFileTableModel *tableModel() const { return m_model; }
    RemoteFileTableDelegate *tableDelegate() const;
    RemoteTableCommands *commands() const { return m_commands; }

    QList<RemoteFileItem> selectedItems() const;
    bool openSelection() override;
    // Starts editing an item's name once the event loop turns (after a menu has closed).
    void beginRenameLater(const RemoteFileItem &item);
    void beginRename(const RemoteFileItem &item);
    // Sets the bound selection and shows it.
    void selectIds(const QSet<QString> &ids);
    // The mime data a drag of these rows carries: the remote-files record alone.
    QMimeData *dragData(const QList<RemoteFileItem> &items) const;
    // What a drop of this data would hand on: its local file URLs, or
    // nothing when it offers anything else.
    static QList<QUrl> droppableUrls(const QMimeData *mime);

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
    void spinnerTurned() override;
    int rowOfItem(const QString &itemId) const override;
    void commitRenameOf(const QString &itemId, const QString &typedName) override;
    void endRenameEditing() override;

    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool acceptsDrag(const QDropEvent *event) const;
    void applyZoom();
    void loadItems();
    void pushSelection();
    void commitRename(const RemoteFileItem &item, const QString &text);
    void updateSpinner();

    std::shared_ptr<RemoteFileService> m_fileService;
    Params m_params;
    RemoteFileTableModel *m_model = nullptr;
    RemoteTableCommands *m_commands = nullptr;
    QList<RemoteFileItem> m_lastItems;
    double m_lastZoomLevel = -1.0;
    int m_lastSizeRevision = 0;
    QSet<QString> m_lastBusyPaths;
    bool m_hasDeferredReload = false;
};
