#include "models/FolderTreeItem.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/Volumes.h"
#include "platform/WorkerThreads.h"

#include <algorithm>
#include <mutex>

namespace {

bool sameIds(const FolderTreeChildren &a, const FolderTreeChildren &b)
{
    if (!a || !b)
        return !a && !b;
    return std::equal(a->cbegin(), a->cend(), b->cbegin(), b->cend(),
                      [](const FolderTreeItemPtr &x, const FolderTreeItemPtr &y) { return x->id() == y->id(); });
}

// The labels come from a read of every mount point, which waits as long as
// a dead network mount does: it runs on a pool of its own, once, and every
// later read of the volume list (the sidebar's) brings them up to date.
void learnVolumeLabelsOnce()
{
    static std::once_flag started;
    std::call_once(started, [] {
        if (Volumes::hasKnownLabels())
            return;
        static QThreadPool &pool = newWorkerPool(1);
        pool.start([] { Volumes::mounted(); });
    });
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
    learnVolumeLabelsOnce();
    // The URL's path would read a byte that is not UTF-8 as U+FFFD.
    const QString path = NativePath::pathFromUrl(fileUrl);
    if (const QString label = Volumes::knownLabel(PathText::withoutTrailingSlashes(path)); !label.isEmpty())
        return label;
    const QString component = PathText::lastComponent(path);
    if (component.isEmpty() || component == QLatin1String("/"))
        return path;
    return component;
}

QString FolderTreeItem::rootDisplayName()
{
    return displayName(QUrl::fromLocalFile(QStringLiteral("/")));
}

size_t qHash(const FolderTreeItem &item, size_t seed) noexcept
{
    return qHash(item.id(), seed);
}
