/*
 * Builds the S3 errors: each factory sets a case, a text for the user and an ErrorKind, and those
 * made from an HTTP answer also keep its status and code. requestFailed is the general one;
 * listingFailed adjusts its kind, and askedToWait rewords an earlier refusal. statusSuffix and
 * requestFailedDescription word the HTTP part. Where code and message are moved into the error,
 * the text is built first, since it reads them.
 */
#include "services/s3/S3Error.h"

#include "platform/Formatting.h"
#include "services/local/FileRename.h"

#include <algorithm>

S3Error::S3Error(Case errorCase, QString text, ErrorKind kind)
    : RemoteError(std::move(text), kind)
    , m_case(errorCase)
{
}

// Copies an error under another kind. The kind goes in through the base constructor, so the error
// is built anew and every field of this class is carried over by hand; a field added later has to
// be added here too.
S3Error::S3Error(const S3Error &other, ErrorKind kind)
    : RemoteError(other.userMessage(), kind)
    , m_case(other.m_case)
    , m_status(other.m_status)
    , m_code(other.m_code)
    , m_message(other.m_message)
    , m_retryAfter(other.m_retryAfter)
{
}

S3Error S3Error::invalidConfiguration(const QString &detail)
{
    return S3Error(Case::invalidConfiguration, QStringLiteral("Connection details aren't valid: ") + detail,
                   ErrorKind::other);
}

S3Error S3Error::malformedResponse(const QString &detail)
{
    return S3Error(Case::malformedResponse,
                   QStringLiteral("The storage service returned an unexpected response: ") + detail, ErrorKind::other);
}

S3Error S3Error::connectionReset()
{
    // Kind disconnected sets a lost connection apart from malformedResponse, where an answer did
    // arrive but made no sense.
    return S3Error(Case::connectionReset, QStringLiteral("The connection to the storage service was lost."),
                   ErrorKind::disconnected);
}

S3Error S3Error::deleteRefused(std::optional<QString> key, std::optional<QString> code,
                               std::optional<QString> message)
{
    // A copy, because code is moved into the error further down while the kind is still chosen
    // from this text. A missing code and an empty one are treated alike: no brackets.
    const QString codeText = code.value_or(QString());
    // With key "a", code "AccessDenied" and message "Access Denied" the text becomes: The storage
    // service refused to delete “a”: Access Denied (AccessDenied).
    QString text = key ? QStringLiteral("The storage service refused to delete “") + *key + QStringLiteral("”")
                       : QStringLiteral("The storage service refused to delete an object");
    if (message && !message->isEmpty())
        text += QStringLiteral(": ") + *message;
    if (!codeText.isEmpty())
        text += QStringLiteral(" (") + codeText + QLatin1Char(')');
    // A service's message is often a sentence of its own, full stop included.
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    // The kind comes from the code alone, as no HTTP status is passed in; m_status is left as the
    // constructor set it.
    S3Error error(Case::deleteRefused, text,
                  codeText == u"AccessDenied" ? ErrorKind::permission : ErrorKind::other);
    error.m_code = std::move(code);
    error.m_message = std::move(message);
    return error;
}

S3Error S3Error::unsavableKey(const QString &key)
{
    return S3Error(Case::unsavableKey,
                   QStringLiteral("The bucket holds an object whose key can’t be saved as a file inside the chosen "
                                  "folder: “")
                       + key + QStringLiteral("”."),
                   ErrorKind::unsupported);
}

S3Error S3Error::nameTaken(const QString &name)
{
    return S3Error(Case::nameTaken, FileRename::nameTakenMessage(name), ErrorKind::exists);
}

S3Error S3Error::fileAndFolderShareName(const QString &fileKey)
{
    // Shares its case with unsavableKey, so only the text tells the two apart. The keys "a/b" and
    // "a/b/c" can live side by side in a bucket, but on disk "b" would have to be a file and a
    // folder at once.
    return S3Error(Case::unsavableKey,
                   QStringLiteral("The bucket holds a file \u201C") + fileKey + QStringLiteral("\u201D and a folder \u201C")
                       + fileKey + QStringLiteral("/\u201D of the same name, which can\u2019t both be saved in one folder."),
                   ErrorKind::unsupported);
}

namespace {

// A wait as a person says it: "45 seconds", "10 minutes", "about 2 hours".
QString waitText(std::chrono::milliseconds wait)
{
    // Rounds up, so that the user is never told a shorter wait in seconds than was asked for: 1001
    // ms gives 2. The floor of 1 keeps a zero wait from reading "0 seconds".
    const qint64 seconds = std::max<qint64>(1, (wait.count() + 999) / 1000);
    const auto counted = [](qint64 count, const char *unit) {
        return QString::number(count) + QLatin1Char(' ') + QLatin1String(unit) + (count == 1 ? QString() : QStringLiteral("s"));
    };
    // Seconds are kept up to 119, so 90 reads "90 seconds" rather than "about 2 minutes".
    if (seconds < 120)
        return counted(seconds, "second");
    // Exactly one hour is left to the branch below and reads "1 hour", not "60 minutes". Otherwise
    // minutes are rounded to the nearest: 125 seconds give (125 + 30) / 60 = 2, and "about" since
    // 125 isn't a whole number of minutes.
    if (seconds < 2 * 3600 && seconds % 3600 != 0) {
        const qint64 minutes = (seconds + 30) / 60;
        return (seconds % 60 == 0 ? QString() : QStringLiteral("about ")) + counted(minutes, "minute");
    }
    // Also to the nearest: 8000 seconds give (8000 + 1800) / 3600 = 2, "about 2 hours".
    const qint64 hours = (seconds + 1800) / 3600;
    return (seconds % 3600 == 0 ? QString() : QStringLiteral("about ")) + counted(hours, "hour");
}

}

S3Error S3Error::askedToWait(const S3Error &refusal, std::chrono::milliseconds wait)
{
    // Case, kind, status, code and message stay those of the refusal, so code that tells errors
    // apart by them treats this one alike; only the text and the wait are new.
    S3Error error(refusal.m_case,
                  QStringLiteral("The storage service is busy and asked to be left alone for ") + waitText(wait)
                      + QStringLiteral(". Try again after that. ") + statusSuffix(refusal.m_status, refusal.m_code),
                  refusal.kind());
    error.m_status = refusal.m_status;
    error.m_code = refusal.m_code;
    error.m_message = refusal.m_message;
    error.m_retryAfter = wait;
    return error;
}

S3Error S3Error::fileTooLarge(qint64 bytes)
{
    // Doesn't compare bytes with the limit: the caller has decided that already, and the number
    // only goes into the text.
    S3Error error(Case::fileTooLarge,
                  QStringLiteral("This file is ") + Formatting::byteCount(bytes)
                      + QStringLiteral(", over the 5 GB limit for a single upload. Uploading files this large needs "
                                       "multipart uploads, which Corvanthel doesn't support yet."),
                  ErrorKind::other);
    return error;
}

S3Error S3Error::requestFailed(int status, std::optional<QString> code, std::optional<QString> message)
{
    // The kind follows the status alone, while the text looks at the code first. A 403 with
    // SignatureDoesNotMatch is therefore of kind permission, yet its text speaks of the signature.
    ErrorKind kind = ErrorKind::other;
    if (status == 404)
        kind = ErrorKind::notFound;
    else if (status == 403)
        kind = ErrorKind::permission;
    S3Error error(Case::requestFailed, requestFailedDescription(status, code, message), kind);
    error.m_status = status;
    error.m_code = std::move(code);
    error.m_message = std::move(message);
    return error;
}

S3Error S3Error::listingFailed(int status, std::optional<QString> code, std::optional<QString> message)
{
    S3Error error = requestFailed(status, std::move(code), std::move(message));
    // A listing that meets a 404 must not pass for a missing item, so the kind becomes other.
    // Case, status, code and text stay, and the 404 can still be read from the error.
    if (error.kind() == ErrorKind::notFound)
        return S3Error(error, ErrorKind::other);
    return error;
}

S3Error S3Error::copyRefused(int status, std::optional<QString> code)
{
    S3Error error(Case::copyRefused,
                  QStringLiteral("This server doesn’t copy files on its side ") + statusSuffix(status, code)
                      + QLatin1Char('.'),
                  ErrorKind::unsupported);
    error.m_status = status;
    error.m_code = std::move(code);
    return error;
}

S3Error S3Error::conditionalCopiesRefused(int status, std::optional<QString> code)
{
    // Same case and kind as copyRefused, so a caller that handles refused copies takes both; the
    // text alone says that the condition was the trouble.
    S3Error error(Case::copyRefused,
                  QStringLiteral("This server refuses copies made only over what a file holds ")
                      + statusSuffix(status, code) + QStringLiteral(", however often they are sent again."),
                  ErrorKind::unsupported);
    error.m_status = status;
    error.m_code = std::move(code);
    return error;
}

QString S3Error::statusSuffix(int status, const std::optional<QString> &code)
{
    // Gives "(HTTP 403, AccessDenied)", or "(HTTP 403)" when the code is missing or empty. It adds
    // no full stop; callers that want one append it.
    QString text = QStringLiteral("(HTTP ") + QString::number(status);
    if (code && !code->isEmpty())
        text += QStringLiteral(", ") + *code;
    return text + QLatin1Char(')');
}

QString S3Error::requestFailedDescription(int status, const std::optional<QString> &code,
                                          const std::optional<QString> &message)
{
    static const QString accessDenied = QStringLiteral(
        "Access denied. The token is valid but isn't allowed to list this bucket \u2014 check it includes this bucket "
        "in its scope, and that it has at least Object Read permission. ");
    // The order of the tests matters: a known code outranks the status, and the service's own
    // message is shown only when neither is recognised. A 500 with the message "Try later" reads
    // "The storage service refused the request: Try later (HTTP 500)".
    const QString codeText = code.value_or(QString());
    QString opening;
    if (codeText == u"SignatureDoesNotMatch")
        opening = QStringLiteral("The server rejected this request's signature. The secret access key is usually the "
                                 "cause \u2014 but if you're sure it's right, this is a bug in Corvanthel's request "
                                 "signing rather than anything you've entered. ");
    else if (codeText == u"InvalidAccessKeyId")
        opening = QStringLiteral("That access key ID isn't recognised by this account. ");
    else if (codeText == u"AccessDenied")
        opening = accessDenied;
    // Only the service's own code says the bucket is missing: a 404 without
    // one proves only that something asked for was not found.
    else if (codeText == u"NoSuchBucket")
        opening = QStringLiteral("That bucket doesn't exist on this account. ");
    else if (status == 404)
        opening = QStringLiteral("Not found on the server. ");
    else if (status == 403)
        opening = accessDenied;
    else if (message && !message->isEmpty())
        opening = QStringLiteral("The storage service refused the request: ") + *message + QLatin1Char(' ');
    else
        opening = QStringLiteral("The storage service refused the request. ");
    // Each opening ends in a space, which is what separates it from the bracket.
    return opening + statusSuffix(status, code);
}
