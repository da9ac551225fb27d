#include "platform/DebouncedJsonFile.h"

#include "platform/AppLogger.h"
#include "platform/SerialQueue.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <thread>

std::shared_ptr<DebouncedJsonFile> DebouncedJsonFile::create(QString filePath, std::chrono::milliseconds debounce,
                                                             QString failureText, Snapshot snapshot,
                                                             SerialQueue &queue)
{
    return std::shared_ptr<DebouncedJsonFile>(
        new DebouncedJsonFile(std::move(filePath), debounce, std::move(failureText), std::move(snapshot), queue));
}

DebouncedJsonFile::DebouncedJsonFile(QString filePath, std::chrono::milliseconds debounce, QString failureText,
                                     Snapshot snapshot, SerialQueue &queue)
    : m_filePath(std::move(filePath))
    , m_debounce(debounce)
    , m_failureText(std::move(failureText))
    , m_snapshot(std::move(snapshot))
    , m_queue(queue)
{
}

std::optional<QJsonObject> DebouncedJsonFile::read() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

void DebouncedJsonFile::scheduleSave()
{
    {
        std::lock_guard lock(m_lock);
        if (m_saveScheduled)
            return;
        m_saveScheduled = true;
    }
    const auto due = std::chrono::steady_clock::now() + m_debounce;
    std::weak_ptr<DebouncedJsonFile> weak = weak_from_this();
    m_queue.async([weak, due] {
        std::this_thread::sleep_until(due);
        if (const auto file = weak.lock())
            file->flush();
    });
}

void DebouncedJsonFile::flush()
{
    std::lock_guard writing(m_writeLock);
    {
        std::lock_guard lock(m_lock);
        if (!m_saveScheduled)
            return;
        m_saveScheduled = false;
    }
    write();
}

void DebouncedJsonFile::writeNow()
{
    std::lock_guard writing(m_writeLock);
    {
        std::lock_guard lock(m_lock);
        m_saveScheduled = false;
    }
    write();
}

bool DebouncedJsonFile::isSavePending() const
{
    std::lock_guard lock(m_lock);
    return m_saveScheduled;
}

void DebouncedJsonFile::write()
{
    // Taken with the write lock held: a snapshot is never written after a newer one.
    const QByteArray bytes = QJsonDocument(m_snapshot()).toJson(QJsonDocument::Compact);
    QSaveFile file(m_filePath);
    QString failure;
    if (!file.open(QIODevice::WriteOnly))
        failure = file.errorString();
    else if (file.write(bytes) < 0 || !file.commit())
        failure = file.errorString();
    if (!failure.isEmpty()) {
        LOG_ERROR_CAUSE(m_failureText, failure);
        // The records stay in memory; the next change schedules another attempt.
    }
}
