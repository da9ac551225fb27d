#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SerialQueue;

// A JSON object kept in one file and rewritten after changes: the first
// change of a burst schedules one write a debounce later, which writes
// whatever the owner holds then (the snapshot function, called with the
// write lock held, so writes never go back in time). Files are replaced
// atomically; a failed write is logged with failureText and retried by the
// next change. A save still pending when the application object is
// destroyed is written then, on that thread. Safe to use from any thread;
// the owner's snapshot function must be too.
class DebouncedJsonFile : public std::enable_shared_from_this<DebouncedJsonFile>
{
public:
    using Snapshot = std::function<QJsonObject()>;

    // queue runs the waits and writes; it must outlive every file using it.
    static std::shared_ptr<DebouncedJsonFile> create(QString filePath, std::chrono::milliseconds debounce,
                                                     QString failureText, Snapshot snapshot, SerialQueue &queue);

    const QString &filePath() const { return m_filePath; }
    // The object in the file; nothing when it is missing, unreadable or not an object.
    std::optional<QJsonObject> read() const;

    void scheduleSave();
    // Writes now if a save is pending.
    void flush();
    // Writes now, pending or not (after the owner emptied itself, say).
    void writeNow();
    bool isSavePending() const;

private:
    DebouncedJsonFile(QString filePath, std::chrono::milliseconds debounce, QString failureText, Snapshot snapshot,
                      SerialQueue &queue);
    void write();

    QString m_filePath;
    std::chrono::milliseconds m_debounce;
    QString m_failureText;
    Snapshot m_snapshot;
    SerialQueue &m_queue;
    mutable std::mutex m_lock;
    bool m_saveScheduled = false;
    std::mutex m_writeLock;
};
