#include "models/FolderTreeItem.h"

#include "platform/PathText.h"

#include <QCache>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

#include <algorithm>

namespace {

bool sameIds(const FolderTreeChildren &a, const FolderTreeChildren &b)
{
    if (!a || !b)
        return !a && !b;
    return std::equal(a->cbegin(), a->cend(), b->cbegin(), b->cend(),
                      [](const FolderTreeItemPtr &x, const FolderTreeItemPtr &y) { return x->id() == y->id(); });
}

// QCache evicts the least recently used entry; it is not thread-safe by itself.
struct DisplayNameCache
{
    QMutex mutex;
    QCache<QString, QString> names{200};
};

DisplayNameCache &displayNameCache()
{
    static DisplayNameCache cache;
    return cache;
}

QString volumeLabel(const QString &path)
{
    const QString mountPoint = PathText::withoutTrailingSlashes(path);
    const QStorageInfo storage(mountPoint);
    if (!storage.isValid() || !storage.isReady() || storage.rootPath() != mountPoint)
        return {};
    return storage.name();
}

QString computeDisplayName(const QString &path)
{
    const QString label = volumeLabel(path);
    if (!label.isEmpty())
        return label;
    const QString component = PathText::lastComponent(path);
    if (component.isEmpty() || component == QLatin1String("/"))
        return path;
    return component;
}

}

FolderTreeItem::FolderTreeItem(const FolderInfo &info, QObject *parent)
    : QObject(parent)
    , m_id(info.id)
    , m_name(info.name)
    , m_path(info.path)
    , m_isEjectable(info.isEjectable)
{
    if (info.hasSubfolders == false)
        m_children = QList<FolderTreeItemPtr>();
}

FolderTreeItemPtr FolderTreeItem::create(const FolderInfo &info)
{
    return std::make_shared<FolderTreeItem>(info);
}

void FolderTreeItem::setChildren(FolderTreeChildren children)
{
    const bool unchanged = sameIds(m_children, children);
    m_children = std::move(children);
    if (!unchanged)
        Q_EMIT childrenChanged();
}

void FolderTreeItem::setExpanded(bool expanded)
{
    if (m_isExpanded == expanded)
        return;
    m_isExpanded = expanded;
    Q_EMIT isExpandedChanged(expanded);
}

void FolderTreeItem::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged(loading);
}

QString FolderTreeItem::displayName(const QUrl &fileUrl)
{
    const QString path = fileUrl.path();
    DisplayNameCache &cache = displayNameCache();
    {
        QMutexLocker locker(&cache.mutex);
        if (const QString *cached = cache.names.object(path))
            return *cached;
    }
    // Read outside the lock: a slow mount must not hold up other threads.
    const QString name = computeDisplayName(path);
    QMutexLocker locker(&cache.mutex);
    cache.names.insert(path, new QString(name));
    return name;
}

QString FolderTreeItem::rootDisplayName()
{
    static const QString name = displayName(QUrl::fromLocalFile(QStringLiteral("/")));
    return name;
}

size_t qHash(const FolderTreeItem &item, size_t seed) noexcept
{
    return qHash(item.id(), seed);
}
