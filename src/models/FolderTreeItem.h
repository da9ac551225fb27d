#pragma once

#include "models/FolderInfo.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class FolderTreeItem;
using FolderTreeItemPtr = std::shared_ptr<FolderTreeItem>;
using FolderTreeChildren = std::optional<QList<FolderTreeItemPtr>>;

// One node of a sidebar folder tree; lives on the main thread. Identity and
// equality are the id alone. Observers hear of a change only when a value
// really changes.
class FolderTreeItem : public QObject
{
    Q_OBJECT
public:
    // children become an empty list when the folder is known to have no
    // subfolders, and stay unloaded otherwise.
    explicit FolderTreeItem(const FolderInfo &info, QObject *parent = nullptr);
    static FolderTreeItemPtr create(const FolderInfo &info);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString path() const { return m_path; }
    bool isEjectable() const { return m_isEjectable; }

    // Absent: not loaded yet, there may be subfolders. Empty: none.
    const FolderTreeChildren &children() const { return m_children; }
    // A list with the same ids in the same order counts as no change: it is
    // stored, but nothing is announced.
    void setChildren(FolderTreeChildren children);

    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);
    bool isLoading() const { return m_isLoading; }
    void setLoading(bool loading);

    // The name shown for a local folder or volume: the volume's label for a
    // mount point that has one, else the last path component, else the path.
    // Never touches a disk: the labels are the ones a worker last read from
    // the mounted volumes (the first call starts that read), so a dead mount
    // cannot stop the caller. Safe from any thread.
    static QString displayName(const QUrl &fileUrl);
    // displayName of "/".
    static QString rootDisplayName();

    bool operator==(const FolderTreeItem &other) const { return m_id == other.m_id; }

Q_SIGNALS:
    void childrenChanged();
    void isExpandedChanged(bool expanded);
    void isLoadingChanged(bool loading);

private:
    const QString m_id;
    const QString m_name;
    const QString m_path;
    const bool m_isEjectable;
    FolderTreeChildren m_children;
    bool m_isExpanded = false;
    bool m_isLoading = false;
};

size_t qHash(const FolderTreeItem &item, size_t seed = 0) noexcept;
