#pragma once

#include "models/FileItem.h"
#include "models/RemoteConnectionType.h"
#include "models/RemoteDragData.h"
#include "models/RemoteFileItem.h"
#include "services/local/LocalReplace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// The one reader and writer of the system clipboard, and the engine that
// pastes files into a local folder. Every clipboard operation runs on the
// GUI thread; a paste moves its file work off it by itself.
//
// Copying local items publishes file URLs; copying remote items publishes
// only the private remote-files record, which names the connection. Every
// change posts NotificationHub::clipboardDidChange.
class ClipboardService
{
public:
    ClipboardService() = delete;

    // Clipboard writes. Each logs, posts the notification and shows
    // "Copied 1 item" / "Copied <n> items" for 1.5 s.
    static void copyLocalItems(const QList<FileItem> &items);
    static void copyRemoteItems(const QList<RemoteFileItem> &items, RemoteConnectionType connectionType,
                                const QString &connectionId);

    // Whether the clipboard offers at least one local file URL.
    static bool hasFileURLs();
    // The clipboard's local file URLs in clipboard order, leaving out any
    // other URLs beside them; empty when there are none.
    static QList<QUrl> readFileURLs();
    // Whether the clipboard carries the remote-files record (without reading it).
    static bool hasRemoteItems();
    // The remote-files record; no value when missing or unreadable.
    static std::optional<RemoteDragData> readRemoteItems();
    // Empties the clipboard and posts the notification.
    static void clear();

    // Names of the sources whose target in the destination folder already
    // exists. Links are not followed: a link at the target, even a dangling
    // one, is a conflict. A source pasted into its own folder is no conflict.
    // Looks at the disk on a worker: the folder may be on a slow mount.
    static QCoro::Task<QStringList> conflictingNames(QList<QUrl> sources, QUrl destinationFolder);

    // Copies the sources into the destination folder with a progress toast
    // and returns the names pasted, in source order. Sources whose target
    // exists are left out unless replace is set. Every copy is written under
    // a temporary sibling name and put in place only once complete (swapped
    // with the item it replaces), so an old item survives any failure and
    // an item that took the name meanwhile is never overwritten. A source pasted onto itself is
    // skipped. Pasting a folder into itself or over a folder that contains
    // it is refused before anything is copied. Throws FileOperationError;
    // jobs finished before a failure stay, the failed one leaves nothing.
    // With answered, only the items named there are replaced, and of each
    // only what still reads as the user answered on it goes (LocalReplace).
    static QCoro::Task<QStringList> paste(QList<QUrl> sources, QUrl destinationFolder, bool replace,
                                          std::optional<LocalReplace::AnsweredItems> answered = std::nullopt);

    // paste() of the clipboard's file URLs, read now. After a successful
    // paste (even one that skipped everything) the clipboard is cleared and
    // the notification posted; with no file URLs it returns an empty list
    // and leaves the clipboard alone; on failure the clipboard is kept.
    static QCoro::Task<QStringList> pasteFromClipboard(QUrl destinationFolder, bool replace);
    // The same for the clipboard's file URLs as they were read before (when
    // the user was asked about them): those are pasted, whatever the
    // clipboard holds by then, and it is cleared only while it still holds them.
    static QCoro::Task<QStringList> pasteFromClipboard(QList<QUrl> urls, QUrl destinationFolder, bool replace,
                                                       std::optional<LocalReplace::AnsweredItems> answered = std::nullopt);

    // Loads the context-menu icons and touches the clipboard once, so the
    // first menu and the first Paste check do not pay for it.
    static void warmUp();
};
