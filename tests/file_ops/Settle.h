#pragma once

#include "services/local/FileOperationError.h"

#include <qcoro/qcorotask.h>

#include <optional>

// QCoro::waitFor never returns when the task throws, so tests that expect
// a failure wait for the task through this, which turns the failure into a value.
template <typename T>
struct Settled
{
    std::optional<T> value;
    std::optional<FileOperationError> error;
};

template <typename T>
QCoro::Task<Settled<T>> settleTask(QCoro::Task<T> task)
{
    Settled<T> settled;
    try {
        settled.value = co_await task;
    } catch (const FileOperationError &error) {
        settled.error = error;
    }
    co_return settled;
}

template <typename T>
Settled<T> settle(QCoro::Task<T> task)
{
    return QCoro::waitFor(settleTask(std::move(task)));
}
