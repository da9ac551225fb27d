#pragma once

#include "platform/AlertPresenter.h"

#include "models/RemoteDragData.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>

// The alerts of the pane commands (the commands themselves are operations
// of BrowserPaneState). Counts are plain decimal digits.
namespace PaneCommands {

inline constexpr auto trashVerb = "moved to the Trash";
inline constexpr auto remoteDeleteVerb = "permanently deleted";
// Backends whose deleted items go to a trash of their own.
inline constexpr auto remoteTrashVerb = "moved to the trash";
// Why items of a remote connection, copied or dragged, can't land in a
// remote folder: there is no copy from one server (or one place on it) to
// another, only through this computer.
inline constexpr auto remoteToRemoteRefusal
    = "Items on a server can't be copied straight to a remote folder. Copy them to a folder on this computer "
      "first, then copy them from there.";

// The id of an item called name in a folder, spelled as listings spell it:
// no "//" after the root, no trailing "/".
QString itemPath(const QString &folder, const QString &name);

// Before a paste replaces anything: "Replace Existing File?" for one name,
// "Replace <n> Existing Items?" for more. The question names the folder
// (folderName, as the pane shows it): the pane may show another by the time
// it is read.
AlertRequest replacePrompt(const QStringList &conflictingNames, const QString &folderName);
// Before a drop onto the local list replaces anything: "Replace Existing Files?".
AlertRequest dropReplacePrompt(const QStringList &conflictingNames);
// The confirmation before a delete; verb is one of the verbs above. The
// question for several items names the folder they are in, when they share one.
AlertRequest deleteConfirmation(const QStringList &names, bool anyFolder, const QString &verb,
                                const std::optional<QString> &folderName);
// An item a delete could not move to the Trash, by the name the list
// shows, and why (the error's own text).
struct TrashFailure
{
    QString name;
    QString reason;
};
// The summary of the items a delete could not move to the Trash, with why:
// one name alone, or the first few after "Could not delete <n> items:" (on
// the same line for the header and the toolbar, under a line break for a
// table) and how many more, so the alert stays a few lines long.
AlertRequest deleteFailedAlert(const QList<TrashFailure> &failures);
AlertRequest tableDeleteFailedAlert(const QList<TrashFailure> &failures);
// The alert a failed command shows: the error's text under a title that
// depends on where the command was asked for.
struct FailureAlert
{
    AlertRequest::Style style = AlertRequest::Style::warning;
    QString title = QStringLiteral("Operation Failed");

    AlertRequest with(const QString &errorText) const;
};
// "Operation Failed": the words of the header buttons and the menu bar.
FailureAlert operationFailed();
// A table's or the sidebar's New Folder.
FailureAlert createFolderFailed();
// A table's Delete of remote items.
FailureAlert deleteFailed();

// A long trash of local items reports what has left in batches, at most
// one per interval: each is one notification of the hub.
inline constexpr std::chrono::milliseconds trashBatchInterval{100};

// What one delete says, in the words of the place that asked for it: the
// summary of the items it could not move to the Trash, the log line of an
// item it moved, and the alert of a failed remote delete.
struct DeleteTexts
{
    AlertRequest (*failedAlert)(const QList<TrashFailure> &failures);
    QString (*movedLine)(const QString &path);
    FailureAlert failure;
};
// The header's and the toolbar's Delete: the names on one line, the moved item's path.
DeleteTexts paneDeleteTexts();
// A table's Delete, by menu or key: the names under a line break, the moved
// item's file URL, and "Delete Failed" for a remote failure.
DeleteTexts tableDeleteTexts();

// Why remote items from a drag or the clipboard can't be copied into a local
// folder, or nothing when they can: their connection must be open in this
// process (paneConnectionId names the pane's own attached connection), and
// every name must be a plain file name. The record may come from any program.
std::optional<QString> remoteItemsProblem(const RemoteDragData &data, const QString &paneConnectionId);

}

class BrowserPaneState;

namespace PaneCommands {

// Copies remote items into a local folder of the pane: refused with an alert
// when remoteItemsProblem finds one, asking before anything is replaced, the
// pane counting the transfer; the listing and tree are read again and, when
// the folder is the one shown, the new items are selected. True once they
// are there. Never throws. dropped picks the drop's question over the paste's.
QCoro::Task<bool> downloadRemoteItems(QPointer<BrowserPaneState> state, RemoteDragData data, QString destination,
                                      bool dropped, QPointer<QObject> window);

}
