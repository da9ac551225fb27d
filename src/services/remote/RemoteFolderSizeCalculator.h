#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class RemoteBackend;
class RemoteFolderSizeStore;

// Measures folders of one connection for one pane: from the pane's memory,
// else from the stored measurements, else by asking the backend, and
// remembers the answer in both. Lives on the GUI thread.
class RemoteFolderSizeCalculator : public std::enable_shared_from_this<RemoteFolderSizeCalculator>
{
public:
    RemoteFolderSizeCalculator(QString connectionId, RemoteFolderSizeStore &store);

    const QString &connectionId() const { return m_connectionId; }
    // The known size without asking the backend. With requireOnDisk (backends
    // with synced copies) a record without an on-disk figure counts as unknown.
    std::optional<qint64> cachedSize(const QString &path, bool requireOnDisk);
    // The folder's size; nothing when the backend fails (logged, never thrown).
    QCoro::Task<std::optional<qint64>> calculateSize(QString path, std::shared_ptr<RemoteBackend> backend);
    // Forgets one folder here and in the store.
    void forget(const QString &path);
    // Forgets what this pane measured; the stored records stay.
    void forgetAllInMemory();
    // Forgets the on-disk figures of those folders, so they are measured again.
    void clearOnDisk(const QStringList &folders);

private:
    QString m_connectionId;
    RemoteFolderSizeStore &m_store;
    QHash<QString, qint64> m_sizes;
};
