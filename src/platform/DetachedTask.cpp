#include "platform/DetachedTask.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"

namespace {

QCoro::Task<> runReporting(QCoro::Task<> task, QString description, DetachedFailureReport report,
                           std::source_location where)
{
    QString failure;
    try {
        co_await std::move(task);
        co_return;
    } catch (...) {
        if (currentErrorIsCancellation())
            co_return;
        failure = currentErrorText();
    }
    AppLogger::shared().errorWithCause(failure, description, where.file_name(), int(where.line()));
    // The alert is awaited outside the handler: a coroutine cannot suspend inside one.
    // The request is a named local: GCC 12 destroys an argument written as a bare
    // braced list inside a co_await expression twice.
    const QStringList buttons{QStringLiteral("OK")};
    AlertRequest request{AlertRequest::Style::warning, report.title, failure, buttons, -1};
    co_await AlertPresenter::current().showAlert(std::move(request), report.window.data());
}

}

void startDetached(QCoro::Task<> task, QString description, DetachedFailureReport report, std::source_location where)
{
    // The returned task is dropped on purpose: QCoro keeps a dropped task's
    // frame alive until it finishes, and runReporting lets nothing escape it.
    runReporting(std::move(task), std::move(description), std::move(report), where);
}
