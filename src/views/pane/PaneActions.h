#pragma once

#include "models/RemoteDragData.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>


class BrowserPaneState;
class QAction;
class QKeyEvent;
class QWidget;

// The commands of one pane as actions: one QAction per command, with its
// shortcut, title, symbol and enabled state read from the pane state's
// queries, and one pane command behind it. The header buttons, the table's
// context menus and keys trigger these actions and drops go through
// dropLocalFiles, so every way of asking for a command runs the same code.
// GUI thread only.
class PaneActions : public QObject
{
    Q_OBJECT
public:
    enum class Command { copy, paste, newFolder, moveToTrash, dropCopy, dropUpload, dropDownload };
    Q_ENUM(Command)
    // Where a command was asked for. The command is the same everywhere,
    // but it reports in the words of the place that asked: the header
    // buttons and the menu bar say "Operation Failed", a table and the
    // sidebar name what failed, and a table's Delete lists the items it
    // could not delete and logs those it moved as a table does.
    enum class Asker { pane, table, sidebar };

    // alertsOn: a widget of the window that carries the commands' alerts.
    PaneActions(BrowserPaneState *pane, QWidget *alertsOn, QObject *parent = nullptr);

    BrowserPaneState *pane() const;
    QAction *copyAction() const { return m_copy; }
    QAction *pasteAction() const { return m_paste; }
    QAction *newFolderAction() const { return m_newFolder; }
    QAction *deleteAction() const { return m_delete; }
    // Renaming happens in place, in the view that shows the item: the
    // action asks for it through renameRequested.
    QAction *renameAction() const { return m_rename; }

    // The item for a table's context menu: read again first (the clipboard
    // may have changed in another application), and nothing while it is
    // disabled. New Folder and Delete are items that run the same command
    // as the action, reporting a failure as the table does.
    QAction *tableMenuItem(QAction *(PaneActions::*action)() const);

    // Triggers, for a key pressed in a table, the command whose shortcut the
    // key is; true when one has it, also when that command is disabled (the
    // key is spent either way).
    bool triggerShortcut(const QKeyEvent *event);
    // New Folder in folder, or in the folder shown when none is given (a
    // row of the sidebar names its own folder).
    void newFolderIn(const std::optional<QString> &folder, Asker asker);
    // Copies dropped local files into a folder of the local side.
    void dropLocalFiles(const QList<QUrl> &urls, const QString &destination);
    // Uploads local files dropped on the remote side into the folder it shows.
    void uploadDroppedFiles(const QList<QUrl> &urls);
    // Downloads remote items dropped on the local side into the folder it shows.
    void dropRemoteItems(const RemoteDragData &items);

    // Reads the pane's queries and the clipboard again.
    void refresh();

Q_SIGNALS:
    // The pane's selection, folder, mode or the clipboard changed, and the
    // actions were read again (what names the commands may have changed too).
    void changed();
    // The rename action asks the view showing this local item to open its name for editing.
    void renameRequested(const QString &itemId);
    // A command started by an action has finished its work.
    void finished(PaneActions::Command command);

private:
    void watchPane();
    void run(Command command, QCoro::Task<> task, const QString &description);
    void deleteSelection(Asker asker);
    QObject *alertWindow() const;

    QPointer<BrowserPaneState> m_pane;
    QPointer<QWidget> m_alertsOn;
    QList<QMetaObject::Connection> m_paneConnections;
    QAction *m_copy;
    QAction *m_paste;
    QAction *m_newFolder;
    QAction *m_delete;
    QAction *m_rename;
};
