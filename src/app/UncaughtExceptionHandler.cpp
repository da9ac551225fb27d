/*
 * Installs a terminate handler that logs the type, reason and call stack of an escaped exception,
 * then hands over to the handler that was there before. install stores that earlier handler in
 * previousHandler, and onTerminate reads it as its last step before aborting. logLines only
 * formats what it is given, so it needs no exception in flight.
 */
#include "app/UncaughtExceptionHandler.h"

#include "platform/AppLogger.h"

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <typeinfo>

namespace {

std::terminate_handler previousHandler = nullptr;

QString demangle(const char *name)
{
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString text = QString::fromUtf8(status == 0 && readable ? readable : name);
    // The demangler allocates its result with malloc, so it is freed here, after the text has been
    // copied. On failure the pointer is null, which free accepts.
    std::free(readable);
    return text;
}

[[noreturn]] void onTerminate()
{
    QString typeName = QStringLiteral("unknown");
    QString reason;
    // There is no type when terminate was called without an exception in flight; the log then says
    // "unknown" and "no reason".
    if (const std::type_info *type = abi::__cxa_current_exception_type()) {
        typeName = demangle(type->name());
        try {
            // Rethrowing is how what() is reached when the static type is not known. Anything not
            // derived from std::exception leaves the reason empty.
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
        }
    }
    for (const QString &line : UncaughtExceptionHandler::logLines(typeName, reason, UncaughtExceptionHandler::currentStack()))
        LOG_ERROR(line);
    // Flushed before the earlier handler is called, because that handler may end the process
    // without returning.
    AppLogger::shared().flush();
    if (previousHandler)
        previousHandler();
    std::abort();
}

} // namespace

QStringList UncaughtExceptionHandler::logLines(const QString &typeName, const QString &reason, const QStringList &stack)
{
    return {QStringLiteral("Uncaught exception: ") + typeName + QStringLiteral(" - ")
                + (reason.isEmpty() ? QStringLiteral("no reason") : reason),
            QStringLiteral("Stack trace: ") + stack.join(QLatin1Char('\n'))};
}

QStringList UncaughtExceptionHandler::currentStack()
{
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    QStringList lines;
    if (char **symbols = ::backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            lines.append(QString::fromUtf8(symbols[i]));
        // The array and its strings are one allocation, so a single free releases them all.
        std::free(symbols);
    }
    return lines;
}

void UncaughtExceptionHandler::install()
{
    // A second install would make the handler its own predecessor, and it
    // would call itself until the stack ran out.
    if (std::get_terminate() == onTerminate)
        return;
    previousHandler = std::set_terminate(onTerminate);
}
