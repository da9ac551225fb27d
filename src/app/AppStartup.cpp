#include "app/AppStartup.h"

#include "app/CorvanthelApp.h"

#include "BuildInfo.h"

#include <QApplication>
#include <QIcon>

// The built-in icon is a resource of a library, pulled in by name; the
// macro must be used outside any namespace.
static void loadBuiltInResources()
{
    Q_INIT_RESOURCE(app);
}

namespace AppStartup {

int run(const Started &started)
{
    QApplication::setApplicationName(QString::fromLatin1(BuildInfo::displayName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(BuildInfo::displayName));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::shortVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(BuildInfo::applicationId));
    loadBuiltInResources();
    // The installed icon when the theme has it, else the copy built in.
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(BuildInfo::applicationId),
                                                 QIcon(QStringLiteral(":/app/corvanthel.svg"))));

    CorvanthelApp app;
    app.showMainWindow();
    if (started)
        started(app);
    return QApplication::exec();
}

}
