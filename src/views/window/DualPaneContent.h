#pragma once

#include <QWidget>

class FileBrowserPane;
class ResizableSplitView;

// Two local browser panes side by side over a draggable boundary, one of
// them active (the one last pressed in), with the window's toast layer over
// them. It stands in for the main window's content until that exists.
class DualPaneContent : public QWidget
{
    Q_OBJECT
public:
    DualPaneContent(const QString &leftFolder, const QString &rightFolder, QWidget *parent = nullptr);

    FileBrowserPane *left() const { return m_left; }
    FileBrowserPane *right() const { return m_right; }
    FileBrowserPane *activePane() const;
    void activate(FileBrowserPane *pane);
    ResizableSplitView *split() const { return m_split; }

private:
    FileBrowserPane *m_left;
    FileBrowserPane *m_right;
    ResizableSplitView *m_split;
};
