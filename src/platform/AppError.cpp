#include "platform/AppError.h"

#include <cerrno>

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

QString currentErrorText()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return userFacingText(error);
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

bool currentErrorIsCancellation()
{
    try {
        throw;
    } catch (const AppError &error) {
        return error.kind() == ErrorKind::cancelled;
    } catch (...) {
        return false;
    }
}
