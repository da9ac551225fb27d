#include "platform/DebouncedJsonFile.h"

#include "platform/AppLogger.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <thread>
#include <vector>

namespace {

// Every file made so far, for the application's end.
std::mutex registryLock;
std::vector<std::weak_ptr<DebouncedJsonFile>> *registry = nullptr;

// A save still sleeping on its queue would otherwise wake while the process
// is being torn down and write through objects already destroyed (the
// logger, the file engines, the temporary home of a test). Written here, on
// the thread that ends the application and before anything is destroyed,
// the sleeper finds nothing left to do.
void flushAllAtExit()
{
    std::vector<std::weak_ptr<DebouncedJsonFile>> files;
    {
        std::lock_guard lock(registryLock);
        if (registry)
            files = *registry;
    }
    for (const std::weak_ptr<DebouncedJsonFile> &weak : files) {
        if (const std::shared_ptr<DebouncedJsonFile> file = weak.lock())
            file->flush();
    }
}

void remember(const std::shared_ptr<DebouncedJsonFile> &file)
{
    std::lock_guard lock(registryLock);
    if (!registry) {
        registry = new std::vector<std::weak_ptr<DebouncedJsonFile>>; // read at the very end: never destroyed
        qAddPostRoutine(&flushAllAtExit);
    }
    std::erase_if(*registry, [](const std::weak_ptr<DebouncedJsonFile> &weak) { return weak.expired(); });
    registry->push_back(file);
}

}

std::shared_ptr<DebouncedJsonFile> DebouncedJsonFile::create(QString filePath, std::chrono::milliseconds debounce,
                                                             QString failureText, Snapshot snapshot,
                                                             SerialQueue &queue)
{
    std::shared_ptr<DebouncedJsonFile> file(
        new DebouncedJsonFile(std::move(filePath), debounce, std::move(failureText), std::move(snapshot), queue));
    remember(file);
    return file;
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
