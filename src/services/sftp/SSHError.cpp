#include "services/sftp/SSHError.h"

#include <QStringList>

SSHError::SSHError(Case errorCase, QString message, QString userMessage, ErrorKind kind)
    : RemoteError(std::move(userMessage), kind)
    , m_case(errorCase)
    , m_message(std::move(message))
{
}

SSHError SSHError::connectionFailed(const QString &message)
{
    return SSHError(Case::connectionFailed, message, QStringLiteral("Connection failed: ") + message,
                    ErrorKind::disconnected);
}

SSHError SSHError::commandFailed(const QString &message)
{
    return SSHError(Case::commandFailed, message, QStringLiteral("Command failed: ") + message, ErrorKind::other);
}

SSHError SSHError::notConnected()
{
    return SSHError(Case::notConnected, {}, QStringLiteral("Not connected to server"), ErrorKind::disconnected);
}

SSHError SSHError::authenticationFailed(const QString &reason)
{
    return SSHError(Case::authenticationFailed, reason,
                    reason.isEmpty() ? QStringLiteral("Authentication failed")
                                     : QStringLiteral("Authentication failed: ") + reason,
                    ErrorKind::other);
}

SSHError SSHError::cancelled()
{
    return SSHError(Case::cancelled, {}, QStringLiteral("Cancelled"), ErrorKind::cancelled);
}

bool SSHError::isConnectionError() const
{
    switch (m_case) {
    case Case::connectionFailed:
    case Case::notConnected:
        return true;
    case Case::authenticationFailed:
    case Case::cancelled:
        return false;
    case Case::commandFailed:
        break;
    }
    // The lines ssh and its multiplexer print begin with these; a remote
    // program's messages begin with the program's own name ("ls:", "rm:").
    static const QStringList sshLineStarts = {
        QStringLiteral("ssh:"), QStringLiteral("mux_client"), QStringLiteral("muxclient"),
        QStringLiteral("control socket"), QStringLiteral("client_loop"), QStringLiteral("kex_exchange_identification"),
        QStringLiteral("connection to "), QStringLiteral("connection closed"), QStringLiteral("connection reset"),
        QStringLiteral("broken pipe"), QStringLiteral("packet_write"), QStringLiteral("ssh_dispatch_run_fatal"),
        QStringLiteral("timeout, server"),
    };
    static const QStringList connectionTexts = {
        QStringLiteral("control socket"), QStringLiteral("mux_client"), QStringLiteral("muxclient"),
        QStringLiteral("client_loop"), QStringLiteral("broken pipe"), QStringLiteral("connection closed"),
        QStringLiteral("connection reset"), QStringLiteral("connection refused"),
        QStringLiteral("connection timed out"), QStringLiteral("connection to "), QStringLiteral("not responding"),
        QStringLiteral("no route to host"), QStringLiteral("network is unreachable"),
        QStringLiteral("kex_exchange_identification"),
    };
    const QStringList lines = m_message.toLower().split(u'\n', Qt::SkipEmptyParts);
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        const bool fromSsh = std::any_of(sshLineStarts.begin(), sshLineStarts.end(),
                                         [&](const QString &start) { return line.startsWith(start); });
        if (!fromSsh)
            continue;
        for (const QString &text : connectionTexts)
            if (line.contains(text))
                return true;
    }
    return false;
}
