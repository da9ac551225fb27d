#include "services/sftp/SSHError.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cstring>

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

SSHError SSHError::connectionLost()
{
    const QString text = QString::fromLatin1(lostConnectionText);
    return SSHError(Case::connectionFailed, text, text, ErrorKind::disconnected);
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

namespace {

const QLatin1String refusedSessionStart("mux_client_request_session: session request failed: ");

// The refusal's reason, where ssh printed one.
std::optional<QString> refusalIn(const QString &errors)
{
    const QStringList lines = errors.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(refusedSessionStart, Qt::CaseInsensitive))
            return trimmed.mid(refusedSessionStart.size()).trimmed();
    }
    return std::nullopt;
}

}

bool SSHError::saysSessionRefused(const QString &errors)
{
    return refusalIn(errors).has_value();
}

QString SSHError::sessionRefusal(const QString &errors)
{
    return refusalIn(errors).value_or(QString());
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
    if (saysSessionRefused(m_message))
        return false;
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
    // scp's own words once the ssh below it is gone, whole lines: the one it
    // prints when a write to ssh fails, and those of its SFTP client after
    // "scp: " (a remote path there always begins with "/"). Which one comes
    // depends only on the moment of the cut.
    static const QStringList scpLines = {QStringLiteral("lost connection"), QStringLiteral("scp: connection closed")};
    static const QStringList scpLineStarts = {QStringLiteral("scp: couldn't read packet: "),
                                              QStringLiteral("scp: couldn't send packet: "),
                                              QStringLiteral("scp: send_msg: couldn't send packet: ")};
    const QString scpPrefix = QString::fromLatin1(scpProgram) + QStringLiteral(": ");
    const QStringList lines = m_message.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &rawLine : lines) {
        QString line = rawLine.trimmed();
        if (line.startsWith(scpPrefix))
            line = QStringLiteral("scp: ") + line.mid(scpPrefix.size());
        line = line.toLower();
        if (scpLines.contains(line)
            || std::any_of(scpLineStarts.begin(), scpLineStarts.end(),
                           [&](const QString &start) { return line.startsWith(start); }))
            return true;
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

namespace {

// The error number whose text is reason, as the server's tools print it; 0 for none.
int errorNumberOf(const QString &reason)
{
    static const int known[] = {EACCES, EPERM, ENOSPC, EDQUOT, EROFS, EFBIG, ENAMETOOLONG, ENOENT};
    for (const int code : known) {
        if (reason.compare(QString::fromLocal8Bit(std::strerror(code)), Qt::CaseInsensitive) == 0)
            return code;
    }
    return 0;
}

// Why scp left out an item of a folder it copied, in its words: it says so
// of the local item ("local \"…\" is not a regular file", "open local
// \"…\": No such file or directory"), and then that sending the item into
// the hidden copy failed: as an item of a folder it sent whole ("upload
// \"…\" to \"…\" failed"), or as a file sent on its own into one of the
// copy's folders ("failed to upload file … to …/"). The item is named
// below the folder; empty when no line says why.
QString unsentItemReason(const QStringList &lines, const QString &temporary)
{
    static const QRegularExpression sending(QStringLiteral("^upload \"(.*)\" to \"(.*)\" failed$"));
    const QString hidden = PathText::lastComponent(temporary);
    const QString fileSent = QStringLiteral("failed to upload file ");
    const QString into = QStringLiteral(" to ") + temporary + u'/';
    const QString scpPrefix = QString::fromLatin1(SSHError::scpProgram) + QStringLiteral(": ");
    const auto said = [&scpPrefix](const QString &line) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(scpPrefix))
            return trimmed.mid(scpPrefix.size());
        return trimmed.startsWith(QLatin1String("scp: ")) ? trimmed.mid(5) : trimmed;
    };
    for (const QString &line : lines) {
        const QString text = said(line);
        QString source;
        QString below;
        if (const QRegularExpressionMatch match = sending.match(text); match.hasMatch()) {
            const QString destination = match.captured(2);
            const qsizetype at = destination.indexOf(u'/' + hidden + u'/');
            if (at < 0)
                continue;
            source = match.captured(1);
            below = destination.mid(at + hidden.size() + 2);
        } else if (const qsizetype at = text.indexOf(into); text.startsWith(fileSent) && at > fileSent.size()) {
            source = text.mid(fileSent.size(), at - fileSent.size());
            below = text.mid(at + into.size()) + PathText::lastComponent(source);
        } else {
            continue;
        }
        below = NativePath::displayText(below);
        const QString quotedSource = u'"' + source + u'"';
        for (const QString &other : lines) {
            const QString otherText = said(other);
            const qsizetype named = otherText.indexOf(quotedSource);
            if (named < 0 || otherText.startsWith(QLatin1String("upload \"")))
                continue;
            const QString rest = otherText.mid(named + quotedSource.size());
            if (rest.startsWith(QLatin1String(": ")))
                return QStringLiteral("\u201C") + below + QStringLiteral("\u201D couldn\u2019t be read: ") + rest.mid(2).trimmed();
            if (!rest.trimmed().isEmpty())
                return QStringLiteral("\u201C") + below + QStringLiteral("\u201D ") + rest.trimmed();
        }
    }
    return {};
}

// "“name” couldn’t be copied to “folder”: reason." for an upload to target.
QString notCopiedText(const QString &target, const QString &reason)
{
    const QString name = NativePath::displayText(PathText::lastComponent(target));
    const QString folder = NativePath::displayText(PathText::lastComponent(PathText::parent(target)));
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D couldn\u2019t be copied to \u201C") + folder
        + QStringLiteral("\u201D") + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason)
        + (reason.endsWith(u'.') ? QString() : QStringLiteral("."));
}

} // namespace

SSHError SSHError::forUpload(const SSHError &error, const QString &target, const QString &temporary)
{
    const QString hidden = PathText::lastComponent(temporary);
    if (error.m_case != Case::commandFailed || hidden.isEmpty())
        return error;
    const QStringList lines = error.m_message.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    // scp and mv end their complaint with the system's reason: "…: Permission denied".
    // A folder's copy may say only that it failed, on a line of its own after the reason.
    const auto reasonOf = [](const QString &line) {
        const qsizetype colon = line.lastIndexOf(QLatin1String(": "));
        return colon < 0 ? QString() : line.mid(colon + 2).trimmed();
    };
    bool namesHidden = false;
    QString reason;
    for (const QString &line : lines) {
        if (!line.contains(hidden))
            continue;
        namesHidden = true;
        const QString said = reasonOf(line);
        if (errorNumberOf(said) != 0) {
            reason = said;
            break;
        }
        // A reason that names the hidden temporary says nothing the user could act on.
        if (reason.isEmpty() && !said.contains(hidden))
            reason = said;
    }
    if (!namesHidden)
        return error;
    if (reason.isEmpty())
        reason = unsentItemReason(lines, temporary);
    const int code = errorNumberOf(reason);
    const QString text = code != 0
        ? FileCopier::destinationErrorText(code, NativePath::displayText(PathText::lastComponent(target)),
                                           NativePath::displayText(PathText::lastComponent(PathText::parent(target))))
        : notCopiedText(target, reason);
    const ErrorKind kind = code == EACCES || code == EPERM ? ErrorKind::permission : ErrorKind::other;
    return SSHError(Case::commandFailed, text, text, kind);
}

SSHError SSHError::unsentUploadItem(const QString &target, const QString &item, const QString &why)
{
    const QString text = notCopiedText(target, QStringLiteral("\u201C") + NativePath::displayText(item)
                                                   + QStringLiteral("\u201D ") + why);
    return SSHError(Case::commandFailed, text, text, ErrorKind::other);
}
