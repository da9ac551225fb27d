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
#include <QFuture>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QPointer>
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

constexpr auto uriListType = "text/uri-list";

// The clipboard's file URLs as read for its current content. A change
// (QClipboard::dataChanged, ours or another program's) starts a new
// generation; its URLs are read at the first ask, once.
struct Reading
{
    quint64 generation = 0;
    std::optional<QList<QUrl>> fileUrls;
    std::optional<QFuture<QList<QUrl>>> parsing;
    // What this process last wrote, known without reading it back.
    QPointer<QMimeData> written;
    QList<QUrl> writtenUrls;
};

Reading &reading()
{
    static Reading state;
    return state;
}

void clipboardChanged()
{
    Reading &state = reading();
    ++state.generation;
    // Another program's copy may hold a great many.
    if (state.fileUrls)
        releaseOnWorker(std::move(*state.fileUrls));
    state.fileUrls.reset();
    state.parsing.reset();
    if (state.written && clipboard()->mimeData() == state.written.data())
        state.fileUrls = state.writtenUrls;
}

void followClipboard()
{
    static const bool following = [] {
        QObject::connect(clipboard(), &QClipboard::dataChanged, qApp, &clipboardChanged);
        return true;
    }();
    Q_UNUSED(following);
}

// Puts data on the clipboard, its local file URLs known at once.
void publish(QMimeData *data, QList<QUrl> localUrls)
{
    followClipboard();
    Reading &state = reading();
    state.written = data;
    state.writtenUrls = std::move(localUrls);
    const quint64 before = state.generation;
    clipboard()->setMimeData(data);
    // A platform that tells no change of its own still starts afresh.
    if (state.generation == before)
        clipboardChanged();
}

// The reading of the current generation, started if it isn't; nothing
// where the clipboard offers no URLs (then known to hold none).
std::optional<QFuture<QList<QUrl>>> startReading()
{
    followClipboard();
    Reading &state = reading();
    if (state.parsing)
        return state.parsing;
    const QMimeData *mimeData = clipboard()->mimeData();
    if (!mimeData || !mimeData->hasFormat(QLatin1String(uriListType))) {
        state.fileUrls = QList<QUrl>();
        return std::nullopt;
    }
    // The bytes are taken here (the clipboard lives on this thread), read on a worker.
    const QByteArray bytes = mimeData->data(QLatin1String(uriListType));
    const quint64 generation = state.generation;
    QFuture<QList<QUrl>> parsing = QtConcurrent::run(&ClipboardService::localFileURLs, bytes);
    state.parsing = parsing;
    parsing.then(qApp, [generation](const QList<QUrl> &urls) {
        Reading &now = reading();
        if (now.generation != generation || now.fileUrls)
            return;
        now.fileUrls = urls;
        now.parsing.reset();
        Q_EMIT NotificationHub::instance().clipboardFileURLsRead();
    });
    return parsing;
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
    urls.removeIf([](const QUrl &url) { return !url.isLocalFile(); });
    publish(mimeData, std::move(urls));
    LOG_INFO(QStringLiteral("Copied %1 item(s)").arg(items.size()));
    announceCopy(items.size());
}

void ClipboardService::copyRemoteItems(const QList<RemoteFileItem> &items, RemoteConnectionType connectionType,
                                       const QString &connectionId)
{
    const RemoteDragData payload = RemoteDragData::fromItems(connectionType, connectionId, items);
    publish(payload.toMimeData().release(), {});
    LOG_INFO(QStringLiteral("Copied %1 remote item(s)").arg(items.size()));
    announceCopy(items.size());
}

bool ClipboardService::hasFileURLs()
{
    if (const std::optional<QList<QUrl>> read = readFileURLsIfRead())
        return !read->isEmpty();
    // The reading runs: the formats say whether there may be files.
    return reading().parsing.has_value();
}

std::optional<QList<QUrl>> ClipboardService::readFileURLsIfRead()
{
    startReading();
    return reading().fileUrls;
}

QCoro::Task<QList<QUrl>> ClipboardService::fileURLs()
{
    for (;;) {
        const std::optional<QFuture<QList<QUrl>>> parsing = startReading();
        if (const std::optional<QList<QUrl>> &read = reading().fileUrls)
            co_return *read;
        if (!parsing)
            co_return QList<QUrl>();
        const quint64 generation = reading().generation;
        QFuture<QList<QUrl>> waiting = *parsing;
        QList<QUrl> urls = co_await waiting;
        // What was read is the clipboard's only while nothing was copied meanwhile.
        if (reading().generation == generation)
            co_return urls;
    }
}

QList<QUrl> ClipboardService::readFileURLs()
{
    const std::optional<QFuture<QList<QUrl>>> parsing = startReading();
    if (const std::optional<QList<QUrl>> &read = reading().fileUrls)
        return *read;
    return parsing ? parsing->result() : QList<QUrl>();
}

QList<QUrl> ClipboardService::localFileURLs(const QByteArray &uriList)
{
    // Read as QMimeData reads an uri-list, in a reader of this thread's own.
    QMimeData parsed;
    parsed.setData(QLatin1String(uriListType), uriList);
    // Another program's copy may mix web links with files: the files are
    // what a paste can take, and Paste is offered whenever there is one.
    QList<QUrl> urls = parsed.urls();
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
    followClipboard();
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

QCoro::Task<QStringList> ClipboardService::conflictingNames(QList<QUrl> sources, QUrl destinationFolder,
                                                            std::shared_ptr<std::atomic_bool> stop)
{
    // The sources' paths are read on the worker too: a great many take a while.
    QFuture<QStringList> looking = QtConcurrent::run([sources, destinationFolder, stop] {
        const QString folder = NativePath::pathFromUrl(destinationFolder);
        QStringList names;
        for (const QUrl &source : sources) {
            if (stop && stop->load())
                break;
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
    QCoro::Task<QList<QUrl>> reading = fileURLs();
    const QList<QUrl> urls = co_await std::move(reading);
    QCoro::Task<QStringList> pasting = pasteFromClipboard(urls, destinationFolder, replace);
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
    QCoro::Task<QList<QUrl>> reading = fileURLs();
    if (co_await std::move(reading) == urls)
        clear();
    co_return names;
}
