#pragma once

#include "services/remote/RemoteError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The one failure of the Google Drive backends. Each case carries what its
// user text needs; the text is built once when the error is made.
class GoogleDriveError : public RemoteError
{
public:
    enum class Case {
        signInFailed,
        requestFailed,
        notFound,
        alreadyExists,
        malformedResponse,
        notConfigured,
        scopeNotGranted,
        signInExpired,
        desktopFolderMissing,
        desktopAppNotRunning,
        desktopTimedOut,
        noWebLink,
        removeDownloadTimedOut,
    };

    static GoogleDriveError signInFailed(const QString &message);
    static GoogleDriveError requestFailed(int status, const std::optional<QString> &reason,
                                          const std::optional<QString> &message);
    static GoogleDriveError notFound(const QString &path);
    static GoogleDriveError alreadyExists(const QString &name);
    static GoogleDriveError malformedResponse(const QString &detail);
    static GoogleDriveError notConfigured();
    static GoogleDriveError scopeNotGranted();
    static GoogleDriveError signInExpired();
    // The Drive for desktop cases.
    static GoogleDriveError desktopFolderMissing(const QString &email);
    static GoogleDriveError desktopAppNotRunning(const QString &name);
    static GoogleDriveError desktopTimedOut(const QString &name);
    static GoogleDriveError noWebLink(const QString &name);
    static GoogleDriveError removeDownloadTimedOut(const QString &name);

    // A requestFailed read from a Drive JSON error body; an unreadable body
    // gives neither reason nor message. Never throws.
    static GoogleDriveError fromHTTPResponse(int status, const QByteArray &body);

    Case errorCase() const { return m_case; }
    // For requestFailed: the HTTP status (0 when the answer was not HTTP), the first reason, the message.
    int status() const { return m_status; }
    const std::optional<QString> &reason() const { return m_reason; }
    const std::optional<QString> &message() const { return m_message; }

private:
    GoogleDriveError(Case errorCase, QString text, ErrorKind kind);

    Case m_case;
    int m_status = 0;
    std::optional<QString> m_reason;
    std::optional<QString> m_message;
};
