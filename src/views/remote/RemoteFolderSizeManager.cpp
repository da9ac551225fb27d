/*
 * Keeps folder sizes for a pane and runs their measurements as detached coroutines. Both
 * calculate() and recalculate() end in measure(), which records the result in m_sizes and keeps
 * the folder's id in m_calculating while it waits. Changes to either set are followed by bump(),
 * so listeners learn of them.
 */
#include "views/remote/RemoteFolderSizeManager.h"

#include "platform/DetachedTask.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteFolderSizeCalculator.h"
#include "services/remote/RemoteFolderSizeStore.h"

RemoteFolderSizeManager::RemoteFolderSizeManager(QObject *parent)
    : QObject(parent)
{
}

RemoteFolderSizeManager::~RemoteFolderSizeManager() = default;

std::optional<qint64> RemoteFolderSizeManager::size(const RemoteFileItem &item, const QString &connectionId) const
{
    // The pane's own sizes are looked up by item id, the stored ones by connection and path. A
    // size of 0 is a value here, unlike nullopt.
    if (const auto found = m_sizes.constFind(item.id); found != m_sizes.constEnd())
        return *found;
    if (const std::optional<CachedRemoteFolderSize> stored = RemoteFolderSizeStore::shared().entry(connectionId, item.path))
        return stored->size;
    return std::nullopt;
}

void RemoteFolderSizeManager::calculate(const RemoteFileItem &item, std::shared_ptr<RemoteFileService> fileService)
{
    if (!fileService || m_calculating.contains(item.id) || m_sizes.contains(item.id))
        return;
    startDetached(measure(this, item, std::move(fileService), false), QStringLiteral("Folder size failed"));
}

void RemoteFolderSizeManager::recalculate(const RemoteFileItem &item, std::shared_ptr<RemoteFileService> fileService)
{
    if (!fileService || m_calculating.contains(item.id))
        return;
    // Removed first, so size() doesn't go on returning the pane's old figure while the folder is
    // measured.
    m_sizes.remove(item.id);
    m_calculating.insert(item.id);
    bump();
    startDetached(measure(this, item, std::move(fileService), true), QStringLiteral("Folder size failed"));
}

void RemoteFolderSizeManager::invalidate(const QList<RemoteFileItem> &items)
{
    for (const RemoteFileItem &item : items) {
        if (item.isDirectory && !m_calculating.contains(item.id))
            m_sizes.remove(item.id);
    }
    bump();
}

void RemoteFolderSizeManager::bump()
{
    ++m_revision;
    Q_EMIT revisionChanged(m_revision);
}

// A QCoro task starts at once, so all code before the first co_await runs inside the caller: self
// is still valid there, and a second calculate() finds the id already marked.
QCoro::Task<> RemoteFolderSizeManager::measure(QPointer<RemoteFolderSizeManager> self, RemoteFileItem item,
                                               std::shared_ptr<RemoteFileService> fileService, bool fresh)
{
    if (fresh) {
        fileService->invalidateFolderSizes(item.path);
    } else {
        const bool requireOnDisk
            = RemoteCapability::has(fileService->backend()->capabilities(), RemoteCapability::cloudSync);
        // A cached size ends the task without waiting, so the folder is never marked as being
        // measured.
        if (const std::optional<qint64> known = fileService->sizeCalculator().cachedSize(item.path, requireOnDisk)) {
            self->m_sizes.insert(item.id, *known);
            self->bump();
            co_return;
        }
        self->m_calculating.insert(item.id);
        self->bump();
    }
    QCoro::Task<std::optional<qint64>> measuring = fileService->calculateFolderSize(item.path);
    const std::optional<qint64> measured = co_await std::move(measuring);
    if (!self)
        co_return;
    if (measured)
        self->m_sizes.insert(item.id, *measured);
    // The size is stored before the mark goes and bump() comes last, so listeners see both changes
    // together. Without a result, only the mark goes.
    self->m_calculating.remove(item.id);
    self->bump();
}
