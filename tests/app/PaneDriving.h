#pragma once

#include "FirstWindowRun.h"
#include "SSHPeer.h"
#include "TestHome.h"

#include "models/ModelContext.h"
#include "models/SFTPConnection.h"
#include "services/remote/ConnectionKeychain.h"

#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/pane/FileBrowserPane.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/SavedConnectionRow.h"
#include "views/remote/SavedConnectionsList.h"
#include "views/window/LocalFileListHost.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

// What the window tests share to drive the panes of the first window as a user does.
namespace PaneDriving {

inline bool write(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("text\n") == 5;
}

inline QString home()
{
    return TestHome::path();
}

inline QString inHome(const char *name)
{
    return QDir(home()).filePath(QString::fromLatin1(name));
}

// Types a name into the widget that has the keys, as a user does after a pause:
// the list's type-ahead starts afresh with its first letter.
inline void typeName(const QString &name)
{
    QWidget *focused = QApplication::focusWidget();
    QTest::keyClick(focused, name.at(0).toLatin1(), Qt::NoModifier, QApplication::keyboardInputInterval() + 1);
    QTest::keyClicks(focused, name.mid(1));
}

inline FileBrowserPane *paneAt(FirstWindowRun::Settled &settled, PanePosition slot)
{
    return settled.window->content()->paneView(slot);
}

inline FileTableView *tableOf(FileBrowserPane *pane)
{
    FileListView *list = pane->localContent()->list();
    return list ? list->table() : nullptr;
}

// The pane's list shows the item (its folder is listed).
inline bool lists(FileBrowserPane *pane, const QString &item)
{
    const FileTableView *table = tableOf(pane);
    return table && table->isVisible() && table->tableModel()->rowOfId(item) >= 0;
}

// A saved connection to the test server in the window's own store.
inline SFTPConnection *saveServer(FirstWindowRun::Settled &settled, const SSHPeer &peer)
{
    ModelContext *context = settled.window->content()->modelContext();
    auto *server = context->insert(std::make_unique<SFTPConnection>(QStringLiteral("Test server"),
                                                                    QStringLiteral("127.0.0.1"), peer.port(),
                                                                    peer.user(), peer.value("KEY")));
    ConnectionKeychain::save(peer.value("KEY_PASSPHRASE"), server->passphraseKeychainAccount());
    context->save();
    return server;
}

// Switches the pane to its remote side and clicks a saved connection of its
// picker: the one of that name, or the first.
inline void clickSavedConnection(FileBrowserPane *pane, const QString &name = QString())
{
    pane->switchToRemote();
    RemoteContentView *picker = nullptr;
    SavedConnectionRow *row = nullptr;
    QTRY_VERIFY((picker = pane->connectionPicker()) && picker->isVisible()
                && !picker->savedConnections()->rows().isEmpty());
    for (SavedConnectionRow *shown : picker->savedConnections()->rows()) {
        if (name.isEmpty() || shown->nameLabel()->text() == name) {
            row = shown;
            break;
        }
    }
    QVERIFY2(row, qPrintable(QStringLiteral("no saved connection ") + name));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
}

}
