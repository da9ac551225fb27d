#pragma once

#include "views/local/FileTableGroup.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/FileTableModelBase.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>

#include <vector>
#include <QPointer>
#include <QTimer>
#include <QStringList>

#include <optional>

#include "services/local/FolderSizeManager.h"

// The rows of a local file table: group titles and items, in the order the
// list gave them. Columns are named by identifier ("name", "location",
// "size", "modified"); the location column is there only when asked for.
//
// A new listing or a new order is applied by row ranges worked out from the
// item ids (group titles for title rows): removed rows, rows moved into their
// new places, inserted rows and changed rows. So the view's selection, current
// row, scroll position and an open name editor stay with their items.
class FileTableModel : public FileTableModelBase
{
    Q_OBJECT
public:
    enum Role {
        ItemRole = Qt::UserRole + 1, // FileItem of an item row
        HiddenRole,                  // bool: the item's name begins with "."
        SizeStateRole,               // SizeState of the size cell
        ProgressTextRole,            // "done / total" while subfolders are measured
        ColumnIdRole,                // QString: the cell's column identifier
        IsDirectoryRole,             // bool: the row is a folder
    };
    // bool: a group title row (the shared table spans and draws it)
    static constexpr int HeaderRole = DropHighlightTableView::groupHeaderRole;

    enum class SizeState { file, subfolderProgress, calculating, unknown, known };
    Q_ENUM(SizeState)

    static inline const QString locationColumn = QStringLiteral("location");

    explicit FileTableModel(QObject *parent = nullptr);
    ~FileTableModel() override;

    // Changes the rows to the new content by ranges; resets only when the two
    // have nothing in common or differ in too many places to be worth it, and
    // then answers true.
    bool setContent(FileTableContent content);
    const FileTableContent &content() const { return m_content; }
    // Items leave the listing in place, the others keeping their order;
    // newPosition is per position their place afterwards, -1 for those that
    // leave (see positionsAfterRemoval). Their rows go by ranges while the
    // listing still backs every row (too many ranges reset instead, and then
    // this answers true); then the model lets go of the listing, and holds no
    // copy of it, until finishRemovingItems gives it the content that is left.
    bool beginRemovingItems(const std::vector<int> &newPosition);
    void finishRemovingItems(FileTableContent content, const std::vector<int> &newPosition);
    // Per row: a position in content().items, or -(group + 1) for a title row.
    const QList<int> &rows() const { return m_rows; }
    bool isHeaderRow(int row) const { return row >= 0 && row < m_rows.size() && m_rows[row] < 0; }
    // Adds or removes the location column (directly after the name); true when it changed.
    bool setShowsLocation(bool shows);
    bool showsLocation() const { return m_columns.contains(locationColumn); }
    void setSizeManager(FolderSizeManager *manager) { m_sizeManager = manager; }
    FolderSizeManager *sizeManager() const { return m_sizeManager; }

    // The item of an item row; nothing for a title row or a row out of range.
    std::optional<FileItem> itemAtRow(int row) const;
    // The same, not copied: null for a title row or a row out of range.
    const FileItem *itemAt(int row) const;
    // The item rows whose id is among ids, ascending.
    QList<int> rowIndexes(const QSet<QString> &ids) const;
    // The ids of every item row, when itemRows is how many there are and a
    // worker has made them for the rows shown (a large listing, shown for a
    // moment): what a Select All publishes, shared whole, instead of hashing
    // a hundred thousand ids on the GUI thread. Nothing otherwise.
    std::optional<QSet<QString>> idsOfAllItemRows(qsizetype itemRows) const;
    // The first item row with this id, or -1.
    int rowOfId(const QString &id) const;

    // Redraws one folder's size cell, or the whole size column.
    void refreshSize(const QString &path);
    void refreshSizeColumn();

    SizeState sizeState(const FileItem &item) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QList<int> groupTitleRows() const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Item rows only: typing a name must never land on a group title.
    QModelIndexList match(const QModelIndex &start, int role, const QVariant &value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap)) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

    // "~" for the home folder and below it; any other path as it is.
    static QString homeAbbreviated(const QString &path);

Q_SIGNALS:
    // The name field of an item was edited to this text (not yet validated).
    void renameRequested(const FileItem &item, const QString &text);

protected:
    bool rowHoldsItem(int row) const override { return m_rows[row] >= 0; }
    // A link to a folder takes a drop as the folder does.
    bool rowTakesDrops(int row) const override { return m_content.item(m_rows[row]).opensAsFolder(); }
    void requestRename(int row, const QString &text) override;

private:
    QVariant sizeData(const FileItem &item, int role) const;
    void ensureIdIndex() const;
    // The rows and the listing agree again: lookups by id answer from here on.
    void rowsSettled(bool removedInBatch = false);
    // Per listing position: its row, or -1; nothing while the rows are being changed.
    const std::vector<int> &rowOfItem() const;
    // Always true: what setContent answers after a reset.
    bool resetTo(FileTableContent content, QList<int> rows);
    // Brings the kept rows, each tagged with its row among nextRows, into
    // that order and shows them with the items of next.
    void reorderRows(FileTableContent next, std::vector<int> &targets, const QList<int> &nextRows,
                     const std::vector<char> &kept);

    FileTableContent m_content;
    QList<int> m_rows;
    // Built on first use after the rows changed: the first paint of a new
    // listing, and a new sort order, look up no item by id.
    mutable std::vector<int> m_rowOfItem;
    mutable bool m_rowOfItemBuilt = false;
    bool m_rowsSettling = false;
    QPointer<FolderSizeManager> m_sizeManager;
    // id -> listing position, built on first use for each new listing.
    mutable QHash<QString, int> m_positionOfId;
    mutable QList<FileItem> m_indexedListing;

    // The ids of every item row of a large listing, made on a worker (see
    // rowsSettled); the content they were made of names them.
    struct AllIds
    {
        FileTableContent content;
        qsizetype itemRows = 0;
        QSet<QString> ids;
    };
    void prepareAllIds();
    // Makes the ids of content's item rows on a worker, and hands them to
    // self if it still shows that content.
    static QCoro::Task<> makeAllIds(QPointer<FileTableModel> self, FileTableContent content);
    bool holdsAllIdsOfContent() const;
    AllIds m_allIds;
    QTimer m_allIdsLater;
};
