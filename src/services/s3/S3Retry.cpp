#include "services/s3/S3Retry.h"

#include "services/s3/S3Error.h"

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>

namespace {

constexpr std::chrono::milliseconds baseDelay{200};
constexpr std::chrono::milliseconds longestPause{5'000};
// The seam of setBaseDelayForTests, in milliseconds; -1 for baseDelay.
std::atomic<qint64> baseDelayMs{-1};

struct Reading
{
    bool busy = false;
    bool conflict = false;
    bool refusedToServe = false;
};

Reading read(const std::exception_ptr &failure)
{
    Reading reading;
    try {
        std::rethrow_exception(failure);
    } catch (const S3Error &error) {
        if (error.errorCase() == S3Error::Case::connectionReset) {
            reading.busy = true;
        } else if (error.errorCase() == S3Error::Case::requestFailed) {
            const int status = error.status();
            const bool slowDown = error.code() == u"SlowDown";
            reading.busy = slowDown || status == 500 || status == 502 || status == 503 || status == 504;
            reading.refusedToServe = slowDown || status == 503;
            reading.conflict = status == 409;
        }
    } catch (...) {
    }
    return reading;
}

}

bool S3Retry::isBusy(const std::exception_ptr &failure)
{
    return read(failure).busy;
}

bool S3Retry::isBusyOrConflict(const std::exception_ptr &failure)
{
    const Reading reading = read(failure);
    return reading.busy || reading.conflict;
}

bool S3Retry::mayHaveActed(const std::exception_ptr &failure)
{
    const Reading reading = read(failure);
    return !reading.refusedToServe && !reading.conflict;
}

std::chrono::milliseconds S3Retry::pauseBefore(int retry)
{
    const qint64 set = baseDelayMs.load();
    const qint64 base = set < 0 ? baseDelay.count() : set;
    const qint64 longest = std::min<qint64>(base << std::min(retry - 1, 16), longestPause.count());
    return std::chrono::milliseconds(longest / 2 + QRandomGenerator::global()->bounded(longest / 2 + 1));
}

void S3Retry::setBaseDelayForTests(std::optional<std::chrono::milliseconds> base)
{
    baseDelayMs = base ? base->count() : -1;
}

QString S3Retry::describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppError &error) {
        return error.userMessage();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
    }
    return QStringLiteral("an unknown failure");
}
