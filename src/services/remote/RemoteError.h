#pragma once

#include "platform/AppError.h"

// The base of every failure of the remote side (SSHError, S3Error,
// GoogleDriveError derive from it): it carries the text the user is shown.
class RemoteError : public AppError
{
public:
    explicit RemoteError(QString userMessage, ErrorKind kind = ErrorKind::other)
        : AppError(std::move(userMessage), kind)
    {
    }

    // An operation that the backend does not support was called anyway.
    static RemoteError unsupported();
    // A caller stopped the operation (a Cancel, a session's end).
    static RemoteError cancelled();
};
