#include "services/transfers/ClipboardService.h"

#include "platform/PathText.h"
#include "platform/NotificationHub.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/ReleaseOnWorker.h"
#include "services/transfers/PasteEngine.h"
#include "services/transfers/ToastCenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace {

// Other Linux file managers paste copied files from this format.
constexpr auto gnomeCopiedFilesType = "x-special/gnome-copied-files";

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

QString copiedMessage(qsizetype count)
{
    return count == 1 ? QStringLiteral("Copied 1 item") : QStringLiteral("Copied %1 items").arg(count);
}

void announceCopy(qsizetype count)
{
    Q_EMIT NotificationHub::instance().clipboardDidChange();
    ToastCenter::shared().show(copiedMessage(count), ToastCenter::completionMessageDuration);
}

}

void ClipboardService::copyLocalItems(const QList<FileItem> &items)
{
    auto *mimeData = new QMimeData;
    QList<QUrl> urls;
    QByteArray copiedFiles = "copy";
    urls.reserve(items.size());
    for (const FileItem &item : items) {
        const QUrl url = item.path();
        urls.append(url);
        copiedFiles += '\n' + url.toEncoded();
    }
    mimeData->setUrls(urls);
    mimeData->setData(QLatin1String(gnomeCopiedFilesType), copiedFiles);
    clipboard()->setMimeData(mimeData);
    LOG_INFO(QStringLiteral("Copied %1 item(s)").arg(items.size()));
    announceCopy(items.size());
}

void ClipboardService::copyRemoteItems(const QList<RemoteFileItem> &items, RemoteConnectionType connectionType,
                                       const QString &connectionId)
{
    const RemoteDragData payload = RemoteDragData::fromItems(connectionType, connectionId, items);
    clipboard()->setMimeData(payload.toMimeData().release());
    LOG_INFO(QStringLiteral("Copied %1 remote item(s)").arg(items.size()));
    announceCopy(items.size());
}

bool ClipboardService::hasFileURLs()
{
    const QMimeData *mimeData = clipboard()->mimeData();
    if (!mimeData || !mimeData->hasUrls())
        return false;
    const QList<QUrl> urls = mimeData->urls();
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
}

QList<QUrl> ClipboardService::readFileURLs()
{
    const QMimeData *mimeData = clipboard()->mimeData();
    if (!mimeData || !mimeData->hasUrls())
        return {};
    // Another program's copy may mix web links with files: the files are
    // what a paste can take, and Paste is offered whenever there is one.
    QList<QUrl> urls = mimeData->urls();
    urls.removeIf([](const QUrl &url) { return !url.isLocalFile(); });
    return urls;
}

bool ClipboardService::hasRemoteItems()
{
    return RemoteDragData::isOffered(clipboard()->mimeData());
}

std::optional<RemoteDragData> ClipboardService::readRemoteItems()
{
    return RemoteDragData::fromMimeData(clipboard()->mimeData());
}

void ClipboardService::clear()
{
    clipboard()->clear();
    Q_EMIT NotificationHub::instance().clipboardDidChange();
}

void ClipboardService::warmUp()
{
    // The theme icons the context menus and pane buttons show.
    static const char *const iconNames[] = {
        "folder-download", "document-save", "document-open", "edit-paste", "edit-copy", "folder",
        "folder-new", "network-server", "network-offline", "document-edit", "view-split-left-right",
        "go-previous", "bookmark-new", "bookmark-remove", "utilities-terminal", "user-trash",
    };
    for (const char *name : iconNames)
        (void)QIcon::fromTheme(QLatin1String(name));
    (void)hasFileURLs();
    (void)hasRemoteItems();
}

QCoro::Task<QStringList> ClipboardService::conflictingNames(QList<QUrl> sources, QUrl destinationFolder)
{
    // The sources' paths are read on the worker too: a great many take a while.
    QFuture<QStringList> looking = QtConcurrent::run([sources, destinationFolder] {
        const QString folder = NativePath::pathFromUrl(destinationFolder);
        QStringList names;
        for (const QUrl &source : sources) {
            const QString path = NativePath::pathFromUrl(source);
            const QString name = PathText::lastComponent(path);
            if (!PathText::isPlainName(name) || PasteEngine::landsOnItself(path, folder))
                continue;
            if (FileCopier::exists(PathText::child(folder, name)))
                names.append(name);
        }
        return names;
    });
    co_return co_await looking;
}

QCoro::Task<QStringList> ClipboardService::paste(QList<QUrl> sources, QUrl destinationFolder, bool replace,
                                                 std::optional<LocalReplace::AnsweredItems> answered)
{
    // Read on a worker: the paths of a great many items take a while.
    const auto localPaths = [sources] {
        QStringList paths;
        for (const QUrl &source : sources) {
            if (source.isLocalFile())
                paths.append(NativePath::pathFromUrl(source));
        }
        return paths;
    };
    QCoro::Task<QStringList> reading = resultFromWorker(localPaths);
    const QStringList paths = co_await std::move(reading);
    const QString folder = NativePath::pathFromUrl(destinationFolder);
    QCoro::Task<QList<PasteEngine::CopyJob>> planning
        = PasteEngine::planCopyJobsOffThread(paths, folder, replace, std::move(answered));
    const QList<PasteEngine::CopyJob> jobs = co_await std::move(planning);
    if (jobs.isEmpty())
        co_return QStringList();

    ToastCenter &toasts = ToastCenter::shared();
    const QUuid toastId = toasts.begin(QStringLiteral("Preparing to copy…"), ToastProgress::Indicator::bar,
                                      ToastCenter::transferRevealDelay);
    QStringList names;
    try {
        names = co_await PasteEngine::executeCopyJobs(jobs, toastId);
    } catch (...) {
        toasts.finish(toastId);
        throw;
    }
    toasts.finish(toastId, copiedMessage(names.size()));
    LOG_INFO(QStringLiteral("Copied %1 item(s)").arg(names.size()));
    co_return names;
}

QCoro::Task<QStringList> ClipboardService::pasteFromClipboard(QUrl destinationFolder, bool replace)
{
    // The clipboard is read here, on the GUI thread, once.
    QCoro::Task<QStringList> pasting = pasteFromClipboard(readFileURLs(), destinationFolder, replace);
    co_return co_await std::move(pasting);
}

QCoro::Task<QStringList> ClipboardService::pasteFromClipboard(QList<QUrl> urls, QUrl destinationFolder, bool replace,
                                                              std::optional<LocalReplace::AnsweredItems> answered)
{
    if (urls.isEmpty())
        co_return QStringList();
    QCoro::Task<QStringList> pasting = paste(urls, destinationFolder, replace, std::move(answered));
    const QStringList names = co_await std::move(pasting);
    // Something copied while the paste ran is the user's new clipboard: keep it.
    if (readFileURLs() == urls)
        clear();
    co_return names;
}
