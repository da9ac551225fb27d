#pragma once

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// When a request to an S3 service goes again, and after how long. A busy
// service answers what S3 documents as "try again": 500 InternalError, 502
// and 504 from what stands in front of it, 503 SlowDown while it throttles,
// and a connection may close before any answer came. Such a request is sent
// again, each time after a longer pause, half of it random, so that
// clients that met one busy moment don't all come back at once. A server
// that throttles (503, SlowDown) or fails inside (500) is given as long as
// a throttle commonly lasts, and the wait it asks for (Retry-After) where
// that fits; the answers of what stands in front of it, and a closed
// connection, only a few tries. What is bounded is the waiting, never the
// work: a send's own time counts for nothing, so a long upload answered 500
// after a while is sent again like a short one, and a request with a body
// waits like any other, its body read again from the source. Only a
// request whose repeat is safe goes again: every request of this client is
// one (reads, deletes, whole objects written or copied); a copy made only
// over what its key holds is sent again by a caller that first reads
// whether the try before landed (S3RESTClient::copyObjectHeldTo).
namespace S3Retry {

// How many times one request is sent at most where the server's own word
// doesn't keep it going (a gateway's answer, a closed connection, a 409).
inline constexpr int attempts = 4;

using Again = bool (*)(const std::exception_ptr &failure);

// Whether the failure is one of those answers.
bool isBusy(const std::exception_ptr &failure);
// The same, or a conditional copy that met another conditional request on
// its key (409 ConditionalRequestConflict), which S3 answers to be sent again.
bool isBusyOrConflict(const std::exception_ptr &failure);
// Whether the request that failed so may have been carried out all the
// same: all but a 503 (a refusal to serve) and a 409 leave that open.
bool mayHaveActed(const std::exception_ptr &failure);

// The pause before the request goes again after its sent-th try failed so,
// having paused that long before; nothing where it is given up.
std::optional<std::chrono::milliseconds> pauseAfter(const std::exception_ptr &failure, int sent,
                                                    std::chrono::milliseconds paused);
// What a request given up after such a failure ends with: the failure
// itself, or where the server asked for a longer wait than was left, an
// error that tells how long it asked for.
std::exception_ptr givenUp(const std::exception_ptr &failure, std::chrono::milliseconds paused);
// The longest one request pauses in all for a busy server.
std::chrono::milliseconds budget();
// A seam for tests: the first pause's longest, which the longest pause and
// the budget follow; nullopt for the application's own. Never set in the
// application.
void setBaseDelayForTests(std::optional<std::chrono::milliseconds> base);

// Waits the pause out, or until stop (none: only the pause) is cancelled:
// then a cancelled error is thrown.
QCoro::Task<> pause(std::chrono::milliseconds length, std::shared_ptr<RemoteCancellation> stop);

// What a failure says, for the log.
QString describe(const std::exception_ptr &failure);

// Sends by attempt until it succeeds, fails otherwise than again says, or
// pauseAfter gives it up: that failure is thrown. Once stop is cancelled,
// or owner is gone, nothing is sent again, and the pause before a repeat
// ends at once.
template <typename T>
QCoro::Task<T> run(QPointer<QObject> owner, std::function<QCoro::Task<T>()> attempt, Again again = &isBusy,
                   std::shared_ptr<RemoteCancellation> stop = {})
{
    std::chrono::milliseconds paused{0};
    for (int sent = 1;; ++sent) {
        if (!owner || (stop && stop->isCancelled()))
            throw RemoteError::cancelled();
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await attempt();
                co_return;
            } else {
                co_return co_await attempt();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!again(failure))
            std::rethrow_exception(failure);
        const std::optional<std::chrono::milliseconds> wait = pauseAfter(failure, sent, paused);
        if (!wait)
            std::rethrow_exception(givenUp(failure, paused));
        paused += *wait;
        LOG_INFO(QStringLiteral("S3 request to be sent again in ") + QString::number(wait->count())
                 + QStringLiteral(" ms: ") + describe(failure));
        co_await pause(*wait, stop);
    }
}

}
