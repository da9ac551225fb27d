#pragma once

#include <QStringList>
#include <QWidget>

#include <climits>
#include <functional>

class QAbstractButton;
class QAction;
class QToolButton;

// The breadcrumb segments of a path bar: the root, the ancestors menu (shown
// only while segments are hidden) and one segment per folder, fitted into the
// row's width (earliest folders hidden first, the current folder always
// shown). A click on a segment reports its index: -1 the root, 0 the first
// folder, and so on.
class BreadcrumbRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int spacing = 2;

    explicit BreadcrumbRow(QWidget *parent = nullptr);

    void setPath(const QString &rootLabel, const QStringList &components);
    void setOnNavigate(std::function<void(int)> onNavigate) { m_onNavigate = std::move(onNavigate); }

    // For tests: the root, the ancestors menu and the segments, and which are shown.
    QAbstractButton *rootButton() const;
    QToolButton *ancestorsButton() const { return m_ancestors; }
    // The width the current folder's name takes beside the overflow control (at the root, the
    // root's alone), its segment at most nameWidth wide.
    int currentFolderWidth(int nameWidth = INT_MAX) const;
    QList<QAbstractButton *> segmentButtons() const;
    QList<QWidget *> shownChildren() const;
    // The root, the ancestors menu and the segments in the order they are drawn, shown or not.
    QList<QWidget *> orderedChildren() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    QAbstractButton *m_root = nullptr;
    QAction *m_rootEntry = nullptr; // the root in the ancestors menu, while its segment is hidden
    QToolButton *m_ancestors = nullptr;
    QList<QAbstractButton *> m_segments;
    QStringList m_components;
    std::function<void(int)> m_onNavigate;
};
