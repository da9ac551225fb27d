#pragma once

#include "services/remote/RemoteError.h"

// A failure of the SFTP backend; userMessage() is the text people see.
class SSHError : public RemoteError
{
public:
    // What a lost connection reads as, in errors and in the session's state.
    static constexpr auto lostConnectionText = "Connection lost";
    // The scp every copy runs. scp begins its own lines with the path it was
    // started by, not its bare name as ssh does.
    static constexpr auto scpProgram = "/usr/bin/scp";

    enum class Case { connectionFailed, commandFailed, notConnected, authenticationFailed, cancelled };

    static SSHError connectionFailed(const QString &message);
    static SSHError commandFailed(const QString &message);
    static SSHError notConnected();
    // The connection went while something ran over it, and ssh said no more.
    static SSHError connectionLost();
    // "Authentication failed", and why when there is a reason to give.
    static SSHError authenticationFailed(const QString &reason = {});
    // The caller stopped the operation; not shown.
    static SSHError cancelled();

    // The failure of an upload to target that was written as temporary
    // first: what the server refused names the item and its folder, as a
    // refused download does, never the hidden temporary. Other failures
    // come back as they are.
    static SSHError forUpload(const SSHError &error, const QString &target, const QString &temporary);
    // The failure of an upload to target of a folder holding an item it
    // can't send, in the words forUpload finds for scp's refusals: item is
    // its path below the folder ("sub/name"), why what keeps it ("is not a
    // regular file", "couldn’t be read: Permission denied").
    static SSHError unsentUploadItem(const QString &target, const QString &item, const QString &why);

    Case errorCase() const { return m_case; }
    // The text after "Connection failed: " or "Command failed: "; empty for the other cases.
    const QString &message() const { return m_message; }

    // Whether the failure means the connection itself is gone, as opposed to
    // a command that failed on a live server. Only what ssh itself printed
    // counts: a remote message that merely quotes a file name such as
    // "broken pipe notes" does not.
    bool isConnectionError() const;

    // Whether ssh's words (standard error of a process that went through the
    // master) say the server refused to open its session, as OpenSSH does
    // past its MaxSessions: the master and its connection are fine, and what
    // ssh printed after it (a direct connection it then failed to make) says
    // nothing about them.
    static bool saysSessionRefused(const QString &errors);
    // Why the server refused, as the master was told ("Session open refused by peer").
    static QString sessionRefusal(const QString &errors);

private:
    SSHError(Case errorCase, QString message, QString userMessage, ErrorKind kind);

    Case m_case;
    QString m_message;
};
