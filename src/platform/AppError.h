#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// What went wrong, as far as a caller needs to decide what to do next: a
// cancelled operation ends quietly, a missing item can be reloaded away, a
// lost connection can be reconnected; everything else is shown as it is.
enum class ErrorKind { cancelled, notFound, exists, permission, unsupported, disconnected, other };

// The base of every failure the application throws (file operations, the
// model store, the keychain, every remote backend). userMessage() is the
// text people see; what() holds the same text for logs and the terminate
// handler.
class AppError : public std::exception
{
public:
    explicit AppError(QString userMessage, ErrorKind kind = ErrorKind::other);

    const QString &userMessage() const { return m_userMessage; }
    ErrorKind kind() const { return m_kind; }
    const char *what() const noexcept override { return m_what.constData(); }

    // The kind a failed system call's errno stands for.
    static ErrorKind kindForErrno(int errorNumber);

private:
    QString m_userMessage;
    ErrorKind m_kind;
    QByteArray m_what;
};

// The user-facing text of any failure caught at the top of a task: an
// AppError's own text, else the standard exception's message.
QString userFacingText(const std::exception &error);
// The same for the exception being handled, whatever its type; call it
// only inside a catch block.
QString currentErrorText();
// Whether the exception being handled is a cancellation; only inside a catch block.
bool currentErrorIsCancellation();
