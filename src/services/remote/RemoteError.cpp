/*
 * Each factory fixes the error's kind along with its text, so catching code can branch without
 * comparing messages.
 */
#include "services/remote/RemoteError.h"

RemoteError RemoteError::cancelled()
{
    return RemoteError(QStringLiteral("The operation was cancelled."), ErrorKind::cancelled);
}

RemoteError RemoteError::unsupported()
{
    return RemoteError(QStringLiteral("The operation couldn’t be completed because this connection doesn’t support it."),
                       ErrorKind::unsupported);
}
