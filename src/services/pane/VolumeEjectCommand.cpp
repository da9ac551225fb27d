#include "services/pane/VolumeEjectCommand.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/VolumeEjector.h"
#include "platform/PathText.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/FolderTreeService.h"

QCoro::Task<bool> ejectVolume(QString name, QString mountPoint, QPointer<BrowserPaneState> state,
                              QPointer<QObject> window)
{
    QString failure;
    try {
        co_await VolumeEjector::eject(mountPoint);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure.isEmpty()) {
        LOG_INFO(QStringLiteral("Ejected volume: ") + mountPoint);
        QCoro::Task<> leaving = leaveEjectedVolume(state, mountPoint);
        co_await std::move(leaving);
        co_return true;
    }
    LOG_ERROR(QStringLiteral("Eject failed: ") + failure);
    // Built apart from the await: GCC 12 mis-compiles a braced list inside one.
    AlertRequest alert;
    alert.messageText = QStringLiteral("Couldn't Eject “") + name + QStringLiteral("”");
    alert.informativeText = failure;
    alert.buttons.append(QStringLiteral("OK"));
    co_await AlertPresenter::current().showAlert(alert, window.data());
    co_return false;
}

QCoro::Task<> leaveEjectedVolume(QPointer<BrowserPaneState> state, QString mountPoint)
{
    if (!state)
        co_return;
    LocalFileService &service = state->localFileService();
    // "/media/ann/Backup 2" is not on "/media/ann/Backup".
    if (PathText::isAtOrBelow(service.currentPath(), mountPoint)) {
        state->clearSelections();
        const QString root = QStringLiteral("/");
        service.pushHistory(HistoryEntry::folder(root));
        QCoro::Task<> going = service.navigate(root);
        co_await std::move(going);
        if (!state)
            co_return;
    }
    // Only now: reading the mounts again may take long (a slow or hung
    // mount), and the pane must not wait on the vanished folder meanwhile.
    if (const std::shared_ptr<FolderTreeService> tree = state->folderTreeService()) {
        QCoro::Task<> loading = tree->loadRoots();
        co_await std::move(loading);
    }
}
