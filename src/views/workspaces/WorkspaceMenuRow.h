#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class ToolbarIconButton;
#include "models/Workspace.h"

// One saved workspace in the workspaces popover: a click anywhere on its
// name side loads it; the three buttons update it with the current setup,
// open its edit sheet and ask to delete it. The row highlights under the
// pointer (at once when motion is reduced).
class WorkspaceMenuRow : public QWidget
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> onLoad;
        std::function<void()> onUpdate;
        std::function<void()> onEdit;
        std::function<void()> onDelete;
    };

    WorkspaceMenuRow(Workspace *workspace, Actions actions, QWidget *parent = nullptr);

    Workspace *workspace() const { return m_workspace; }
    // The symbol of the row's layout: "rectangle" for a single pane, else "rectangle.split.2x1".
    QString layoutSymbol() const { return m_layoutSymbol; }
    QWidget *loadArea() const { return m_loadArea; }
    ToolbarIconButton *updateButton() const { return m_update; }
    ToolbarIconButton *editButton() const { return m_edit; }
    ToolbarIconButton *deleteButton() const { return m_delete; }
    bool isHovered() const { return m_hovered; }
    double highlightOpacity() const { return m_highlight; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovered(bool hovered);

    QPointer<Workspace> m_workspace;
    Actions m_actions;
    QString m_layoutSymbol;
    QWidget *m_loadArea;
    ToolbarIconButton *m_update;
    ToolbarIconButton *m_edit;
    ToolbarIconButton *m_delete;
    bool m_hovered = false;
    double m_highlight = 0;
    QVariantAnimation m_animation;
};
