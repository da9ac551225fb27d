/*
 * Sends open and statx to an installed replacement or else to the system call, and separately
 * tracks due times of running work per key. One mutex guards both replacement slots, while each
 * PendingWork has its own.
 */
#include "platform/FileProbe.h"

#include <QDateTime>

#include <memory>
#include <mutex>

namespace {

std::mutex replacementsMutex;
std::shared_ptr<const FileProbe::OpenFunction> openReplacement;
std::shared_ptr<const FileProbe::StatxFunction> statxReplacement;

template <typename Function>
std::shared_ptr<const Function> current(const std::shared_ptr<const Function> &slot)
{
    // The lock covers only the pointer copy: a replacement may block without holding up others,
    // and stays alive if swapped out mid-call.
    std::lock_guard lock(replacementsMutex);
    return slot;
}

} // namespace

int FileProbe::open(const char *path, int flags)
{
    if (const auto replacement = current(openReplacement))
        return (*replacement)(path, flags);
    return ::open(path, flags);
}

int FileProbe::statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *buffer)
{
    if (const auto replacement = current(statxReplacement))
        return (*replacement)(dirfd, path, flags, mask, buffer);
    return ::statx(dirfd, path, flags, mask, buffer);
}

void FileProbe::setOpen(OpenFunction replacement)
{
    std::lock_guard lock(replacementsMutex);
    openReplacement = replacement ? std::make_shared<const OpenFunction>(std::move(replacement)) : nullptr;
}

void FileProbe::setStatx(StatxFunction replacement)
{
    std::lock_guard lock(replacementsMutex);
    statxReplacement = replacement ? std::make_shared<const StatxFunction>(std::move(replacement)) : nullptr;
}

bool FileProbe::PendingWork::begin(const QString &key, qint64 due)
{
    std::lock_guard lock(m_mutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Overlapping work is allowed until one entry is overdue: with 5000 recorded, a begin at 5000
    // passes and one at 5001 is refused.
    for (const qint64 earlier : m_due.values(key)) {
        if (earlier < now)
            return false;
    }
    m_due.insert(key, due);
    return true;
}

void FileProbe::PendingWork::end(const QString &key, qint64 due)
{
    std::lock_guard lock(m_mutex);
    // Matches on key and time together, so callers pass the same due they gave to begin.
    m_due.remove(key, due);
}
