#include "platform/ContinuousClock.h"

#include <QFuture>
#include <QPromise>
#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

std::atomic<qint64> testingOffsetNs = 0;

// The timer's descriptor, closed however the wait ends (also when its task is dropped).
struct TimerDescriptor
{
    int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    TimerDescriptor() = default;
    TimerDescriptor(const TimerDescriptor &) = delete;
    TimerDescriptor &operator=(const TimerDescriptor &) = delete;
    ~TimerDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}

qint64 ContinuousClock::now()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec + testingOffsetNs.load(std::memory_order_relaxed);
}

void ContinuousClock::advanceForTesting(qint64 milliseconds)
{
    testingOffsetNs.fetch_add(milliseconds * 1'000'000, std::memory_order_relaxed);
}

QCoro::Task<> ContinuousClock::sleep(int milliseconds)
{
    // A timer at zero is a disarmed timer: the shortest wait is one millisecond.
    const int wait = std::max(milliseconds, 1);
    TimerDescriptor timer;
    itimerspec due{};
    due.it_value.tv_sec = wait / 1000;
    due.it_value.tv_nsec = long(wait % 1000) * 1'000'000;
    if (timer.fd < 0 || ::timerfd_settime(timer.fd, 0, &due, nullptr) != 0) {
        // No such timer here: the plain one, which pauses while the computer sleeps.
        QTimer plain;
        plain.setSingleShot(true);
        plain.setTimerType(Qt::PreciseTimer);
        plain.start(wait);
        co_await plain;
        co_return;
    }
    QSocketNotifier notifier(timer.fd, QSocketNotifier::Read);
    // The notifier's signal is private: a promise carries it to the await.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> fired = promise->future();
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [promise, &notifier, fd = timer.fd] {
        notifier.setEnabled(false);
        quint64 expirations = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &expirations, sizeof expirations);
        promise->finish();
    });
    co_await fired;
}
