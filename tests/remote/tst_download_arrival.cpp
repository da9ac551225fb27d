/*
 * Drives the command that downloads dropped remote items into a pane's local folder, and looks at
 * what the pane shows afterwards. In one case a folder backend plays the server and cuts the
 * transfer partway; in the other the dropped items name a connection the pane does not have. A
 * scripted presenter stands in for the alert and can run code while it is open. That is how the
 * state at that moment is compared with the state after the command returns.
 */
#include "FolderBackend.h"
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/PaneCommands.h"
#include "services/remote/RemoteFileService.h"
#include "services/transfers/ToastCenter.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

// Looks at the items the service has loaded, not at the disk, so it turns true for a new file only
// after the folder was read again.
bool lists(const LocalFileService &service, const QString &name)
{
    return std::any_of(service.items().cbegin(), service.items().cend(),
                       [&](const FileItem &item) { return item.displayName() == name; });
}

}

// What a pane shows after remote items were copied into its local folder.
class TestDownloadArrival : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ToastCenter::shared().setRevealDelayOverride(std::chrono::milliseconds(0)); }

    // The items that arrived before a failure are in the folder: the pane
    // shows them, as after a success, and counts the transfer no more,
    // already while the failure's alert is open.
    void aFailedDownloadReloadsTheFolder()
    {
        QTemporaryDir local(TestHome::path() + QStringLiteral("/pane-XXXXXX"));
        QTemporaryDir server;
        QVERIFY(TestFiles::write(server.filePath(QStringLiteral("first.txt")), "first"));
        // 4000 bytes, above the cut set below, while first.txt with its 5 bytes stays under it.
        QVERIFY(TestFiles::write(server.filePath(QStringLiteral("second.txt")), QByteArray(4000, 's')));
        auto backend = std::make_shared<FolderBackend>(server.path());
        auto service = std::make_shared<RemoteFileService>(backend, PanePosition::single);
        BrowserPaneState state(PanePosition::single, new LocalFileService(local.path()), BrowseMode::local);
        state.setCurrentBackend(backend);
        state.setRemoteFileService(service);
        // Loaded while still empty: if first.txt is listed later, the command must have caused a
        // reload.
        QCoro::waitFor(state.localFileService().loadDirectory());
        QVERIFY(QCoro::waitFor(service->loadDirectory(QStringLiteral("/"))));
        ScriptedAlertPresenter alerts;
        // What the pane shows while the alert is open, before the user answers it.
        std::optional<int> transfersWhileOpen;
        bool listedWhileOpen = false;
        alerts.onAlert = [&](const AlertRequest &) {
            transfersWhileOpen = state.activeTransferCount();
            listedWhileOpen = lists(state.localFileService(), QStringLiteral("first.txt"));
        };

        backend->chunkSize = 1000;
        // With chunks of 1000 bytes the cut falls inside second.txt, after first.txt has arrived
        // whole.
        backend->interruptAfterBytes = 2000;
        const RemoteDragData data = RemoteDragData::fromItems(backend->connectionType(), backend->connectionId(),
                                                              service->items());
        QVERIFY(!QCoro::waitFor(PaneCommands::downloadRemoteItems(&state, data, local.path(), true, nullptr)));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Operation Failed")});
        QCOMPARE(transfersWhileOpen, std::optional<int>(0));
        QVERIFY(listedWhileOpen);
        QVERIFY(lists(state.localFileService(), QStringLiteral("first.txt")));
        // The interrupted file must not appear under its name, although part of it was
        // transferred.
        QVERIFY(!lists(state.localFileService(), QStringLiteral("second.txt")));
        QCOMPARE(state.activeTransferCount(), 0);
    }

    // Items of a connection no window has open are refused, in the alert and
    // in the log's own words.
    void itemsOfAConnectionNotOpenAreRefused()
    {
        QTemporaryDir local(TestHome::path() + QStringLiteral("/pane-XXXXXX"));
        BrowserPaneState state(PanePosition::single, new LocalFileService(local.path()), BrowseMode::local);
        ScriptedAlertPresenter alerts;
        // Built by hand, with an id that no backend was set for.
        RemoteDragData data;
        data.connectionType = RemoteConnectionType::sftp;
        data.connectionId = QStringLiteral("closed-connection");
        data.items.append(RemoteDragItem{QStringLiteral("a.txt"), QStringLiteral("/srv/a.txt"), false});
        // The log also holds text from before this point; only what follows it may satisfy the
        // check.
        const qsizetype logBefore = loggedText().size();

        QVERIFY(!QCoro::waitFor(PaneCommands::downloadRemoteItems(&state, data, local.path(), true, nullptr)));
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("The items come from a connection that isn't open in this window."));
        const QString logged = loggedText().mid(logBefore);
        QVERIFY2(logged.contains(QStringLiteral("[WARN]")) && logged.contains(QStringLiteral("No active connection found for dropped files")),
                 qPrintable(logged));
        QCOMPARE(state.activeTransferCount(), 0);
        // The refusal comes before anything is created in the folder.
        QVERIFY(QDir(local.path()).isEmpty());
    }
};

CORVANTHEL_TEST_MAIN_GUI(TestDownloadArrival)
#include "tst_download_arrival.moc"
