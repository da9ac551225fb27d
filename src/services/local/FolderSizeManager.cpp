#include "services/local/FolderSizeManager.h"

FolderSizeManager::FolderSizeManager(QObject *parent)
    : QObject(parent)
{
}

FolderSizeManager::~FolderSizeManager() = default;

void FolderSizeManager::setSize(qint64 size, const QString &path)
{
    const auto found = m_sizes.constFind(path);
    if (found != m_sizes.constEnd() && *found == size)
        return;
    if (found == m_sizes.constEnd())
        m_sizeOrder.append(path);
    m_sizes.insert(path, size);
    while (m_sizes.size() > maxSizeEntries && !m_sizeOrder.isEmpty())
        m_sizes.remove(m_sizeOrder.takeFirst());
    Q_EMIT sizesChanged();
}

void FolderSizeManager::removeSize(const QString &path)
{
    const bool removed = m_sizes.remove(path);
    m_sizeOrder.removeAll(path);
    if (removed)
        Q_EMIT sizesChanged();
}

void FolderSizeManager::renamePaths(const QString &oldPath, const QString &newPath)
{
    const QString oldPrefix = oldPath + QLatin1Char('/');
    // Walk the age order, not the hash, so renamed entries keep their relative age.
    QList<QString> moved;
    for (const QString &key : std::as_const(m_sizeOrder)) {
        if (key == oldPath || key.startsWith(oldPrefix))
            moved.append(key);
    }
    for (const QString &key : std::as_const(moved)) {
        const auto found = m_sizes.constFind(key);
        if (found == m_sizes.constEnd())
            continue;
        const qint64 size = *found;
        removeSize(key);
        setSize(size, key == oldPath ? newPath : newPath + QLatin1Char('/') + key.mid(oldPrefix.size()));
    }
}

std::optional<qint64> FolderSizeManager::cachedSize(const FileItem &item) const
{
    const auto found = m_sizes.constFind(item.id);
    if (found != m_sizes.constEnd())
        return *found;
    return std::nullopt;
}

void FolderSizeManager::invalidate(const QList<FileItem> &items)
{
    QList<QString> dropped;
    for (const FileItem &item : items) {
        if (item.isDirectory && !m_calculating.contains(item.id) && !m_subfolderProgress.contains(item.id))
            dropped.append(item.id);
    }
    if (dropped.isEmpty())
        return;
    bool removed = false;
    for (const QString &path : std::as_const(dropped))
        removed = m_sizes.remove(path) || removed;
    const QSet<QString> droppedSet(dropped.cbegin(), dropped.cend());
    m_sizeOrder.removeIf([&droppedSet](const QString &path) { return droppedSet.contains(path); });
    if (removed)
        Q_EMIT sizesChanged();
    if (onReloadAll)
        onReloadAll();
}

void FolderSizeManager::setCalculating(const QString &path, bool calculating)
{
    const bool changed = calculating ? !m_calculating.contains(path) : m_calculating.contains(path);
    if (!changed)
        return;
    if (calculating)
        m_calculating.insert(path);
    else
        m_calculating.remove(path);
    Q_EMIT calculatingChanged();
}

void FolderSizeManager::setSubfolderProgress(const QString &path, std::optional<Progress> progress)
{
    const auto found = m_subfolderProgress.constFind(path);
    if (!progress) {
        if (found == m_subfolderProgress.constEnd())
            return;
        m_subfolderProgress.remove(path);
    } else {
        if (found != m_subfolderProgress.constEnd() && *found == *progress)
            return;
        m_subfolderProgress.insert(path, *progress);
    }
    Q_EMIT subfolderProgressChanged();
}

void FolderSizeManager::notifyChange(const QString &path)
{
    if (onChange)
        onChange(path);
}
