/*
 * Builds the website address of a Drive item from its id, its kind and the account.
 */
#include "services/gdrive/GoogleDriveWebLink.h"

#include "services/gdrive/GoogleEndpoints.h"

QUrl GoogleDriveWebLink::forItem(const QString &id, bool isFolder, const QString &accountEmail)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(GoogleEndpoints::current().webHost);
    // The ids below are already percent-encoded, hence StrictMode: setPath()'s default mode would
    // encode the percent sign again, turning %2F into %252F.
    if (id == QLatin1String("root"))
        url.setPath(QStringLiteral("/drive/my-drive"));
    else if (isFolder)
        url.setPath(QStringLiteral("/drive/folders/") + encodeIdSegment(id), QUrl::StrictMode);
    else
        url.setPath(QStringLiteral("/file/d/") + encodeIdSegment(id) + QStringLiteral("/view"), QUrl::StrictMode);
    const QList<std::pair<QString, QString>> query{{QStringLiteral("authuser"), accountEmail}};
    url.setQuery(encodeQuery(query), QUrl::StrictMode);
    return url;
}
