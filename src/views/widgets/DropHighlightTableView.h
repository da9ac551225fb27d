#pragma once

#include <QTableView>

#include <functional>
#include <optional>

// The table every file table uses. A click first activates the table's pane
// (so the pane is active before the row under the pointer is selected or a
// drag starts), and the table knows whether its pane is emphasised, which
// decides the colour of its selected rows. Rows draw their own selection
// fill and separators (see TableRowDelegate); a row whose model data for
// groupHeaderRole is true is a group title spanning every column.
class DropHighlightTableView : public QTableView
{
    Q_OBJECT
public:
    static constexpr int groupHeaderRole = Qt::UserRole + 0x4750;

    explicit DropHighlightTableView(QWidget *parent = nullptr);

    std::function<void()> onActivate;

    bool isPaneEmphasized() const { return m_paneEmphasized; }
    // Redraws the rows that exist when the value changes; never reloads.
    void setPaneEmphasized(bool emphasized);

    bool isGroupHeaderRow(int row) const;
    // Whole rows of the model, one range per run of neighbouring rows (rows ascending).
    static QItemSelection rowsSelection(const QAbstractItemModel *model, const QList<int> &rows);
    void setModel(QAbstractItemModel *model) override;
    // The headers get a selection of their own that stays empty (see the definition).
    void setSelectionModel(QItemSelectionModel *selectionModel) override;
    // Go Up from a list: Backspace, and the desktop's Alt+Up beside it.
    static bool isGoUpKey(const QKeyEvent *event);
    // The next update that shows folder anew shows it scrolled to
    // scrollValue instead of at its top: Back returning to where the list was.
    void returnTo(const QString &folder, int scrollValue);

protected:
    // Home and End go to the first and last row (not cell), as in every file
    // list; group titles are skipped.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent *event) override;
    // The list with the keys marks its current row with the focus ring.
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void scrollContentsBy(int dx, int dy) override;
    // The settings every file table shares: whole rows in an extended
    // selection, no grid or frame, a header that reports clicks (the rows
    // are ordered by the list, never by the view) and copy-only drags.
    void setUpFileTable();
    // Each update names the folder it shows (nothing for a list of no one
    // folder). A folder entered anew starts at its top, wherever the last one
    // was scrolled to; the same folder listed again keeps its place.
    void noteShownFolder(const std::optional<QString> &folder);

private:
    void updateGroupSpans();
    // The current row in the viewport's coordinates; empty without one.
    QRect currentRowRect() const;

    bool m_paneEmphasized = true;
    bool m_ringsWhole = false; // the last paint ringed the whole list
    std::optional<std::optional<QString>> m_shownFolder; // outer: whether any update named one
    struct ReturnPlace
    {
        QString folder;
        int scrollValue = 0;
        int tries = 0;
    };
    std::optional<ReturnPlace> m_returnPlace;
};
