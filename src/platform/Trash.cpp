#include "platform/Trash.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>

bool Trash::moveToTrash(const QString &path, QString *errorString)
{
    // Without the data home, Qt puts "files/" and "info/" under the current
    // working directory and still reports success.
    const QString dataHome = AppPaths::dataHome();
    if (!QDir().mkpath(dataHome)) {
        if (errorString)
            *errorString = QStringLiteral("The Trash folder in “%1” cannot be created.").arg(dataHome);
        return false;
    }
    QFile file(path);
    if (file.moveToTrash())
        return true;
    if (errorString)
        *errorString = file.errorString();
    return false;
}
