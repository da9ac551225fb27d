#include "app/CorvanthelApp.h"

#include "BuildInfo.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(BuildInfo::displayName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(BuildInfo::displayName));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::shortVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(BuildInfo::applicationId));
    // The installed icon when the theme has it, else the copy built in (a
    // resource of a static library, so it is pulled in by name).
    Q_INIT_RESOURCE(app);
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(BuildInfo::applicationId),
                                                 QIcon(QStringLiteral(":/app/corvanthel.svg"))));

    CorvanthelApp app;
    app.showMainWindow();
    return QApplication::exec();
}
