#pragma once

#include "platform/AppError.h"

// A failure of a local file operation (copy, replace, create). userMessage()
// is the text people see in "Operation Failed" and in the log; code() is the
// errno that caused it, 0 when the failure is the application's own refusal.
class FileOperationError : public AppError
{
public:
    FileOperationError(const QString &message, int code)
        : AppError(message, code == 0 ? ErrorKind::other : kindForErrno(code))
        , m_code(code)
    {
    }

    int code() const { return m_code; }

private:
    int m_code = 0;
};
