#pragma once

// The program's own window for the benchmarks that measure what a user
// meets: the application started as main starts it (its store, settings,
// alerts, menus and first window with both panes, their lists, folder trees
// and status bars), in the benchmark's throwaway home. Link corvanthel_ui.

#include "BenchSupport.h"

#include "app/AppDelegate.h"
#include "app/CorvanthelApp.h"
#include "models/ModelContext.h"
#include "models/PanePosition.h"
#include "platform/AlertPresenter.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteBackend.h"
#include "views/pane/FileBrowserPane.h"
#include "views/pane/MessageBoxAlertPresenter.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/SavedConnectionRow.h"
#include "views/remote/SavedConnectionsList.h"
#include "views/window/ContentView.h"
#include "views/window/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace BenchWindow {

// Runs the event loop until done() holds, looking every few milliseconds; a
// benchmark that never gets there stops with what it waited for.
inline void waitUntil(const std::function<bool()> &done, const char *what, int limitMs = 600'000)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    bool expired = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        expired = true;
        loop.quit();
    });
    look.start(5);
    limit.start(limitMs);
    loop.exec();
    if (expired && !done()) {
        std::fprintf(stderr, "bench: the window never got there: %s\n", what);
        std::exit(2);
    }
}

// Runs the event loop for a while, as a user's window goes on running.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Shows every question as the window does, and answers it with its first
// button (Replace, Move to Trash, OK) a moment later, as the user who
// pasted or pressed Delete does; counts the questions.
class AnsweringUser final : public AlertPresenter
{
public:
    int questions = 0;
    QCoro::Task<int> showAlert(AlertRequest request, QObject *window) override
    {
        ++questions;
        const QString first = request.buttons.value(0);
        QTimer::singleShot(readingMs, [first] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            for (QAbstractButton *button : box ? box->buttons() : QList<QAbstractButton *>()) {
                if (button->text() == first) {
                    button->click();
                    return;
                }
            }
            std::fprintf(stderr, "bench: no question to answer with \"%s\"\n", qPrintable(first));
            std::exit(2);
        });
        co_return co_await m_boxes.showAlert(std::move(request), window);
    }
    QCoro::Task<std::optional<QString>> askNewFolderName(QObject *, QString, QSet<QString>) override
    {
        co_return std::nullopt;
    }

private:
    static constexpr int readingMs = 500;
    MessageBoxAlertPresenter m_boxes;
};

// The benchmark's throwaway home, with a file for the first window to list,
// and the offscreen platform unless another one is asked for. Call before
// the QApplication is made; returns the home.
inline QString isolate()
{
    const QString home = BenchSupport::isolateHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QFile note(home + QStringLiteral("/notes.txt"));
    if (!note.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "bench: the home can't be written\n");
        std::exit(2);
    }
    return home;
}

// The application and its first window, shown with room for both panes;
// its questions go to the answering user.
class Program
{
public:
    Program()
    {
        // The tidying after launch would end ssh processes of this machine.
        m_app.delegate().setLaunchSteps({[]() -> QCoro::Task<> { co_return; },
                                         []() -> QCoro::Task<> { co_return; },
                                         [] {}});
        m_app.showMainWindow();
        const QList<QMainWindow *> windows = m_app.mainWindows();
        m_window = windows.isEmpty() ? nullptr : qobject_cast<MainWindow *>(windows.first());
        if (!m_window) {
            std::fprintf(stderr, "bench: the program opened no window\n");
            std::exit(2);
        }
        m_window->resize(1600, 900);
        waitUntil([this] { return pane(PanePosition::left) && pane(PanePosition::right)
                                  && pane(PanePosition::left)->isVisible() && pane(PanePosition::right)->isVisible()
                                  && !listing(PanePosition::left) && !listing(PanePosition::right); },
                  "both panes listed");
        AlertPresenter::setCurrent(&m_user);
    }
    ~Program() { AlertPresenter::setCurrent(nullptr); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    AnsweringUser &user() { return m_user; }

    CorvanthelApp &app() { return m_app; }
    MainWindow *window() const { return m_window; }
    FileBrowserPane *pane(PanePosition slot) const { return m_window->content()->paneView(slot); }
    BrowserPaneState *state(PanePosition slot) const { return m_window->content()->paneState(slot); }

    // Shows a local folder in the pane and waits until it is listed.
    void showLocal(PanePosition slot, const QString &folder)
    {
        FileBrowserPane *shown = pane(slot);
        shown->switchToLocal();
        shown->showFolder(folder);
        waitUntil([&] { return state(slot)->localFileService().currentPath() == folder && !listing(slot); },
                  "a local folder listed");
    }

    // Connects the pane to the saved connection of that name, as a click on
    // its row of the pane's connections does.
    void connect(PanePosition slot, const QString &name)
    {
        FileBrowserPane *shown = pane(slot);
        shown->switchToRemote();
        SavedConnectionRow *row = nullptr;
        waitUntil([&] {
            RemoteContentView *picker = shown->connectionPicker();
            if (!picker || !picker->isVisible())
                return false;
            for (SavedConnectionRow *each : picker->savedConnections()->rows()) {
                if (each->nameLabel()->text() == name)
                    row = each;
            }
            return row != nullptr;
        }, "the saved connection's row");
        row->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &press);
        waitUntil([&] { return shown->visibleBackend() && shown->visibleBackend()->isConnected(); },
                  "the pane connected");
    }

private:
    bool listing(PanePosition slot) const
    {
        const LocalFileService &service = state(slot)->localFileService();
        return service.isLoading() || (service.items().isEmpty() && !service.error());
    }

    CorvanthelApp m_app;
    MainWindow *m_window = nullptr;
    AnsweringUser m_user;
};

}
