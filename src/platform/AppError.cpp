/*
 * Carries failures as a user-facing text plus a kind, and reads both back from whatever exception
 * is being handled. The two current… functions first strip the wrapper a QFuture may have added,
 * then sort by type.
 */
#include "platform/AppError.h"

#include <QUnhandledException>

#include <cerrno>
#include <exception>

// The text is encoded from the member because the parameter has been moved from by then. what()
// points into m_what, so its result lives as long as the error object.
AppError::AppError(QString userMessage, ErrorKind kind)
    : m_userMessage(std::move(userMessage))
    , m_kind(kind)
    , m_what(m_userMessage.toUtf8())
{
}

ErrorKind AppError::kindForErrno(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
    case ENOTDIR:
        return ErrorKind::notFound;
    case EEXIST:
    case ENOTEMPTY:
        return ErrorKind::exists;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorKind::permission;
    case ENOTSUP:
        return ErrorKind::unsupported;
    case ECANCELED:
        return ErrorKind::cancelled;
    case ENOTCONN:
    case ECONNRESET:
    case EHOSTDOWN:
    case ESTALE:
        return ErrorKind::disconnected;
    default:
        return ErrorKind::other;
    }
}

QString userFacingText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const AppError *>(&error))
        return own->userMessage();
    return QString::fromUtf8(error.what());
}

namespace {

// What a worker threw, where a QFuture carried it: QtConcurrent hands on
// only its own exception type whole, and wraps every other one, whose text
// would read "std::exception".
std::exception_ptr unwrapped(std::exception_ptr failure)
{
    // Rethrowing is the way to look at the type behind an exception_ptr; the pointer must not be
    // null. Nested wrappers are peeled one by one, and a wrapper with nothing inside is returned
    // itself.
    try {
        std::rethrow_exception(failure);
    } catch (const QUnhandledException &wrapped) {
        if (std::exception_ptr inner = wrapped.exception())
            return unwrapped(inner);
    } catch (...) {
    }
    return failure;
}

}

QString currentErrorText()
{
    try {
        std::rethrow_exception(unwrapped(std::current_exception()));
    } catch (const std::exception &error) {
        return userFacingText(error);
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

bool currentErrorIsCancellation()
{
    try {
        std::rethrow_exception(unwrapped(std::current_exception()));
    } catch (const AppError &error) {
        // An AppError of another kind and an exception of another type both answer false.
        return error.kind() == ErrorKind::cancelled;
    } catch (...) {
        return false;
    }
}
