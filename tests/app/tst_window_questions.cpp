#include "FirstWindowRun.h"
#include "HeldCalls.h"
#include "LocalTree.h"
#include "LogText.h"
#include "PaneDriving.h"
#include "SSHPeer.h"

#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteFileService.h"
#include "services/sftp/SSHRuntime.h"
#include "services/transfers/ToastCenter.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/PathCompletionField.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableView.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>

#include <memory>

// What the windows ask and what a path typed into them keeps, through the
// program's own windows as it starts them, on a private X server with a
// window manager and a real OpenSSH server for the remote side.
namespace {

using FirstWindowRun::Settled;
using namespace PaneDriving;

// The questions open now, of every window.
QList<QMessageBox *> questions()
{
    QList<QMessageBox *> open;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            open.append(box);
    }
    return open;
}

// Shows folder in the left pane of the window and from's folder in its
// right one, copies from there and pastes it into the left one with the keys,
// the window made the active one first, as the user's click on it does: a
// table of another window takes no focus.
void copyAndPaste(MainWindow *window, const QString &from, const QString &folder)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    FileBrowserPane *left = window->content()->paneView(PanePosition::left);
    FileBrowserPane *right = window->content()->paneView(PanePosition::right);
    left->showFolder(folder);
    right->showFolder(PathText::parent(from));
    QTRY_VERIFY(lists(right, from));
    QTRY_VERIFY(lists(left, PathText::child(folder, PathText::lastComponent(from))));
    right->localContent()->list()->setSelection({from});
    FileTableView *source = tableOf(right);
    source->setFocus();
    QTRY_VERIFY(source->hasFocus());
    QTest::keyClick(source, Qt::Key_C, Qt::ControlModifier);
    FileTableView *target = tableOf(left);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
}

// Where the test looks at what it drew: a folder named by the environment.
void keepPicture(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("CORVANTHEL_TEST_PICTURES");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QStringLiteral("%1/%2-scale%3.png").arg(folder, name, qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"))));
}

bool showsRemoteTable(FileBrowserPane *pane)
{
    RemoteFileBrowserView *browser = pane->remoteBrowser();
    RemoteFileTableView *table = browser && browser->isVisible() ? browser->table() : nullptr;
    return table && table->isVisible() && pane->visibleBackend() && pane->visibleBackend()->isConnected()
        && !pane->state()->remoteFileService()->isLoading();
}

}

class TestWindowQuestions : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;
    int m_cases = 0;

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK"); // keys go into an agent of the application's own
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
    }

    void cleanupTestCase()
    {
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    // A paste in one of two windows, its window closed while the paste
    // looks at what it would replace: the look ends with the window (its
    // toast goes at once, though its reading still waits on the disk), and
    // no question comes later, over the other window or anywhere. The other
    // window's own paste asks on that window, naming the folder, and its
    // answer acts.
    void aWindowClosedDuringItsLookAsksNothingAndTheOtherAsksItsOwn()
    {
        const QString from = home() + QStringLiteral("/closing-%1").arg(++m_cases);
        const QString into = from + QStringLiteral("-into");
        QVERIFY(LocalTree::write(from, {{"grf/new.txt", "new"}}));
        QVERIFY(LocalTree::write(into, {{"grf/old.txt", "old"}}));
        // The first look's reading of the disk waits until the test lets it go.
        const auto held = std::make_shared<HeldCalls>();
        FileCopier::setCheckpoint([held](const char *moment, const QByteArray &) {
            if (qstrcmp(moment, "look") == 0)
                held->enter();
        });
        const auto unhook = qScopeGuard([held] {
            held->release();
            FileCopier::setCheckpoint({});
        });
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            QPointer<MainWindow> closing = settled.window;
            settled.window->findChild<QAction *>(QStringLiteral("newWindowAction"))->trigger();
            QTRY_COMPARE(settled.app.mainWindows().size(), 2);
            auto *other = qobject_cast<MainWindow *>(settled.app.mainWindows().last());
            QVERIFY(other && other != closing);
            QTRY_VERIFY_WITH_TIMEOUT(FirstWindowRun::listingsDone(other->content()), 30'000);

            const qsizetype logBefore = loggedText().size();
            copyAndPaste(closing, from + QStringLiteral("/grf"), into);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY_WITH_TIMEOUT(held->waiting() == 1, 30'000);
            QVERIFY(!ToastCenter::shared().operations().isEmpty());

            closing->close();
            QTRY_VERIFY(!closing);
            // The look ended with its pane, while its reading is still held.
            QTRY_VERIFY2(ToastCenter::shared().operations().isEmpty(), qPrintable(loggedText().mid(logBefore)));
            QVERIFY(loggedText().mid(logBefore).contains(QStringLiteral("ended with its pane: nothing was asked")));
            QVERIFY(questions().isEmpty());
            held->release();

            copyAndPaste(other, from + QStringLiteral("/grf"), into);
            if (QTest::currentTestFailed())
                return;
            QMessageBox *question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())),
                                     30'000);
            // Its window's, and the only one.
            QCOMPARE(questions(), QList<QMessageBox *>{question});
            QVERIFY(question->parentWidget() && question->parentWidget()->window() == other);
            QCOMPARE(question->windowModality(), Qt::WindowModal);
            QCOMPARE(question->informativeText(), QStringLiteral("\"grf\" already exists in \"")
                                                      + PathText::lastComponent(into)
                                                      + QStringLiteral("\". Do you want to replace it?"));
            keepPicture(question, QStringLiteral("replace-question"));
            QTest::keyClick(question, Qt::Key_Return);
            BrowserPaneState *state = other->content()->paneState(PanePosition::left);
            QTRY_VERIFY_WITH_TIMEOUT(!state->localSelection().isEmpty() && state->activeTransferCount() == 0, 60'000);
            QVERIFY(questions().isEmpty());
        });
        QCOMPARE(LocalTree::read(into), LocalTree::withFolders({{"grf/new.txt", "new"}}));
    }

    // A folder name typed key by key into the path field, waiting at each
    // key for what the field offers, beside a folder whose name begins the
    // same in another letter case: "Docs" is offered on the way, what was
    // typed stays as typed, and Return opens "docs2".
    void aFolderNameTypedKeyByKeyKeepsItsLetterCase_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::newRow("local pane") << false;
        QTest::newRow("SFTP pane") << true;
    }
    void aFolderNameTypedKeyByKeyKeepsItsLetterCase()
    {
        QFETCH(bool, remote);
        const QString parent = (remote ? m_peer.workFolder() : home()) + QStringLiteral("/typed-%1").arg(++m_cases);
        QVERIFY(QDir().mkpath(parent + QStringLiteral("/Docs")) && QDir().mkpath(parent + QStringLiteral("/docs2")));
        if (remote)
            QVERIFY(m_peer.handOver(parent));
        const QString typed = parent + QStringLiteral("/docs2");
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *pane = paneAt(settled, PanePosition::right);
            if (remote) {
                saveServer(settled, m_peer);
                clickSavedConnection(pane);
                if (QTest::currentTestFailed())
                    return;
                QTRY_VERIFY_WITH_TIMEOUT(showsRemoteTable(pane), 30'000);
            }
            BreadcrumbBar *bar = pane->pathBar();
            PathCompletionField *field = bar->pathField();
            QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {},
                              bar->locationArea()->rect().topRight() - QPoint(5, -5));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Backspace);
            bool offeredTheOther = false;
            for (const QChar key : typed) {
                QTest::keyClicks(field, QString(key));
                QTRY_VERIFY_WITH_TIMEOUT(!field->isCompleting(), 30'000);
                const std::optional<PathCompletionField::Offer> &offer = field->offer();
                offeredTheOther = offeredTheOther || (offer && offer->whole == parent + QStringLiteral("/Docs"));
                // Whatever is offered, what was typed is shown as typed.
                QVERIFY2(field->text().startsWith(typed.left(field->text().size() - field->selectedText().size())),
                         qPrintable(field->text()));
            }
            // The fault this guards against needs the offer on the way.
            QVERIFY(offeredTheOther);
            QCOMPARE(field->text(), typed);
            QTest::keyClick(field, Qt::Key_Return);
            if (remote)
                QTRY_COMPARE_WITH_TIMEOUT(pane->state()->remoteFileService()->currentPath(), typed, 60'000);
            else
                QTRY_COMPARE_WITH_TIMEOUT(pane->localFileService().currentPath(), typed, 30'000);
        });
    }
};

CORVANTHEL_FIRST_WINDOW_TEST_MAIN(TestWindowQuestions)
#include "tst_window_questions.moc"
