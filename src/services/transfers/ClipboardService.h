#pragma once

#include "models/FileItem.h"
#include "models/RemoteConnectionType.h"
#include "models/RemoteDragData.h"
#include "models/RemoteFileItem.h"
#include "services/local/LocalReplace.h"

#include <QList>
#include <QString>
#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

// The one reader and writer of the system clipboard, and the engine that
// pastes files into a local folder. Every clipboard operation runs on the
// GUI thread; a paste moves its file work off it by itself.
//
// Another program's copy may hold a great many paths: its file URLs are
// read once per change of the clipboard, their bytes taken on the GUI thread
// and parsed on a worker, and every reader until the next change shares
// that reading (NotificationHub::clipboardFileURLsRead tells when it lands).
// What this process wrote is known without reading it back.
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

    // Whether the clipboard offers at least one local file URL: by its
    // formats until its URLs are read (which this starts), then by them.
    // Never reads or parses the contents on the calling thread.
    static bool hasFileURLs();
    // The clipboard's local file URLs in clipboard order, leaving out any
    // other URLs beside them; empty when there are none. Waits for the
    // reading of this change, on a worker.
    static QCoro::Task<QList<QUrl>> fileURLs();
    // The same once read for the clipboard as it is now; nothing while the
    // reading runs (it is started).
    static std::optional<QList<QUrl>> readFileURLsIfRead();
    // The same at once: parses on the calling thread where the reading
    // hasn't landed. For callers outside the window (tests, tools).
    static QList<QUrl> readFileURLs();
    // The local file URLs of an uri-list's bytes, as QMimeData reads them.
    // Any thread.
    static QList<QUrl> localFileURLs(const QByteArray &uriList);
    // Whether the clipboard carries the remote-files record (without reading it).
    static bool hasRemoteItems();
    // The remote-files record; no value when missing or unreadable.
    static std::optional<RemoteDragData> readRemoteItems();
    // Empties the clipboard and posts the notification.
    static void clear();

    // Names of the sources whose target in the destination folder already
    // exists. Links are not followed: a link at the target, even a dangling
    // one, is a conflict. A source pasted into its own folder is no conflict.
    // Looks at the disk on a worker: the folder may be on a slow mount. A
    // stop set meanwhile ends the look at its next source.
    static QCoro::Task<QStringList> conflictingNames(QList<QUrl> sources, QUrl destinationFolder,
                                                     std::shared_ptr<std::atomic_bool> stop = {});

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
