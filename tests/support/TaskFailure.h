#pragma once

#include "platform/AppError.h"

#include <QCoroTask>

#include <optional>

// The kind of error a task ends with, or nothing when it succeeds (or throws
// something that is not an AppError). QCoro 0.8's waitFor() never returns
// from a task that throws, so the failure is caught inside a coroutine.
template <typename T>
std::optional<ErrorKind> failureKind(QCoro::Task<T> task)
{
    std::optional<ErrorKind> kind;
    auto guarded = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const AppError &error) {
            kind = error.kind();
        }
    };
    QCoro::waitFor(guarded());
    return kind;
}
