#pragma once

#include "services/workspaces/WorkspaceSnapshot.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;

// A small picture of a layout: "Single pane" or "Dual pane" and one tile per
// pane with its symbol (folder, Recents or cloud) and its folder's short
// name. The save and edit sheets show it. Names of local folders that need
// the file system (a volume's label) arrive from a worker thread, so drawing
// never waits on a mount.
class WorkspaceSummaryCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int stripMaxWidth = 360;
    static constexpr int stripHeight = 96;

    explicit WorkspaceSummaryCard(const WorkspaceSnapshot &snapshot, QWidget *parent = nullptr);

    void setSnapshot(const WorkspaceSnapshot &snapshot);
    // The header's text and the tiles' texts, as shown now.
    QString headerText() const;
    QStringList tileTexts() const;
    QWidget *strip() const { return m_strip; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void drawHeaderIcon();

    bool m_single = false;
    QLabel *m_headerIcon;
    QLabel *m_headerText;
    QWidget *m_strip;
    QHBoxLayout *m_stripLayout;
};
