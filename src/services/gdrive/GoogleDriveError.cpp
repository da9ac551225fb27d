/*
 * Turns failures of the Google Drive backends into errors that carry a user-readable text, a case
 * and a broad ErrorKind. Named factories build the values, and the private constructor hands text
 * and kind on to RemoteError. Failed HTTP answers start in fromHTTPResponse, which takes a reason
 * and a message out of the JSON body, and pass through requestFailed, where requestFailedText
 * picks the wording and kindForStatus the kind. Those two choices are independent, so rewording a
 * text doesn't affect callers that branch on the kind.
 */
#include "services/gdrive/GoogleDriveError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Tests run from the most specific to the least: known reasons, then the status, then Drive's own
// message, then a general sentence. A 403 with rateLimitExceeded gives the rate limit text
// followed by "(HTTP 403, rateLimitExceeded)". The suffix ends each of the texts, so the status
// stays visible whichever branch is taken.
QString requestFailedText(int status, const std::optional<QString> &reason, const std::optional<QString> &message)
{
    QString suffix = QStringLiteral("(HTTP ") + QString::number(status);
    if (reason && !reason->isEmpty())
        suffix += QStringLiteral(", ") + *reason;
    suffix += QLatin1Char(')');
    // An absent reason becomes an empty key, which matches none of the names below and falls
    // through to the status tests.
    const QString key = reason.value_or(QString());
    const QString rateLimited =
        QStringLiteral("Google Drive is limiting requests right now. Wait a moment and try again. ");
    if (key == QLatin1String("storageQuotaExceeded"))
        return QStringLiteral("This Google account is out of storage. ") + suffix;
    if (key == QLatin1String("insufficientFilePermissions") || key == QLatin1String("cannotDeleteFile"))
        return QStringLiteral("You don't have permission to change this item in Drive. ") + suffix;
    if (key == QLatin1String("userRateLimitExceeded") || key == QLatin1String("rateLimitExceeded"))
        return rateLimited + suffix;
    if (status == 404)
        return QStringLiteral("That item isn't in Drive any more. ") + suffix;
    // Catches a 429 whose body gave no reason, or one not listed above; the wording is the same as
    // for the two rate limit reasons.
    if (status == 429)
        return rateLimited + suffix;
    // An empty message counts as none, or the sentence would have nothing after its colon.
    if (message && !message->isEmpty())
        return QStringLiteral("Google Drive refused the request: ") + *message + QLatin1Char(' ') + suffix;
    return QStringLiteral("Google Drive refused the request. ") + suffix;
}

// Looks at the status alone: a 403 is permission whatever reason came with it, while 429 and 500
// both end up as other.
ErrorKind kindForStatus(int status)
{
    switch (status) {
    case 401:
    case 403:
        return ErrorKind::permission;
    case 404:
        return ErrorKind::notFound;
    default:
        return ErrorKind::other;
    }
}

}

// Must stay non-explicit, because most factories return a braced list that is converted through
// it. Status, reason and message keep their defaults here.
GoogleDriveError::GoogleDriveError(Case errorCase, QString text, ErrorKind kind)
    : RemoteError(std::move(text), kind)
    , m_case(errorCase)
{
}

GoogleDriveError GoogleDriveError::signInFailed(const QString &message)
{
    return {Case::signInFailed, QStringLiteral("Google sign-in didn't complete: ") + message, ErrorKind::other};
}

// The one factory that fills status, reason and message, hence a named object instead of a braced
// return. The text is built from the same three values, so fields and wording agree.
GoogleDriveError GoogleDriveError::requestFailed(int status, const std::optional<QString> &reason,
                                                 const std::optional<QString> &message)
{
    GoogleDriveError error(Case::requestFailed, requestFailedText(status, reason, message), kindForStatus(status));
    error.m_status = status;
    error.m_reason = reason;
    error.m_message = message;
    return error;
}

// Has the same kind as a 404 from requestFailed but another case, and its status stays 0. Code
// that means to handle both has to test the kind, not the case or the status.
GoogleDriveError GoogleDriveError::notFound(const QString &path)
{
    return {Case::notFound, quoted(path) + QStringLiteral(" isn't in this Drive."), ErrorKind::notFound};
}

GoogleDriveError GoogleDriveError::alreadyExists(const QString &name)
{
    return {Case::alreadyExists, quoted(name) + QStringLiteral(" already exists."), ErrorKind::exists};
}

GoogleDriveError GoogleDriveError::malformedResponse(const QString &detail)
{
    return {Case::malformedResponse, QStringLiteral("Google Drive returned an unexpected response: ") + detail,
            ErrorKind::other};
}

GoogleDriveError GoogleDriveError::notConfigured()
{
    return {Case::notConfigured,
            QStringLiteral("This build of Corvanthel has no Google client ID, so it can't sign in to Google Drive."),
            ErrorKind::unsupported};
}

GoogleDriveError GoogleDriveError::scopeNotGranted()
{
    return {Case::scopeNotGranted,
            QStringLiteral("Corvanthel wasn't given access to your Drive files. Sign in again and leave the Google "
                           "Drive permission ticked on the consent screen."),
            ErrorKind::permission};
}

// Shares its kind with scopeNotGranted and with a plain 401 or 403; only errorCase() tells them
// apart.
GoogleDriveError GoogleDriveError::signInExpired()
{
    return {Case::signInExpired,
            QStringLiteral("Google no longer accepts this connection's sign-in. Edit the connection and sign in again."),
            ErrorKind::permission};
}

GoogleDriveError GoogleDriveError::desktopFolderMissing(const QString &email)
{
    return {Case::desktopFolderMissing,
            QStringLiteral("Google Drive for desktop isn't signed in to ") + email
                + QStringLiteral(" on this computer. Open Google Drive for desktop, sign in to that account, then try again."),
            ErrorKind::notFound};
}

GoogleDriveError GoogleDriveError::desktopAppNotRunning(const QString &name)
{
    return {Case::desktopAppNotRunning,
            quoted(name)
                + QStringLiteral(" is only in the cloud, and Google Drive for desktop isn't running to download it. "
                                 "Open Google Drive, then try again."),
            ErrorKind::other};
}

GoogleDriveError GoogleDriveError::desktopTimedOut(const QString &name)
{
    return {Case::desktopTimedOut,
            QStringLiteral("Google Drive for desktop didn't deliver ") + quoted(name)
                + QStringLiteral(" in time. Check that it's running and online, then try again."),
            ErrorKind::other};
}

GoogleDriveError GoogleDriveError::noWebLink(const QString &name)
{
    return {Case::noWebLink, quoted(name) + QStringLiteral(" has no page on the Google Drive website yet."),
            ErrorKind::other};
}

GoogleDriveError GoogleDriveError::removeDownloadTimedOut(const QString &name)
{
    return {Case::removeDownloadTimedOut,
            QStringLiteral("Google Drive for desktop didn't remove the download of ") + quoted(name)
                + QStringLiteral(" in time. Files that are open or still syncing stay on this computer. Try again later."),
            ErrorKind::other};
}

GoogleDriveError GoogleDriveError::fromHTTPResponse(int status, const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue error = document.isObject() ? document.object().value(QLatin1String("error")) : QJsonValue();
    // Several bodies end here: one that isn't JSON, one without "error", and one where "error" is
    // a plain string, as in {"error":"invalid_grant"}. The status still reaches the user.
    if (!error.isObject())
        return requestFailed(status, std::nullopt, std::nullopt);
    const QJsonObject object = error.toObject();
    const QJsonValue messageValue = object.value(QLatin1String("message"));
    const QJsonValue errorsValue = object.value(QLatin1String("errors"));
    // Absent and null are both accepted as "not given"; a number or an object in its place makes
    // the whole body count as unreadable.
    const bool messageOk = messageValue.isUndefined() || messageValue.isNull() || messageValue.isString();
    const bool errorsOk = errorsValue.isUndefined() || errorsValue.isNull() || errorsValue.isArray();
    if (!messageOk || !errorsOk)
        return requestFailed(status, std::nullopt, std::nullopt);
    std::optional<QString> reason;
    // Null or undefined turns into an empty array, so a body without "errors" skips the loop and
    // can still supply its message.
    const QJsonArray errors = errorsValue.toArray();
    for (const QJsonValue &item : errors) {
        // Every item must be readable for the body to be read at all.
        if (!item.isObject())
            return requestFailed(status, std::nullopt, std::nullopt);
        const QJsonValue itemReason = item.toObject().value(QLatin1String("reason"));
        if (!(itemReason.isUndefined() || itemReason.isNull() || itemReason.isString()))
            return requestFailed(status, std::nullopt, std::nullopt);
    }
    // Only the first item supplies the reason: for [{},{"reason":"rateLimitExceeded"}] it stays
    // absent. The loop above has already made sure that the first item is an object.
    if (!errors.isEmpty()) {
        const QJsonValue first = errors.first().toObject().value(QLatin1String("reason"));
        if (first.isString())
            reason = first.toString();
    }
    std::optional<QString> message;
    if (messageValue.isString())
        message = messageValue.toString();
    return requestFailed(status, reason, message);
}
