#include "services/remote/RemoteFileService.h"

#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/transfers/ToastCenter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

RemoteFileService::RemoteFileService(std::shared_ptr<RemoteBackend> backend, PanePosition panePosition,
                                     QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_panePosition(panePosition)
{
}

RemoteFileService::~RemoteFileService() = default;

void RemoteFileService::setItems(QList<RemoteFileItem> items)
{
    if (m_items == items)
        return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

QSet<QString> RemoteFileService::itemNames() const
{
    QSet<QString> names;
    names.reserve(m_items.size());
    for (const RemoteFileItem &item : m_items)
        names.insert(item.name);
    return names;
}

void RemoteFileService::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void RemoteFileService::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

QString RemoteFileService::lastPathKey() const
{
    return QStringLiteral("remotePath_%1_%2").arg(toText(m_panePosition), m_backend->connectionId());
}

QCoro::Task<bool> RemoteFileService::loadDirectory(QString path)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    setLoading(true);
    setError(std::nullopt);
    try {
        QList<RemoteFileItem> listing = co_await backend->navigate(path, m_showHiddenFiles);
        if (!self)
            co_return true;
        setItems(std::move(listing));
        UserDefaults::standard().setValue(lastPathKey(), path);
        AppLogger::shared().logSettingChange(
            QStringLiteral("lastPath[%1][%2]").arg(toText(m_panePosition), backend->displayName()), path);
        setLoading(false);
        co_return true;
    } catch (...) {
        const QString text = currentErrorText();
        LOG_ERROR_CAUSE(QStringLiteral("Failed to list remote directory ") + path, text);
        if (!self)
            co_return false;
        setError(text);
        setItems({});
        setLoading(false);
    }
    co_return false;
}

QCoro::Task<> RemoteFileService::refresh()
{
    co_await loadDirectory(m_backend->currentPath());
}

std::optional<qint64> RemoteFileService::uploadTotalSize(const QList<QUrl> &urls)
{
    qint64 total = 0;
    for (const QUrl &url : urls) {
        const QFileInfo info(url.toLocalFile());
        if (!info.exists() || !info.isFile())
            return std::nullopt;
        total += info.size();
    }
    return total >= 1 ? std::optional<qint64>(total) : std::nullopt;
}

QString RemoteFileService::uploadCompletionText(int count)
{
    return count == 1 ? QStringLiteral("Uploaded 1 item") : QStringLiteral("Uploaded %1 items").arg(count);
}

void RemoteFileService::applyProgress(const QUuid &toastId, const std::optional<QString> &title, qint64 value,
                                      std::optional<qint64> total)
{
    ToastCenter::shared().updateOperation(toastId, [&](ToastProgress &progress) {
        if (title)
            progress.title = *title;
        progress.total = total;
        progress.completed = std::max(progress.completed, total ? std::min(value, *total) : value);
    });
}

namespace {

QString uploadTitle(const QUrl &url)
{
    return QStringLiteral("Uploading \"%1\"").arg(url.fileName());
}

// What the listing shows for an upload until the next listing replaces it.
RemoteFileItem uploadPlaceholder(const QString &remotePath, const QFileInfo &local)
{
    RemoteFileItem item;
    item.id = remotePath;
    item.path = remotePath;
    item.name = local.fileName();
    item.isDirectory = local.isDir();
    item.isHidden = item.name.startsWith(QLatin1Char('.'));
    item.size = local.exists() ? local.size() : 0;
    if (local.exists())
        item.modifiedDate = local.lastModified().toMSecsSinceEpoch();
    return item;
}

}

QCoro::Task<int> RemoteFileService::upload(QList<QUrl> urls)
{
    if (urls.isEmpty())
        co_return 0;
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const std::optional<qint64> measured = uploadTotalSize(urls);
    const bool byteBar = RemoteCapability::has(backend->capabilities(), RemoteCapability::uploadProgress) && measured;
    const std::optional<qint64> total = byteBar ? measured : std::nullopt;
    const QUuid toastId = ToastCenter::shared().begin(uploadTitle(urls.first()),
                                                      byteBar ? ToastProgress::Indicator::bar
                                                              : ToastProgress::Indicator::spinner,
                                                      ToastCenter::transferRevealDelay);
    qint64 uploaded = 0;
    try {
        for (const QUrl &url : std::as_const(urls)) {
            applyProgress(toastId, uploadTitle(url), uploaded, total);
            const QFileInfo local(url.toLocalFile());
            const QString remotePath = PathText::child(backend->currentPath(), local.fileName());
            const RemoteFileItem placeholder = uploadPlaceholder(remotePath, local);
            bool addedPlaceholder = false;
            if (self && std::none_of(m_items.cbegin(), m_items.cend(),
                                     [&](const RemoteFileItem &item) { return item.path == remotePath; })) {
                setItems(m_items + QList<RemoteFileItem>{placeholder});
                addedPlaceholder = true;
            }
            RemoteBackend::ProgressCallback progress;
            if (byteBar) {
                const qint64 before = uploaded;
                progress = [toastId, before, total](qint64 sent, qint64) {
                    QMetaObject::invokeMethod(&ToastCenter::shared(), [toastId, before, sent, total] {
                        applyProgress(toastId, std::nullopt, before + sent, total);
                    });
                };
            }
            try {
                co_await backend->upload(url, remotePath, progress);
            } catch (...) {
                if (addedPlaceholder && self) {
                    QList<RemoteFileItem> remaining;
                    for (const RemoteFileItem &item : std::as_const(m_items)) {
                        if (item.path != remotePath)
                            remaining.append(item);
                    }
                    setItems(std::move(remaining));
                }
                throw;
            }
            uploaded += placeholder.size;
            applyProgress(toastId, std::nullopt, uploaded, total);
        }
    } catch (...) {
        ToastCenter::shared().finish(toastId);
        throw;
    }
    const int count = int(urls.size());
    ToastCenter::shared().finish(toastId, uploadCompletionText(count));
    LOG_INFO(QStringLiteral("Uploaded %1 item(s)").arg(count));
    co_return count;
}

QCoro::Task<int> RemoteFileService::deleteItems(QList<RemoteFileItem> items)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    QSet<QString> paths;
    for (const RemoteFileItem &item : items)
        paths.insert(item.path);
    const QList<RemoteFileItem> before = m_items;
    QList<RemoteFileItem> remaining;
    for (const RemoteFileItem &item : before) {
        if (!paths.contains(item.path))
            remaining.append(item);
    }
    setItems(std::move(remaining));

    try {
        for (const RemoteFileItem &item : items)
            co_await backend->deleteItem(item.path, item.isDirectory);
    } catch (...) {
        // Items deleted before the failure reappear until the next listing.
        if (self)
            setItems(before);
        throw;
    }
    LOG_INFO(QStringLiteral("Deleted %1 item(s)").arg(items.size()));
    co_return int(items.size());
}

QCoro::Task<QString> RemoteFileService::createFolder(QString name)
{
    if (const QString problem = PathText::folderNameProblem(name); !problem.isEmpty())
        throw RemoteError(problem);
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const QString path = PathText::child(backend->currentPath(), name);
    co_await backend->createFolder(path);
    if (self)
        co_await refresh();
    LOG_INFO(QStringLiteral("Created remote folder: ") + path);
    co_return name;
}
