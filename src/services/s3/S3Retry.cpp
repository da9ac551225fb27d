#include "services/s3/S3Retry.h"

#include "services/s3/S3Error.h"

#include <QCoroSignal>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

constexpr std::chrono::milliseconds baseDelay{200};
// The longest pause, and the time a busy server is waited out for, in
// first pauses: a throttle commonly lifts within seconds, and a user waits
// on what is sent.
constexpr qint64 longestPauses = 25;
constexpr qint64 budgetPauses = 100;
// The seam of setBaseDelayForTests, in milliseconds; -1 for baseDelay.
std::atomic<qint64> baseDelayMs{-1};

qint64 base()
{
    const qint64 set = baseDelayMs.load();
    return set < 0 ? baseDelay.count() : set;
}

struct Reading
{
    bool busy = false;
    bool conflict = false;
    bool refusedToServe = false;
    // The server's own word that it is busy for now (500, 503, SlowDown).
    bool serverBusy = false;
    std::optional<std::chrono::milliseconds> retryAfter;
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
            reading.serverBusy = slowDown || status == 500 || status == 503;
            reading.retryAfter = error.retryAfter();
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

namespace {

// What is left of the budget once paused so long.
qint64 leftAfter(std::chrono::milliseconds paused)
{
    return std::max<qint64>(0, S3Retry::budget().count() - paused.count());
}

// Whether the server asked for a longer wait than is left for it.
bool askedTooLong(const Reading &reading, std::chrono::milliseconds paused)
{
    return reading.retryAfter
        && reading.retryAfter->count() > (reading.serverBusy ? leftAfter(paused) : S3Retry::budget().count());
}

}

std::optional<std::chrono::milliseconds> S3Retry::pauseAfter(const std::exception_ptr &failure, int sent,
                                                             std::chrono::milliseconds paused)
{
    const Reading reading = read(failure);
    const qint64 left = leftAfter(paused);
    // The budget is what a busy server is waited out for; the other
    // answers are given their few sends.
    if ((reading.serverBusy && left == 0) || (!reading.serverBusy && sent >= attempts))
        return std::nullopt;
    // A server that asks for longer than is left is given up at once, not waited on in vain.
    if (askedTooLong(reading, paused))
        return std::nullopt;
    const qint64 longest = std::min<qint64>(base() << std::min(sent - 1, 16), base() * longestPauses);
    qint64 wait = longest / 2 + QRandomGenerator::global()->bounded(longest / 2 + 1);
    if (reading.retryAfter)
        wait = std::max<qint64>(wait, reading.retryAfter->count());
    return std::chrono::milliseconds(reading.serverBusy ? std::min(wait, left) : wait);
}

std::exception_ptr S3Retry::givenUp(const std::exception_ptr &failure, std::chrono::milliseconds paused)
{
    const Reading reading = read(failure);
    if (!askedTooLong(reading, paused))
        return failure;
    try {
        std::rethrow_exception(failure);
    } catch (const S3Error &error) {
        return std::make_exception_ptr(S3Error::askedToWait(error, *reading.retryAfter));
    } catch (...) {
    }
    return failure;
}

std::chrono::milliseconds S3Retry::budget()
{
    return std::chrono::milliseconds(base() * budgetPauses);
}

QCoro::Task<> S3Retry::pause(std::chrono::milliseconds length, std::shared_ptr<RemoteCancellation> stop)
{
    const std::shared_ptr<RemoteCancellation> woken = RemoteCancellation::either(stop, nullptr);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, woken.get(), &RemoteCancellation::cancel);
    timer.start(length);
    if (!woken->isCancelled())
        co_await qCoro(woken.get(), &RemoteCancellation::cancelled);
    if (stop && stop->isCancelled())
        throw RemoteError::cancelled();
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
