#pragma once

#include "models/FileItem.h"

#include <QStyledItemDelegate>

#include <functional>

// Draws the cells of a file table: icon and name, location, size with its
// calculate/recalculate button or spinner, and the text columns, all scaled
// by the pane's zoom. Hidden items are drawn at half opacity, except their
// size. The name cell's editor is the rename field. It reads everything
// through the roles of FileTableModel, so any model answering them (the
// remote table's too) is drawn the same way.
class FileTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit FileTableDelegate(QObject *parent = nullptr);

    void setZoom(double zoom) { m_zoom = zoom; }
    double zoom() const { return m_zoom; }
    // The angle of the spinners, advanced by the table while something is measured.
    void setSpinnerPhase(int phase) { m_spinnerPhase = phase; }

    // Clicked the size button of a folder's row.
    std::function<void(const QModelIndex &)> onSizeButton;

    // Side of the size button: never below 16.
    static int sizeButtonSide(double zoom);
    static QRect sizeButtonRect(const QRect &cell, double zoom);
    // The part of a name a rename selects first: the name without its last
    // extension, or the whole name when that would leave nothing or everything.
    static int baseNameLength(const QString &name);
    // Opens the name editor of a row's name cell, scrolled into view: a file
    // with its base name selected, a folder with its whole name.
    static void beginNameEdit(QAbstractItemView *view, const QModelIndex &index, bool isDirectory);
    // The cell's column identifier (FileTableModel::ColumnIdRole).
    static QString columnOf(const QModelIndex &index);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

protected:
    // The icon of a name cell at a side of size pixels.
    virtual QIcon nameIcon(const QModelIndex &index, double size) const;
    // Room kept free at the trailing end of a name cell, for what a subclass draws there.
    virtual int nameTrailingWidth(const QModelIndex &index) const;
    // An indeterminate arc at the table's spinner phase.
    void paintSpinner(QPainter *painter, const QRectF &rect, const QColor &color) const;
    QFont cellFont(const QStyleOptionViewItem &option, double pointSize) const;

private:
    void paintHeader(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintName(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintSize(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintText(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    double m_zoom = 1.0;
    int m_spinnerPhase = 0;
};
