#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

// The folders a path-field search found, one row each: the folder's name and
// where it lies (the home folder written "~"). Hovering a row highlights it;
// a click opens it. The highlight belongs to the path bar, which also moves
// it with the arrow keys. Never takes focus. Assistive technology sees a list
// "Matching folders" whose items are the rows, the highlighted one selected.
class FolderMatchList : public QWidget
{
    Q_OBJECT
public:
    explicit FolderMatchList(QWidget *parent = nullptr);

    void setPaths(const QStringList &paths);
    const QStringList &paths() const { return m_paths; }
    void setHighlightedIndex(int index);
    int highlightedIndex() const { return m_highlighted; }
    void setOnOpen(std::function<void(const QString &)> onOpen) { m_onOpen = std::move(onOpen); }

    // The parent folder as shown: "~" or "~/Documents" inside the home folder, else as it is.
    static QString locationText(const QString &path, const QString &home);
    // What assistive technology reads for a row: "<name>, in <location>".
    static QString rowAccessibleText(const QString &path, const QString &home);
    // The rectangle of one row, for tests that point at it.
    QRect rowRect(int index) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void highlightedIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    int rowAt(QPoint point) const;
    int rowHeight() const;

    QStringList m_paths;
    int m_highlighted = 0;
    std::function<void(const QString &)> m_onOpen;
};
