#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// Process-wide notifications, one signal per notification name. Lives on the
// GUI thread; emit from there.
class NotificationHub : public QObject
{
    Q_OBJECT
public:
    static NotificationHub &instance();

Q_SIGNALS:
    // "com.corvanthel.clipboardDidChange"
    void clipboardDidChange();
    // The file URLs of the clipboard as it is now were read (on a worker,
    // once per change): what offers Paste by the clipboard's formats alone
    // until then reads them.
    void clipboardFileURLsRead();
    // "com.corvanthel.revealInCorvanthel"
    void revealInCorvanthel(const QUrl &fileUrl);
    // "RecentFolderStoreDidChange"
    void recentFolderStoreDidChange();
    // The application became active.
    void applicationDidBecomeActive();
    // A local item moved from one path to another (a rename); whatever lay
    // below a folder moved with it. Every cache keyed by path follows this,
    // through PathText::movedPath.
    void pathMoved(const QString &from, const QString &to);
    // Local items left their places for good (the Trash), each with whatever
    // lay below it. A long trash reports them in batches, and every cache
    // goes over its entries once per batch, never once per item.
    void pathsRemoved(const QStringList &paths);
    // What a local folder holds was changed by the program outside any
    // pane's command (an interrupted replace finished at start-up): a pane
    // showing it lists it again, whether or not it watches the folder.
    void folderChanged(const QString &folder);

private:
    NotificationHub() = default;
};
