#pragma once

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "services/remote/RemoteError.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// When a request to an S3 service goes again, and after how long. A busy
// service answers what S3 documents as "try again": 500 InternalError, 502
// and 504 from what stands in front of it, 503 SlowDown while it throttles,
// and a connection may close before any answer came. Such a request is sent
// again a few times, each after a longer pause, half of it random, so that
// clients that met one busy moment don't all come back at once. Only a
// request whose repeat is safe goes again: every request of this client
// is one (reads, deletes, whole objects written or copied); a copy made
// only over what its key holds is sent again by a caller that first reads
// whether the try before landed (S3RESTClient::copyObjectHeldTo).
namespace S3Retry {

// How many times one request is sent at most.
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

// The pause before the retry-th repeat of a request (1 for the first).
std::chrono::milliseconds pauseBefore(int retry);
// A seam for tests: the first pause's longest; nullopt for the
// application's own. Never set in the application.
void setBaseDelayForTests(std::optional<std::chrono::milliseconds> base);

// What a failure says, for the log.
QString describe(const std::exception_ptr &failure);

// Sends by attempt until it succeeds, fails otherwise than again says, or
// was sent `attempts` times: that failure is thrown. Once owner is gone
// after a pause, nothing is sent again.
template <typename T>
QCoro::Task<T> run(QPointer<QObject> owner, std::function<QCoro::Task<T>()> attempt, Again again = &isBusy)
{
    for (int sent = 1;; ++sent) {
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
        if (sent >= attempts || !again(failure))
            std::rethrow_exception(failure);
        const std::chrono::milliseconds pause = pauseBefore(sent);
        LOG_INFO(QStringLiteral("S3 request to be sent again in ") + QString::number(pause.count())
                 + QStringLiteral(" ms: ") + describe(failure));
        co_await QCoro::sleepFor(pause);
        if (!owner)
            throw RemoteError::cancelled();
    }
}

}
