#pragma once

#include "platform/AppError.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

// How a task failed: its error's kind and the text people see.
struct TaskFailure
{
    ErrorKind kind;
    QString message;
};

// The failure a task ends with, or nothing when it succeeds. QCoro 0.8's
// waitFor() never returns from a task that throws, so every failure is
// caught inside a coroutine, one that is not an AppError too.
template <typename T>
std::optional<TaskFailure> taskFailure(QCoro::Task<T> task)
{
    std::optional<TaskFailure> failure;
    auto guarded = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const AppError &error) {
            failure = TaskFailure{error.kind(), error.userMessage()};
        } catch (const std::exception &error) {
            failure = TaskFailure{ErrorKind::other, QString::fromUtf8(error.what())};
        } catch (...) {
            failure = TaskFailure{ErrorKind::other, QStringLiteral("an exception of an unknown type")};
        }
    };
    QCoro::waitFor(guarded());
    return failure;
}

// How a task the test did not wait for is doing.
struct TaskOutcome
{
    bool ended = false;
    std::optional<TaskFailure> failure; // set once it ended by failing
};

// Runs task to its end, telling outcome how it went; the test waits on
// outcome's conditions meanwhile and awaits the returned task at the end.
template <typename T>
QCoro::Task<> tracked(QCoro::Task<T> task, std::shared_ptr<TaskOutcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (const AppError &error) {
        outcome->failure = TaskFailure{error.kind(), error.userMessage()};
    } catch (const std::exception &error) {
        outcome->failure = TaskFailure{ErrorKind::other, QString::fromUtf8(error.what())};
    }
    outcome->ended = true;
}

// The kind of error a task ends with, or nothing when it succeeds.
template <typename T>
std::optional<ErrorKind> failureKind(QCoro::Task<T> task)
{
    const std::optional<TaskFailure> failure = taskFailure(std::move(task));
    return failure ? std::optional<ErrorKind>(failure->kind) : std::nullopt;
}
