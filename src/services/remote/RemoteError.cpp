#include "services/remote/RemoteError.h"

RemoteError::RemoteError(QString userMessage, Code code)
    : m_userMessage(std::move(userMessage))
    , m_code(code)
    , m_what(m_userMessage.toUtf8())
{
}

RemoteError RemoteError::unsupported()
{
    return RemoteError(QStringLiteral("The operation couldn’t be completed because this connection doesn’t support it."),
                       Code::featureUnsupported);
}

QString userFacingText(const std::exception &error)
{
    if (const auto *remote = dynamic_cast<const RemoteError *>(&error))
        return remote->userMessage();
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
