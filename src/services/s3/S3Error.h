#pragma once

#include "services/remote/RemoteError.h"

#include <chrono>
#include <optional>

// The one failure type of the S3 layer. Its text names the likely cause for
// people who set up a bucket connection themselves and ends with the HTTP
// status and the service's code, so the case can still be looked up.
class S3Error : public RemoteError
{
public:
    enum class Case {
        invalidConfiguration,
        requestFailed,
        malformedResponse,
        fileTooLarge,
        unsavableKey,
        nameTaken,
        copyRefused,
        deleteRefused,
        connectionReset
    };

    static S3Error invalidConfiguration(const QString &detail);
    static S3Error requestFailed(int status, std::optional<QString> code, std::optional<QString> message);
    // A listing refused. S3 answers a prefix with nothing below it with an
    // empty page: a 404 there means the bucket or the endpoint is wrong, never
    // an absent folder, so it is no "not found".
    static S3Error listingFailed(int status, std::optional<QString> code, std::optional<QString> message);
    // A server that will not copy objects on its side (CopyObject answered
    // 501, or 403 where its other requests pass): no retry changes that.
    static S3Error copyRefused(int status, std::optional<QString> code);
    // A copy made only over what its key holds, refused as a conflict
    // however often it was sent: such copies are never made here.
    static S3Error conditionalCopiesRefused(int status, std::optional<QString> code);
    static S3Error malformedResponse(const QString &detail);
    // The connection closed before any of the answer came: the request may
    // or may not have reached the server.
    static S3Error connectionReset();
    // A key a DeleteObjects answer names as not deleted, with the server's
    // code and words where it gave them (an answer may give neither).
    static S3Error deleteRefused(std::optional<QString> key, std::optional<QString> code,
                                 std::optional<QString> message);
    // A busy server's refusal that asked for a longer wait (Retry-After)
    // than a request waits: the user is told how long, to try again then.
    static S3Error askedToWait(const S3Error &refusal, std::chrono::milliseconds wait);
    static S3Error fileTooLarge(qint64 bytes);
    // A key a download cannot write as a file inside the chosen folder ("a//b.txt", "../x").
    static S3Error unsavableKey(const QString &key);
    // A new folder whose name something in its folder has already.
    static S3Error nameTaken(const QString &name);
    // A download of a folder that holds a file and a folder of one name
    // (fileKey and fileKey + "/"), which no local folder can hold both of.
    static S3Error fileAndFolderShareName(const QString &fileKey);

    Case errorCase() const { return m_case; }
    int status() const { return m_status; }
    const std::optional<QString> &code() const { return m_code; }
    const std::optional<QString> &message() const { return m_message; }
    // How long the server asked to be left alone before the request comes
    // again (its Retry-After), where it said.
    const std::optional<std::chrono::milliseconds> &retryAfter() const { return m_retryAfter; }
    void setRetryAfter(std::optional<std::chrono::milliseconds> wait) { m_retryAfter = wait; }

    static QString statusSuffix(int status, const std::optional<QString> &code);
    static QString requestFailedDescription(int status, const std::optional<QString> &code,
                                            const std::optional<QString> &message);

private:
    S3Error(Case errorCase, QString text, ErrorKind kind);
    S3Error(const S3Error &other, ErrorKind kind);

    Case m_case;
    int m_status = 0;
    std::optional<QString> m_code;
    std::optional<QString> m_message;
    std::optional<std::chrono::milliseconds> m_retryAfter;
};
