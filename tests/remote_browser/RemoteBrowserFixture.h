/*
 * Puts a remote file browser on screen over a given backend, so that tests can drive it as a user
 * would. The constructor wraps the backend in a file service, stores both in a pane state and
 * hands service, state and zoom to the view. What the helpers report is read from the table's
 * model, so it is what the table holds, not what the service last listed. Menus are built afresh
 * for each request and belong to the window.
 */
#pragma once

#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteFileService.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableModel.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/remote/RemoteTableCommands.h"
#include "views/widgets/ZoomLevel.h"

#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <memory>

// A remote browser in a shown window over a pane state attached to backend.
struct BrowserWindow
{
    std::shared_ptr<RemoteBackend> backend;
    std::shared_ptr<RemoteFileService> service;
    std::unique_ptr<BrowserPaneState> state;
    // The view gets the address of this value and of the state, so both are declared above it and
    // outlive it.
    ZoomLevel zoom;
    QList<QList<QUrl>> dropped;
    std::unique_ptr<RemoteFileBrowserView> view;

    // initialPath: the folder the first listing opens, as the connect flow hands it over.
    explicit BrowserWindow(std::shared_ptr<RemoteBackend> remote, const QString &initialPath = {})
        : backend(std::move(remote))
        , service(std::make_shared<RemoteFileService>(backend, PanePosition::single))
    {
        // Waits for this listing to end, so the view is built over a service that has already
        // opened its folder.
        if (!initialPath.isEmpty())
            QCoro::waitFor(service->openPath(initialPath));
        state = std::make_unique<BrowserPaneState>(PanePosition::single, new LocalFileService(TestHome::path()),
                                                   BrowseMode::remote);
        state->setCurrentBackend(backend);
        state->setRemoteFileService(service);
        state->setShowConnectionPicker(false);
        RemoteFileBrowserView::Callbacks callbacks;
        // Keeps this window's address, so the window must stay where it was built; its unique_ptr
        // members rule out copying.
        callbacks.onDropLocalFiles = [this](const QList<QUrl> &urls) { dropped.append(urls); };
        view = std::make_unique<RemoteFileBrowserView>(service, state.get(), &zoom, callbacks);
        view->resize(700, 420);
        view->show();
    }
    ~BrowserWindow()
    {
        // Reset by hand, before the wait, while service, state and zoom still exist.
        view.reset();
        // Let tasks the view started finish before the objects they hold go.
        QTest::qWait(50);
    }

    RemoteFileTableView *table() const { return view->table(); }
    RemoteFileTableModel *model() const { return table()->tableModel(); }
    QStringList shownNames() const
    {
        QStringList names;
        for (const RemoteFileItem &item : model()->items())
            names << item.name;
        return names;
    }
    // Gives -1 for a name that isn't shown; menu() takes that as the empty space, so check the row
    // where it matters.
    int rowOf(const QString &name) const
    {
        const QStringList names = shownNames();
        return int(names.indexOf(name));
    }
    void selectNames(const QStringList &names) const
    {
        QSet<QString> ids;
        for (const RemoteFileItem &item : model()->items()) {
            if (names.contains(item.name))
                ids.insert(item.id);
        }
        // Goes through the pane state, replacing the selection; names not shown are left out.
        state->setRemoteSelection(ids);
    }
    QStringList columnTitles() const
    {
        QStringList titles;
        for (int column = 0; column < model()->columnCount(); ++column)
            titles << model()->headerData(column, Qt::Horizontal).toString();
        return titles;
    }
    // The titles of the menu for a right click on a row (or the empty space for -1), separators as "-".
    QStringList menuTitles(int row)
    {
        QStringList titles;
        for (QAction *action : menu(row)->actions())
            titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }
    // The item of that menu with that title; nothing when the menu has none.
    QAction *menuItem(int row, const QString &title)
    {
        // The action may die with the menu at the next call of menu(), so use it at once.
        for (QAction *action : menu(row)->actions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }
    QMenu *menu(int row)
    {
        // Four pixels below the row's top edge, or above the viewport's bottom edge, which the
        // rows must leave free.
        const int y = row >= 0 ? table()->rowViewportPosition(row) + 4 : table()->viewport()->height() - 4;
        m_menu = std::make_unique<QMenu>();
        for (QAction *action : table()->commands()->menuAt(QPoint(10, y))) {
            // Actions without a parent were made for this menu and die with it; the others keep
            // their owner.
            if (!action->parent())
                action->setParent(m_menu.get());
            m_menu->addAction(action);
        }
        return m_menu.get();
    }

private:
    std::unique_ptr<QMenu> m_menu;
};
