#pragma once

#include "models/RemoteFileItem.h"
#include "platform/AlertPresenter.h"

#include <QObject>
#include <QStringList>

class PaneActions;
class QAction;
class QPoint;
class RemoteFileTableView;

// The context menus of a remote table (a row's and the empty space's) and
// the commands only the table has: open, rename, open in browser, folder
// sizes, Download Now, Remove Download and Open Terminal. Which items show
// depends on the selection and on the capabilities of the pane's backend.
// Copy, Paste, New Folder and Delete are the pane's actions (PaneActions),
// the same ones its header buttons and keys trigger.
class RemoteTableCommands : public QObject
{
    Q_OBJECT
public:
    explicit RemoteTableCommands(RemoteFileTableView *table);

    // The items of the menu for a right click at a viewport position.
    QList<QAction *> menuAt(const QPoint &viewportPosition);
    QList<QAction *> emptySpaceMenu();

    void openInBrowser(const RemoteFileItem &item);
    void calculateSize(const RemoteFileItem &item);
    void downloadNow(const QList<RemoteFileItem> &items);
    void removeDownload(const QList<RemoteFileItem> &items);
    // Opens a terminal with a login shell on the server in the folder shown.
    void openTerminal();

    // "Remove Download of …?" with what it would free; a single "OK" when nothing is local.
    static AlertRequest removeDownloadQuestion(const QList<RemoteFileItem> &items, qint64 bytes);
    // A warning (or critical) alert with one "OK", shown without waiting.
    static void showAlert(const QString &title, const QString &text, QObject *window,
                          AlertRequest::Style style = AlertRequest::Style::warning);

private:
    QList<QAction *> rowMenu(int row);
    QAction *paneAction(QAction *(PaneActions::*action)() const) const;
    QAction *newFolderItem() const;
    QAction *pasteItem() const;
    QAction *openTerminalItem();
    bool has(int capability) const;

    RemoteFileTableView *m_table;
};
