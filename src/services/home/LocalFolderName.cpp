#include "services/home/LocalFolderName.h"

#include "platform/OwnThread.h"
#include "services/workspaces/WorkspaceSnapshot.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace LocalFolderName {

void request(const QString &path, QObject *receiver, std::function<void(const QString &)> apply)
{
    QPointer<QObject> target(receiver);
    runOnOwnThread([path, target, apply = std::move(apply)] {
        const QString name = WorkspaceSnapshot::Pane::systemLocalName(path);
        // The receiver is looked at only on the GUI thread, where it may have been deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [target, apply, name] {
                if (target)
                    apply(name);
            },
            Qt::QueuedConnection);
    });
}

} // namespace LocalFolderName
