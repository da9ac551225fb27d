#pragma once

#include <QString>

#include <stdexcept>

// A failure of a local file operation (copy, replace, create). userMessage()
// is the text people see in "Operation Failed" and in the log; code() is the
// errno that caused it, 0 when the failure is the application's own refusal.
class FileOperationError : public std::runtime_error
{
public:
    FileOperationError(const QString &message, int code)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_code(code)
    {
    }

    QString userMessage() const { return m_message; }
    int code() const { return m_code; }

private:
    QString m_message;
    int m_code = 0;
};
