#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>

class ModelContext;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class Workspace;
class WorkspaceList;
class WorkspaceMenuRow;

// The workspaces menu: "Save Current Setup…", then the saved workspaces,
// newest first, each a row that loads, updates, renames or deletes it. The
// list is live while the popover is open and scrolls beyond 320 pixels.
// Every action closes the popover first and then calls its callback.
class WorkspacesPopover : public QFrame
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void()> onSaveTapped;
        std::function<void(Workspace *)> onLoad;
        std::function<void(Workspace *)> onUpdate;
        std::function<void(Workspace *)> onEdit;
        std::function<void(Workspace *)> onDelete;
    };

    static constexpr int popoverWidth = 360;
    static constexpr int maxListHeight = 320;

    WorkspacesPopover(ModelContext *context, Callbacks callbacks, QWidget *parent = nullptr);

    QPushButton *saveButton() const { return m_saveButton; }
    // Shown when no workspace is saved.
    QLabel *emptyLabel() const { return m_emptyLabel; }
    QScrollArea *scrollArea() const { return m_scrollArea; }
    QList<WorkspaceMenuRow *> rows() const;
    // The dividers between rows (one fewer than the rows).
    int dividerCount() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildList();
    // Closes the popover, then runs the action.
    void closeThen(const std::function<void()> &action);

    Callbacks m_callbacks;
    WorkspaceList *m_list;
    QPushButton *m_saveButton;
    QLabel *m_emptyLabel;
    QLabel *m_caption;
    QScrollArea *m_scrollArea;
    QWidget *m_rowsHost;
    QVBoxLayout *m_rowsLayout;
};
