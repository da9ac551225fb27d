#pragma once

#include "models/FileItem.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

class FileTableView;
class QAction;
class QPoint;

// The commands of a local file table and its two context menus (a row's
// and the empty space's): open, rename, copy, paste with its replace
// question, new folder, folder sizes, the other pane, Terminal, and moving
// to the Trash with its confirmation and failure report. File work runs off
// the GUI thread; alerts go through the installed AlertPresenter.
class FileTableCommands : public QObject
{
    Q_OBJECT
public:
    explicit FileTableCommands(FileTableView *table);

    // The items of the menu for a right click at a viewport position.
    QList<QAction *> menuAt(const QPoint &viewportPosition);
    QList<QList<QAction *>> emptySpaceMenuSections();

    void copySelection();
    void pasteFromClipboard();
    void createNewFolder();
    void confirmDelete(const QList<FileItem> &items);
    void calculateSizes(const QList<FileItem> &folders);
    void openTerminal();
    void openCurrentFolderInOtherPane();

    // "Could not delete "name"." or the count and the names on a line of their own.
    static QString deleteFailureText(const QStringList &names);

Q_SIGNALS:
    // A command finished its file work (for callers that wait on it).
    void pasteFinished(const QStringList &names, const QString &error);
    void folderCreated(const QString &path, const QString &error);
    void trashFinished(const QStringList &failedNames);

private:
    QList<QAction *> rowMenu(int row);
    QAction *commandItem(const QString &title, const QString &symbol, void (FileTableCommands::*command)());
    QAction *pasteMenuItem();
    QAction *newFolderMenuItem();
    QAction *openInOtherPaneMenuItem();
    QAction *openTerminalMenuItem();
    bool canPaste() const;

    QCoro::Task<> paste();
    QCoro::Task<> askAndCreateFolder();
    QCoro::Task<> askAndTrash(QList<FileItem> items);
    void showError(const QString &message, const QString &informative, bool critical = false);

    FileTableView *m_table;
};
