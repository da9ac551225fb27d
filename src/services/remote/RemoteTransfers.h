#pragma once

#include "models/RemoteFileItem.h"
#include "services/local/LocalReplace.h"
#include "services/remote/LocalUploadSource.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/StagedReplace.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class RemoteFolderSizeCalculator;

// Copies between this computer and one connection, with progress toasts:
// uploads into a remote folder, downloads into a local folder, and the one
// way an item is replaced. Needs no pane: a pane's listing uses it, and so
// does a drop from a connection no pane shows. Lives on the GUI thread; hold
// it by shared_ptr, since a running transfer keeps it alive.
//
// Replacing is decided here and done by StagedReplace: the old item goes only
// once the new one is complete. Where the backend can rename, the new item is
// written beside the old one under a hidden name, the old one is moved aside,
// the new one renamed into place and only then the old one deleted. Where it
// cannot (S3), the new item is written in place, which overwrites what it
// shares with the old one, and only then is what is left of the old one
// deleted; the files it overwrites are first copied on the server into a
// hidden folder beside it (where the backend copiesOnServer), put back if the
// upload fails and removed either way. Every such replace keeps a durable
// record, so that a failure, a cut, a quit or a crash on the way ends with the
// old item or the new one whole, now or at the next connection.
// Before an item is written, a record an earlier replace of it left is
// settled first, so that no retry of that replace acts after this copy.
class RemoteTransfers : public std::enable_shared_from_this<RemoteTransfers>
{
public:
    // sizes is the calculator whose remembered sizes a replaced folder drops;
    // without one the transfers keep their own.
    static std::shared_ptr<RemoteTransfers> create(std::shared_ptr<RemoteBackend> backend,
                                                   std::shared_ptr<RemoteFolderSizeCalculator> sizes = {});

    const std::shared_ptr<RemoteBackend> &backend() const { return m_backend; }

    // Folders a question named, by path, each with its tree (ReplaceSteps::remoteShape)
    // as read when the user answered.
    using AnsweredTrees = QHash<QString, ReplaceSteps::ItemShape>;

    // The hidden names an upload that replaces writes under while it runs.
    static constexpr auto stagingPrefix = StagedReplace::stagingPrefix;
    static constexpr auto replacedPrefix = StagedReplace::replacedPrefix;
    // How often a download without byte reports from its backend measures what has arrived.
    static constexpr std::chrono::milliseconds downloadPollInterval{400};

    // The sum of the items' sizes when every one is a regular file and the
    // sum is at least 1 byte; otherwise no total.
    static std::optional<qint64> uploadTotalSize(const QList<LocalUploadSource> &sources);
    static QString uploadCompletionText(int count);
    // Progress of a transfer toast that is still running: completed only
    // rises and never passes a present total.
    static void applyProgress(const QUuid &toastId, const std::optional<QString> &title, qint64 value,
                              std::optional<qint64> total);

    // What a listing hears of an upload: an item about to be written, and
    // one whose transfer failed (by path). Either may be empty.
    struct UploadListener
    {
        std::function<void(const RemoteFileItem &)> started;
        std::function<void(const QString &)> failed;
    };
    // The item of a folder's contents that a local item meets under the name
    // it gets there: one of its own kind, else, where a file and a folder
    // cannot share a name, one of the other kind. The question before an
    // upload and the upload itself decide by this one test.
    static std::optional<RemoteFileItem> itemMet(const QString &remoteName, bool isFolder,
                                                 const QList<RemoteFileItem> &contents, const RemoteBackend &backend);
    // Uploads local files and folders into folder with a progress toast.
    // listed is what the caller's lookup of the folder found (itemMet): a
    // file met by a file is overwritten by the backend; a folder meeting an
    // item (or a file meeting a folder) is refused, or with replaceExisting
    // replaced through StagedReplace. Callers ask the user on that same
    // lookup before passing replaceExisting. An item the lookup found
    // nothing for goes only where nothing is: the server is asked first, and
    // a name taken since is refused before anything is written. The items go
    // in the order given; two of them that would get one remote name are
    // refused before anything is sent. Stops at the first failure and throws
    // it; returns the number of URLs. answered: the tree of each folder of
    // listed (by its path) as the user answered on it; a replace of that
    // folder deletes nothing but what still reads as it.
    QCoro::Task<int> upload(QList<QUrl> urls, QString folder, QList<RemoteFileItem> listed, bool replaceExisting,
                            UploadListener listener = {}, AnsweredTrees answered = {});
    // Writes the local item to remotePath; with replaced, replaces that item
    // as described above, where given as its tree was when the user answered.
    QCoro::Task<> uploadItem(QUrl localUrl, QString remotePath, std::optional<RemoteFileItem> replaced,
                             RemoteBackend::ProgressCallback progress,
                             std::optional<ReplaceSteps::ItemShape> answered = std::nullopt);

    // One planned download: the remote item, its local name and where it ends
    // up, and where the backend writes. A job with a writeTarget of its own
    // writes there and puts the item at its destination only once complete:
    // replacing the item there when replacesExisting, else only while the
    // place is still free. answered: the item it replaces as the user
    // answered on it; without it, the item as the job begins.
    struct DownloadJob
    {
        QString remotePath;
        QString name;
        QString destination;
        QString writeTarget;
        bool replacesExisting = false;
        std::optional<LocalReplace::Answered> answered;
        bool operator==(const DownloadJob &) const = default;
    };
    // Copies remote items into a local folder with a progress toast, in the
    // order given. Each item arrives under a hidden temporary name beside its
    // destination and takes its name only once complete, so a download that
    // fails or is cut leaves nothing under the real name. An existing local
    // item is skipped, or with overwrite replaced in one step, so a failed
    // download leaves it as it was. listed gives the sizes of files already
    // known. With answered, only the items named there are replaced, and of
    // each only what still reads as the user answered on it goes, however
    // long the items before it take (LocalReplace). Returns the names
    // downloaded, in order. A remote path whose last component cannot be a
    // local name ("", ".", "..", "/" or NUL inside) is refused before
    // anything is written.
    QCoro::Task<QStringList> copyToLocalFolder(QStringList remotePaths, QString localFolder, bool overwrite,
                                               QList<RemoteFileItem> listed = {},
                                               std::optional<LocalReplace::AnsweredItems> answered = std::nullopt);
    // The jobs for a copy; throws for a name that is not a plain name. Looks at the disk.
    static QList<DownloadJob> planDownloadJobs(const QStringList &remotePaths, const QString &localFolder,
                                               bool overwrite,
                                               const std::optional<LocalReplace::AnsweredItems> &answered = std::nullopt);
    QCoro::Task<QStringList> runDownloadJobs(QList<DownloadJob> jobs, QUuid toastId, QList<RemoteFileItem> listed);
    // One size per job: a file's from listed, or from one listing of its
    // folder for all the files of that folder not in listed; only folders
    // are measured.
    QCoro::Task<QList<qint64>> expectedDownloadSizes(QList<DownloadJob> jobs, QList<RemoteFileItem> listed);
    static QString downloadToastTitle(const QList<DownloadJob> &jobs);
    static QString downloadCompletionText(int count);

    RemoteTransfers(std::shared_ptr<RemoteBackend> backend, std::shared_ptr<RemoteFolderSizeCalculator> sizes);

private:
    void forgetSize(const RemoteFileItem &item) const;

    std::shared_ptr<RemoteBackend> m_backend;
    std::shared_ptr<RemoteFolderSizeCalculator> m_sizes;
};
