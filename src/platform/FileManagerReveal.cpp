/*
 * Sends the paths as file URIs in one asynchronous D-Bus call, and opens a folder instead, either
 * at once when there is no bus or application object, or later when the reply is an error.
 */
#include "FileManagerReveal.h"

#include "platform/DesktopLaunch.h"
#include "platform/PathText.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>

namespace FileManagerReveal {

namespace {

void openFolder(const QString &folder)
{
    DesktopLaunch::open(QUrl::fromLocalFile(folder), QStringLiteral("Couldn't Show the Folder"));
}

}

void showItems(const QList<QString> &paths)
{
    if (paths.isEmpty())
        return;
    const QString folder = PathText::parent(PathText::withoutTrailingSlashes(paths.first()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    QCoreApplication *application = QCoreApplication::instance();
    if (!bus.isConnected() || !application) {
        openFolder(folder);
        return;
    }
    QStringList uris;
    uris.reserve(paths.size());
    // Encoded URLs are pure ASCII, so the Latin-1 conversion loses nothing.
    for (const QString &path : paths)
        uris.append(QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()));
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                       QLatin1String(interfaceName), QStringLiteral("ShowItems"));
    // No start-up notification id: the file manager raises its own window.
    call << uris << QString();
    // The application owns the watcher, which must outlive this function; a timeout also arrives
    // as an error.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(answerTimeout.count())), application);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, application, [watcher, folder] {
        if (watcher->isError())
            openFolder(folder);
        // Deletion waits for the event loop because the watcher is still emitting its signal here.
        watcher->deleteLater();
    });
}

}
