#pragma once

#include "views/local/FileSortOrder.h"
#include "views/widgets/DropHighlightTableView.h"

#include <QString>

#include <optional>

class FileTableDelegate;
class PaneActions;
class QIcon;
class QMimeData;
class QTimer;

// What the local and the remote file table do alike over their own rows:
// Return opens the selection, the pane's actions take their keys, Backspace
// and Alt+Up go up, a double click opens the row's item, a header click
// reports the next order (the table never sorts), each column keeps its
// least width, a name is edited in place, and a spinner turns while sizes
// are measured.
class FileTableBase : public DropHighlightTableView
{
    Q_OBJECT
public:
    static inline const QString sizeColumn = QStringLiteral("size");

    static int rowHeightForZoom(double zoom);
    // The width of the Modified column: the widest date at 13 points scaled by zoom, plus its padding.
    static double modifiedColumnWidth(const QFont &baseFont, double zoom);

    // The least width of the Name column at a zoom: a table narrower than
    // that beside the other columns scrolls sideways rather than cut every name.
    static int nameColumnMinimum(double zoom);
    // The narrowest the table shows whole rows: the Name column's minimum
    // beside the least widths of the other columns and the vertical scroll bar.
    int readableWidth() const;
    // The narrowest the table shows its names: the Name column's minimum and the vertical
    // scroll bar; the other columns are scrolled to.
    int nameReadableWidth() const;

    // Opens the selection (the Return key); false when nothing is selected.
    virtual bool openSelection() = 0;
    bool isRenaming() const { return m_renamingItemID.has_value(); }
    // Puts the header's order and indicator back to order without reporting a change.
    void resetHeaderOrder(const std::optional<FileSortOrder> &order);

Q_SIGNALS:
    // A rename ended; message is empty on success or when nothing was renamed.
    void renameFinished(const QString &message);

protected:
    FileTableBase(FileTableDelegate *delegate, QWidget *parent);

    // What each table knows of its own columns, rows and pane.
    virtual QString columnIdAt(int column) const = 0;
    virtual int leastColumnWidth(const QString &columnId) const = 0;
    virtual double zoomLevel() const = 0;
    virtual PaneActions *paneActions() const = 0;
    // Whether the row holds a folder; nothing for a row without an item (a group title).
    virtual std::optional<bool> rowIsFolder(int row) const = 0;
    virtual void navigateToRow(int row) = 0;
    virtual void goUp() = 0;
    // The user changed the selection: the bound ids follow it.
    virtual void publishSelection() = 0;
    virtual void reportSortOrder(const FileSortOrder &order) = 0;
    // A key of this table alone, asked after the shared ones; true when taken.
    virtual bool handleOwnKey(QKeyEvent *event);
    // Each turn of the spinner, after the delegate has moved on.
    virtual void spinnerTurned() {}
    virtual int rowOfItem(const QString &itemId) const = 0;
    // A name typed in place for the item: renames it (an item that went
    // meanwhile is left alone).
    virtual void commitRenameOf(const QString &itemId, const QString &typedName) = 0;
    // Forgets the item being renamed.
    virtual void endRenameEditing();

    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    // The name field closed: a name typed and not cancelled goes to commitRenameOf.
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

    // Row heights and the cells' zoom.
    void applyRowZoom(double zoom);
    // Gives the Name column what the other columns leave, never less than its minimum.
    void fitNameColumn();
    void setSpinning(bool spinning);
    void setSortIndicatorFor(const std::optional<FileSortOrder> &order);
    // Opens the name field of the item, when it has a row.
    void beginRenameOf(const QString &itemId, bool isDirectory);
    // What the name field handed over when it closed (the model's rename request).
    void takeTypedName(const QString &typedName) { m_typedName = typedName; }
    // Drags mime (taken over) showing icon; a drag that was taken leaves nothing selected.
    void runDrag(QMimeData *mime, const QIcon &icon);
    // The rename alert, then renameFinished with the message.
    void showRenameError(const QString &message);
    // The name a typed text renames an item to, or nothing: a blank text, the
    // name as it was and the name with blanks typed around it rename nothing.
    // The untouched name is compared before trimming, so a name whose own
    // bytes begin or end with a blank stays as it is.
    static std::optional<QString> renamedName(const QString &typed, const QString &currentName);

    FileTableDelegate *m_delegate;
    bool m_isUpdating = false;
    std::optional<QString> m_renamingItemID;
    std::optional<FileSortOrder> m_headerOrder;

    // The Name column and the width the other columns leave it in the viewport.
    struct NameRoom
    {
        int column;
        int width;
    };
    NameRoom nameRoom() const;

private:
    bool selectMarkedRow(QKeyEvent *event);
    void onHeaderClicked(int section);

    QTimer *m_spinnerTimer;
    int m_spinnerPhase = 0;
    bool m_nameScrolls = false; // the last fit gave the name its minimum and the table scrolls sideways
    std::optional<QString> m_typedName;
};
