#pragma once

#include <QString>

#include <exception>

// The base of every failure of the remote side (SSHError, S3Error,
// GoogleDriveError derive from it): it carries the text the user is shown.
class RemoteError : public std::exception
{
public:
    enum class Code {
        general,
        // The backend does not offer the operation; its capability bit is missing.
        featureUnsupported,
    };

    explicit RemoteError(QString userMessage, Code code = Code::general);

    // An operation that the backend does not support was called anyway.
    static RemoteError unsupported();

    const QString &userMessage() const { return m_userMessage; }
    Code code() const { return m_code; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_userMessage;
    Code m_code;
    QByteArray m_what;
};

// The user-facing text of any failure caught at the top of a task: a
// RemoteError's own text, else the standard exception's message.
QString userFacingText(const std::exception &error);
// The same for the exception being handled, whatever its type; call it
// only inside a catch block.
QString currentErrorText();
