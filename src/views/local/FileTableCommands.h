#pragma once

#include "models/FileItem.h"

#include <QObject>
#include <QStringList>

class FileTableView;
class PaneActions;
class QAction;
class QPoint;

// The context menus of a local file table (a row's and the empty space's)
// and the commands only the table has: open, rename, folder sizes, the
// other pane and Terminal. Copy, Paste, New Folder and Delete are the pane's
// actions (PaneActions), the same ones its header buttons and keys trigger.
class FileTableCommands : public QObject
{
    Q_OBJECT
public:
    explicit FileTableCommands(FileTableView *table);

    // The items of the menu for a right click at a viewport position.
    QList<QAction *> menuAt(const QPoint &viewportPosition);
    QList<QList<QAction *>> emptySpaceMenuSections();

    void calculateSizes(const QList<FileItem> &folders);
    void openTerminal();
    void openCurrentFolderInOtherPane();

private:
    QList<QAction *> rowMenu(int row);
    QAction *commandItem(const QString &title, const QString &symbol, void (FileTableCommands::*command)());
    // The pane's action when the table has a pane and the action is enabled.
    QAction *paneAction(QAction *(PaneActions::*action)() const) const;
    QAction *pasteMenuItem() const;
    QAction *newFolderMenuItem() const;
    QAction *openInOtherPaneMenuItem();
    QAction *openTerminalMenuItem();

    FileTableView *m_table;
};
