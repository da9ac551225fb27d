#include "FirstWindowRun.h"
#include "LocalTree.h"
#include "LogText.h"
#include "PaneDriving.h"
#include "S3Peer.h"
#include "SSHPeer.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/PathText.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/StagedReplace.h"
#include "services/local/FileCopier.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/transfers/ClipboardService.h"
#include "services/s3/S3Session.h"
#include "services/sftp/SSHRuntime.h"
#include "services/transfers/ToastCenter.h"
#include "views/widgets/ProgressToastView.h"
#include "views/widgets/ToastChrome.h"
#include "views/widgets/ToastOverlay.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/window/ContentView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

// A local folder pasted into a remote pane that holds a folder of its name,
// through the window as the program starts it: Copy in the local pane, Paste
// in the remote one, the question answered with the keys. The remote side is
// a real server of each kind the window reaches here.
namespace {

using FirstWindowRun::Settled;
using namespace PaneDriving;

const RemoteTree oldFolder{{"grf/", ""}, {"grf/a.txt", "old a"}, {"grf/old-only.txt", "old"}, {"grf/.dot", "old dot"}};
const RemoteTree newFolder{{"a.txt", "new a"}, {"new-only.txt", "new"}};
const RemoteTree replacedFolder{{"grf/", ""}, {"grf/a.txt", "new a"}, {"grf/new-only.txt", "new"}};

}

class WindowPasteTest : public QObject
{
    Q_OBJECT

    SSHPeer m_ssh;
    std::unique_ptr<S3Peer> m_s3;
    // The bucket reached around the window, to seed and check it.
    std::unique_ptr<S3Connection> m_directConnection;
    std::unique_ptr<S3Session> m_direct;
    QTemporaryDir m_scratch;
    int m_cases = 0;

    // A fresh remote folder holding tree; its remote path.
    QString seeded(const QString &kind, const RemoteTree &tree)
    {
        const QString name = QStringLiteral("case-%1").arg(++m_cases);
        if (kind == u"sftp") {
            const QString folder = m_ssh.workFolder() + u'/' + name;
            if (!QDir().mkpath(folder) || !LocalTree::write(folder, tree) || !m_ssh.handOver(folder))
                return {};
            return folder;
        }
        QCoro::waitFor(m_direct->client().putEmptyObject(name + u'/'));
        seedS3(u'/' + name, tree);
        return u'/' + name;
    }
    void seedS3(const QString &folder, const RemoteTree &tree)
    {
        const QString prefix = folder.mid(1) + u'/';
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().endsWith(u'/')) {
                QCoro::waitFor(m_direct->client().putEmptyObject(prefix + it.key()));
            } else {
                const QString source = m_scratch.filePath(QStringLiteral("seed"));
                TestFiles::write(source, it.value());
                QCoro::waitFor(m_direct->client().uploadFile(source, prefix + it.key(), {}));
            }
        }
    }
    // What the server holds below the folder; on S3 a folder counts by its keys.
    RemoteTree stored(const QString &kind, const QString &folder)
    {
        if (kind == u"sftp")
            return LocalTree::read(folder);
        RemoteTree tree;
        const QString prefix = folder.mid(1) + u'/';
        for (const S3ObjectListing::Object &object : QCoro::waitFor(m_direct->client().listAllObjects(prefix))) {
            const QString relative = object.key.mid(prefix.size());
            if (relative.isEmpty() || relative.endsWith(u'/')) {
                tree.insert(relative, QByteArray());
                continue;
            }
            const QString target = m_scratch.filePath(QStringLiteral("stored"));
            QFile::remove(target);
            QCoro::waitFor(m_direct->client().downloadObject(object.key, target, {}));
            tree.insert(relative, TestFiles::read(target));
        }
        tree.remove(QString());
        return LocalTree::withFolders(tree);
    }

    // The window's own saved connection of the kind.
    void saveConnection(Settled &settled, const QString &kind)
    {
        if (kind == u"sftp") {
            saveServer(settled, m_ssh);
            return;
        }
        ModelContext *context = settled.window->content()->modelContext();
        auto *bucket = context->insert(std::make_unique<S3Connection>(
            QStringLiteral("Test bucket"), m_s3->endpoint(), QStringLiteral("us-east-1"), QStringLiteral("paste"),
            QString::fromLatin1(S3Peer::accessKey), true));
        ConnectionKeychain::save(QString::fromLatin1(S3Peer::secret), bucket->secretKeychainAccount());
        context->save();
    }
    static QString connectionName(const QString &kind)
    {
        return kind == u"sftp" ? QStringLiteral("Test server") : QStringLiteral("Test bucket");
    }

    static void addRows()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hiddenShown");
        for (const char *kind : {"s3", "sftp"}) {
            QTest::addRow("%s, hidden files shown", kind) << QString::fromLatin1(kind) << true;
            QTest::addRow("%s, hidden files hidden", kind) << QString::fromLatin1(kind) << false;
        }
    }

    // Connects the left pane, opens the folder there, copies the local
    // folder in the right pane and pastes it in the left one with the keys.
    // A window with room for one pane copies in it, then connects it.
    // listedName: a name the pane's listing shows before the paste.
    void copyAndPaste(Settled &settled, const QString &kind, const QString &remoteFolder, const QString &local,
                      const QString &listedName, const std::function<void()> &beforePaste = {})
    {
        copyAndPaste(settled, kind, remoteFolder, QStringList{local}, listedName, beforePaste);
    }
    // The same for several local items of one folder.
    void copyAndPaste(Settled &settled, const QString &kind, const QString &remoteFolder, const QStringList &locals,
                      const QString &listedName, const std::function<void()> &beforePaste = {})
    {
        const QString local = locals.first();
        saveConnection(settled, kind);
        FileBrowserPane *left = paneAt(settled, PanePosition::left);
        FileBrowserPane *right = paneAt(settled, PanePosition::right);
        if (!right->isVisible()) {
            right = left->isVisible() ? left : right;
            left = right;
            copyLocal(right, locals);
        }
        openRemoteFolder(left, kind, remoteFolder, {listedName});
        if (QTest::currentTestFailed())
            return;

        if (right != left)
            copyLocal(right, locals);
        if (QTest::currentTestFailed())
            return;

        if (beforePaste)
            beforePaste();
        m_pastedInto = left->state();
        RemoteFileTableView *remoteTable = left->remoteBrowser()->table();
        remoteTable->setFocus();
        QTRY_VERIFY(remoteTable->hasFocus());
        QTest::keyClick(remoteTable, Qt::Key_V, Qt::ControlModifier);
    }

    // Connects the pane with the saved connection of the kind and opens the
    // remote folder there, until its listing shows the names.
    void openRemoteFolder(FileBrowserPane *pane, const QString &kind, const QString &remoteFolder,
                          const QStringList &listedNames)
    {
        clickSavedConnection(pane, connectionName(kind));
        QTRY_VERIFY_WITH_TIMEOUT(pane->visibleBackend() && pane->visibleBackend()->isConnected(), 30'000);
        const std::shared_ptr<RemoteFileService> service = pane->state()->remoteFileService();
        QVERIFY(service);
        QTRY_VERIFY_WITH_TIMEOUT(service->didLoadInitialDirectory() && !service->isLoading(), 30'000);
        m_opening.emplace(service->navigateTo(remoteFolder));
        const auto listsAll = [&] {
            const QSet<QString> names = service->itemNames();
            return std::all_of(listedNames.cbegin(), listedNames.cend(),
                               [&](const QString &name) { return names.contains(name); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(service->currentPath() == remoteFolder && !service->isLoading() && listsAll(), 30'000);
    }

    // Copies the local items, of one folder, with the keys in the pane's list.
    static void copyLocal(FileBrowserPane *pane, const QStringList &locals)
    {
        pane->showFolder(PathText::parent(locals.first()));
        QTRY_VERIFY(lists(pane, locals.first()));
        pane->localContent()->list()->setSelection(QSet<QString>(locals.cbegin(), locals.cend()));
        FileTableView *localTable = tableOf(pane);
        localTable->setFocus();
        QTRY_VERIFY(localTable->hasFocus());
        QTest::keyClick(localTable, Qt::Key_C, Qt::ControlModifier);
    }

    std::optional<QCoro::Task<>> m_opening;
    // The pane the last paste went into.
    QPointer<BrowserPaneState> m_pastedInto;

    // Shows folder in the left pane and the locals' folder in the right one,
    // copies the locals there and pastes them in the left one with the keys.
    // question: the replace question that follows.
    static void copyAndPasteLocally(Settled &settled, const QStringList &locals, const QString &folder,
                                    QMessageBox *&question)
    {
        FileBrowserPane *left = paneAt(settled, PanePosition::left);
        FileBrowserPane *right = paneAt(settled, PanePosition::right);
        left->showFolder(folder);
        right->showFolder(PathText::parent(locals.first()));
        QTRY_VERIFY(lists(right, locals.first()));
        QTRY_VERIFY(lists(left, PathText::child(folder, PathText::lastComponent(locals.first()))));
        right->localContent()->list()->setSelection(QSet<QString>(locals.cbegin(), locals.cend()));
        FileTableView *source = tableOf(right);
        source->setFocus();
        QTRY_VERIFY(source->hasFocus());
        QTest::keyClick(source, Qt::Key_C, Qt::ControlModifier);
        FileTableView *target = tableOf(left);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 30'000);
    }

    // Runs an action once, on whatever thread does the file work, at the
    // first moment of that name after it is armed.
    struct OnceAt
    {
        std::atomic<bool> armed = false;
        std::atomic<bool> done = false;
        OnceAt(const char *moment, std::function<void()> action)
        {
            FileCopier::setCheckpoint([this, moment, action](const char *at, const QByteArray &) {
                if (armed && qstrcmp(at, moment) == 0 && !done.exchange(true))
                    action();
            });
        }
        ~OnceAt() { FileCopier::setCheckpoint({}); }
    };

    // Pastes the locals into folder in the left pane, answers the question
    // (asked) with Replace, arming meanwhile right after the answer, and
    // waits until the paste ended.
    static void replaceLocally(Settled &settled, const QStringList &locals, const QString &folder, const QString &asked,
                               OnceAt &meanwhile)
    {
        QMessageBox *question = nullptr;
        copyAndPasteLocally(settled, locals, folder, question);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(question->text(), asked);
        meanwhile.armed = true;
        QTest::keyClick(question, Qt::Key_Return);
        waitForLocalPaste(settled);
        QVERIFY(meanwhile.done);
    }

    // Waits until a local paste into the left pane ended: what it brought is selected there.
    static void waitForLocalPaste(Settled &settled)
    {
        BrowserPaneState *state = paneAt(settled, PanePosition::left)->state();
        QTRY_VERIFY_WITH_TIMEOUT(!state->localSelection().isEmpty() && state->activeTransferCount() == 0, 60'000);
    }

    // The end of a pane's next transfer: the count of its transfers rose
    // after the watch began and fell back to none. What a transfer logs
    // and tells is there by then, however long the machine took.
    class TransferEnd
    {
    public:
        explicit TransferEnd(QPointer<BrowserPaneState> state)
            : m_watching(QObject::connect(state, &BrowserPaneState::activeTransferCountChanged, state, [this, state] {
                m_began = m_began || state->activeTransferCount() > 0;
                m_ended = m_ended || (m_began && state->activeTransferCount() == 0);
            }))
        {
        }
        ~TransferEnd() { QObject::disconnect(m_watching); }
        TransferEnd(const TransferEnd &) = delete;
        TransferEnd &operator=(const TransferEnd &) = delete;
        bool ended() const { return m_ended; }

    private:
        bool m_began = false;
        bool m_ended = false;
        QMetaObject::Connection m_watching;
    };

    // A bound on the wait for an upload's end, so one that never ends fails
    // instead of hanging; not a measure of speed.
    static constexpr int uploadLimitMs = 180'000;

    // Waits for the end of the upload, which has logged that it uploaded
    // count items by then.
    static void waitForUpload(const TransferEnd &upload, qsizetype logBefore, const QString &uploaded)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(upload.ended(), qPrintable(loggedText().mid(logBefore)), uploadLimitMs);
        QVERIFY2(loggedText().mid(logBefore).contains(uploaded), qPrintable(loggedText().mid(logBefore)));
    }

    // Waits for the end of the upload and for the alert that tells what it
    // left, keeps its text and answers it.
    static void answerToldAfterUpload(const TransferEnd &upload, qsizetype logBefore, const QString &title,
                                      QString &told)
    {
        waitForUpload(upload, logBefore, QStringLiteral("Uploaded 1 item"));
        if (QTest::currentTestFailed())
            return;
        QMessageBox *alert = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 30'000);
        QCOMPARE(alert->text(), title);
        told = alert->informativeText();
        QTest::keyClick(alert, Qt::Key_Return);
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    // Pastes the local folder's "grf" onto the server folder's, and waits
    // for the question; logBefore: where the log stood before the paste.
    void pasteGrf(Settled &settled, const QString &remoteFolder, const QString &localFolder, qsizetype &logBefore,
                  QMessageBox *&question)
    {
        QVERIFY(settled.ready);
        logBefore = loggedText().size();
        copyAndPaste(settled, QStringLiteral("sftp"), remoteFolder, localFolder + QStringLiteral("/grf"),
                     QStringLiteral("grf"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 30'000);
        QCOMPARE(question->text(), QStringLiteral("Replace Existing File?"));
    }

    // Whether the window shows the progress toast of an operation of that title.
    static bool showsProgress(ToastOverlay *toasts, const QString &title)
    {
        const std::optional<ToastProgress> shown = ToastCenter::shared().currentOperation();
        return shown && shown->title == title && toasts->progressView() && toasts->progressView()->isVisible();
    }

    // Answers the replace question with the keys and waits until the upload ended.
    void answerReplace(qsizetype logBefore)
    {
        QMessageBox *question = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 30'000);
        QCOMPARE(question->text(), QStringLiteral("Replace Existing File?"));
        const TransferEnd upload(m_pastedInto);
        QTest::keyClick(question, Qt::Key_Return);
        waitForUpload(upload, logBefore, QStringLiteral("Uploaded 1 item"));
        QVERIFY(!QApplication::activeModalWidget());
    }

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK"); // keys go into an agent of the application's own
        QVERIFY2(m_ssh.start(), "the OpenSSH test server must start");
        m_s3 = std::make_unique<S3Peer>(QStringList{QStringLiteral("paste")});
        QVERIFY2(m_s3->isRunning(), "the S3 test server must start");
        m_directConnection = std::make_unique<S3Connection>(QStringLiteral("Direct"), m_s3->endpoint(),
                                                            QStringLiteral("us-east-1"), QStringLiteral("paste"),
                                                            QString::fromLatin1(S3Peer::accessKey), true);
        m_direct = std::make_unique<S3Session>(m_directConnection.get(), QString::fromLatin1(S3Peer::secret));
        QVERIFY(write(inHome("notes.txt"))); // a home with something to list, so the window settles
    }

    void cleanupTestCase()
    {
        m_direct.reset();
        SSHRuntime::stopOwnAgent();
        m_ssh.stop();
    }

    void cleanup()
    {
        if (m_opening)
            QCoro::waitFor(std::move(*m_opening));
        m_opening.reset();
        RemoteConnectionRegistry::shared().resetForTesting();
    }

    // Replace, answered with the keys, replaces: the folder holds exactly
    // the new content, hidden files of the old one gone too, through the
    // staged replace, whether or not the pane shows hidden files.
    void aConfirmedReplaceOfAFolderReplacesIt_data() { addRows(); }
    void aConfirmedReplaceOfAFolderReplacesIt()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hiddenShown);
        const QString remoteFolder = seeded(kind, oldFolder);
        QVERIFY(!remoteFolder.isEmpty());
        const QString local = home() + QStringLiteral("/case-%1/grf").arg(m_cases);
        QVERIFY(LocalTree::write(local, newFolder));
        // The log starts anew with the program.
        qsizetype logBefore = 0;
        FirstWindowRun::run([hiddenShown](UserDefaults &defaults) {
            defaults.setValue(QString::fromLatin1(ContentView::showHiddenFilesKey), hiddenShown);
        }, [&](Settled &settled) {
            QVERIFY(settled.ready);
            logBefore = loggedText().size();
            copyAndPaste(settled, kind, remoteFolder, local, QStringLiteral("grf"));
            if (QTest::currentTestFailed())
                return;
            answerReplace(logBefore);
        });
        QCOMPARE(stored(kind, remoteFolder), replacedFolder);
        const QString logged = loggedText().mid(logBefore);
        QVERIFY2(logged.contains(QStringLiteral("Replacing ") + PathText::child(remoteFolder, QStringLiteral("grf"))),
                 qPrintable(logged));
    }

    // A folder another client made after the pane listed its folder is
    // asked about as a listed one is, with hidden files shown too (the pane
    // lists them itself): Replace replaces it whole, nothing is mixed in.
    void aFolderMadeSinceTheListingIsAskedAbout_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("s3") << QStringLiteral("s3");
        QTest::newRow("sftp") << QStringLiteral("sftp");
    }
    void aFolderMadeSinceTheListingIsAskedAbout()
    {
        QFETCH(QString, kind);
        const QString remoteFolder = seeded(kind, {{"keep.txt", "k"}});
        QVERIFY(!remoteFolder.isEmpty());
        const QString local = home() + QStringLiteral("/case-%1/grf").arg(m_cases);
        QVERIFY(LocalTree::write(local, newFolder));
        FirstWindowRun::run([](UserDefaults &defaults) {
            defaults.setValue(QString::fromLatin1(ContentView::showHiddenFilesKey), true);
        }, [&](Settled &settled) {
            QVERIFY(settled.ready);
            const qsizetype logBefore = loggedText().size();
            copyAndPaste(settled, kind, remoteFolder, local, QStringLiteral("keep.txt"), [&] {
                // The other client's folder, written around the window.
                if (kind == u"sftp")
                    QVERIFY(LocalTree::write(remoteFolder, oldFolder) && m_ssh.handOver(remoteFolder));
                else
                    seedS3(remoteFolder, oldFolder);
            });
            if (QTest::currentTestFailed())
                return;
            answerReplace(logBefore);
        });
        RemoteTree expected = replacedFolder;
        expected.insert(QStringLiteral("keep.txt"), "k");
        QCOMPARE(stored(kind, remoteFolder), expected);
    }

    // The item the question was answered on is what Replace replaces: when
    // another client puts something else under its name while the question
    // is open (a folder for the file, a file for the folder, or a new
    // version of the file), Return asks again, saying what changed, and
    // Cancel then leaves the other client's item whole.
    void anItemChangedWhileAskedIsAskedAboutAgain_data()
    {
        QTest::addColumn<RemoteTree>("before");
        QTest::addColumn<RemoteTree>("local");
        QTest::addColumn<RemoteTree>("theirs");
        QTest::addColumn<QString>("kindNote");
        const RemoteTree oldFile{{"grf", "old"}};
        const RemoteTree localFile{{"grf", "new"}};
        const RemoteTree localFolder{{"grf/new.txt", "new"}};
        QTest::newRow("file became a folder")
            << oldFile << localFile << RemoteTree{{"grf/", ""}, {"grf/theirs.txt", "theirs"}}
            << QStringLiteral("\"grf\" here is a folder, and the file you're copying takes its place.");
        QTest::newRow("folder became a file")
            << RemoteTree{{"grf/", ""}, {"grf/old.txt", "old"}} << localFolder << RemoteTree{{"grf", "theirs"}}
            << QStringLiteral("\"grf\" here is a file, and the folder you're copying takes its place.");
        QTest::newRow("file rewritten") << oldFile << localFile << RemoteTree{{"grf", "theirs, longer"}} << QString();
    }
    void anItemChangedWhileAskedIsAskedAboutAgain()
    {
        QFETCH(RemoteTree, before);
        QFETCH(RemoteTree, local);
        QFETCH(RemoteTree, theirs);
        QFETCH(QString, kindNote);
        const QString remoteFolder = seeded(QStringLiteral("sftp"), before);
        QVERIFY(!remoteFolder.isEmpty());
        const QString localFolder = home() + QStringLiteral("/case-%1").arg(m_cases);
        QVERIFY(LocalTree::write(localFolder, local));
        qsizetype logBefore = 0;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QMessageBox *question = nullptr;
            pasteGrf(settled, remoteFolder, localFolder, logBefore, question);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(!question->informativeText().contains(QStringLiteral(" here is a ")),
                     qPrintable(question->informativeText()));
            // The other client's swap, written around the window while the question is open.
            const QString existing = remoteFolder + QStringLiteral("/grf");
            QVERIFY(QFileInfo(existing).isDir() ? QDir(existing).removeRecursively() : QFile::remove(existing));
            QVERIFY(LocalTree::write(remoteFolder, theirs) && m_ssh.handOver(remoteFolder));
            QTest::keyClick(question, Qt::Key_Return);

            const QString changed = QStringLiteral("\"grf\" was changed here while you were asked about it.");
            QTRY_VERIFY2_WITH_TIMEOUT(
                (question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                    && question->informativeText().contains(changed),
                qPrintable(loggedText().mid(logBefore)), 30'000);
            QCOMPARE(question->text(), QStringLiteral("“grf” Changed While You Were Asked"));
            if (!kindNote.isEmpty())
                QVERIFY2(question->informativeText().contains(kindNote), qPrintable(question->informativeText()));
            // A second Return, meant for the first question, cancels.
            QTest::keyClick(question, Qt::Key_Return);
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QCOMPARE(paneAt(settled, PanePosition::left)->state()->activeTransferCount(), 0);
        });
        QCOMPARE(stored(QStringLiteral("sftp"), remoteFolder), LocalTree::withFolders(theirs));
        QVERIFY2(!loggedText().mid(logBefore).contains(QStringLiteral("Uploaded")), qPrintable(loggedText().mid(logBefore)));
    }

    // The answer was given on what is copied as it was: a local folder that
    // becomes a file while the question is open (or a file that becomes a
    // folder) is asked about again, saying so, and a Return meant for the
    // first question cancels; the server's item stays whole.
    void aCopiedItemThatChangedKindWhileAskedIsAskedAboutAgain_data()
    {
        QTest::addColumn<RemoteTree>("onServer");
        QTest::addColumn<bool>("wasFolder");
        QTest::newRow("a folder became a file") << RemoteTree{{"grf/", ""}, {"grf/old.txt", "old"}} << true;
        QTest::newRow("a file became a folder") << RemoteTree{{"grf", "old"}} << false;
    }
    void aCopiedItemThatChangedKindWhileAskedIsAskedAboutAgain()
    {
        QFETCH(RemoteTree, onServer);
        QFETCH(bool, wasFolder);
        const QString remoteFolder = seeded(QStringLiteral("sftp"), onServer);
        QVERIFY(!remoteFolder.isEmpty());
        const QString localFolder = home() + QStringLiteral("/case-%1").arg(m_cases);
        const QString copied = localFolder + QStringLiteral("/grf");
        QVERIFY(QDir().mkpath(localFolder));
        QVERIFY(wasFolder ? LocalTree::write(copied, newFolder) : TestFiles::write(copied, "new"));
        qsizetype logBefore = 0;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QMessageBox *question = nullptr;
            pasteGrf(settled, remoteFolder, localFolder, logBefore, question);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(wasFolder ? QDir(copied).removeRecursively() : QFile::remove(copied));
            QVERIFY(wasFolder ? TestFiles::write(copied, "a file now") : LocalTree::write(copied, newFolder));
            QTest::keyClick(question, Qt::Key_Return);

            const QString told = QStringLiteral("The \"grf\" you're copying became a ")
                + (wasFolder ? QStringLiteral("file") : QStringLiteral("folder"))
                + QStringLiteral(" while you were asked about it.");
            QTRY_VERIFY2_WITH_TIMEOUT(
                (question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                    && question->informativeText().contains(told),
                qPrintable(loggedText().mid(logBefore)), 30'000);
            QCOMPARE(question->text(), QStringLiteral("“grf” Changed While You Were Asked"));
            QTest::keyClick(question, Qt::Key_Return);
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QCOMPARE(paneAt(settled, PanePosition::left)->state()->activeTransferCount(), 0);
        });
        QCOMPARE(stored(QStringLiteral("sftp"), remoteFolder), LocalTree::withFolders(onServer));
        QVERIFY2(!loggedText().mid(logBefore).contains(QStringLiteral("Uploaded")), qPrintable(loggedText().mid(logBefore)));
    }

    // A copied folder deleted while the question is open is not uploaded:
    // the alert names it and says why, in the program's words, and the
    // server's folder stays whole.
    void anUploadWhoseItemWasDeletedSaysSo()
    {
        const QString remoteFolder = seeded(QStringLiteral("sftp"), oldFolder);
        QVERIFY(!remoteFolder.isEmpty());
        const QString localFolder = home() + QStringLiteral("/case-%1").arg(m_cases);
        QVERIFY(LocalTree::write(localFolder + QStringLiteral("/grf"), newFolder));
        qsizetype logBefore = 0;
        QString told;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QMessageBox *question = nullptr;
            pasteGrf(settled, remoteFolder, localFolder, logBefore, question);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(QDir(localFolder + QStringLiteral("/grf")).removeRecursively());
            QTest::keyClick(question, Qt::Key_Return);
            QMessageBox *alert = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                                         && alert->text() == QStringLiteral("Operation Failed"),
                                     30'000);
            told = alert->informativeText();
            QTest::keyClick(alert, Qt::Key_Return);
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QTRY_COMPARE(paneAt(settled, PanePosition::left)->state()->activeTransferCount(), 0);
        });
        QCOMPARE(told, QStringLiteral("“grf” couldn’t be copied because it doesn’t exist."));
        QCOMPARE(stored(QStringLiteral("sftp"), remoteFolder), oldFolder);
    }

    // What a replace deletes with a folder is its tree: a file another
    // program rewrites (to its size) or adds deep inside the folder while
    // the question is open is asked about again, by its path, under a title
    // naming the change, and a Return meant for the first question cancels.
    // While the server is slow to list, each look shows that it runs.
    void aChangeDeepInsideWhileAskedIsAskedAboutAgain_data()
    {
        QTest::addColumn<RemoteTree>("theirs");
        QTest::addColumn<QString>("note");
        QTest::newRow("rewritten") << RemoteTree{{"grf/sub/deep.txt", "OLD DEEP"}}
                                   << QStringLiteral("\"grf/sub/deep.txt\" was changed here while you were asked about it.");
        QTest::newRow("added") << RemoteTree{{"grf/sub/added.txt", "theirs"}}
                               << QStringLiteral("\"grf/sub/added.txt\" was added here while you were asked about it.");
    }
    void aChangeDeepInsideWhileAskedIsAskedAboutAgain()
    {
        QFETCH(RemoteTree, theirs);
        QFETCH(QString, note);
        const RemoteTree before{{"grf/top.txt", "top"}, {"grf/sub/deep.txt", "old deep"}};
        const QString remoteFolder = seeded(QStringLiteral("sftp"), before);
        QVERIFY(!remoteFolder.isEmpty());
        const QString localFolder = home() + QStringLiteral("/case-%1").arg(m_cases);
        QVERIFY(LocalTree::write(localFolder, {{"grf/new.txt", "new"}}));
        qsizetype logBefore = 0;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            logBefore = loggedText().size();
            // The server stands still as the paste looks: the look shows that it runs.
            bool frozen = false;
            copyAndPaste(settled, QStringLiteral("sftp"), remoteFolder, localFolder + QStringLiteral("/grf"),
                         QStringLiteral("grf"), [&] { frozen = m_ssh.freezeSessions(true); });
            if (QTest::currentTestFailed())
                return;
            QVERIFY(frozen);
            ToastOverlay *toasts = settled.window->content()->findChild<ToastOverlay *>();
            QVERIFY(toasts);
            QTRY_VERIFY_WITH_TIMEOUT(showsProgress(toasts, QStringLiteral("Looking for items to replace…")), 30'000);
            QVERIFY(!QApplication::activeModalWidget());
            m_ssh.freezeSessions(false);
            QMessageBox *question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())),
                                     30'000);
            QCOMPARE(question->text(), QStringLiteral("Replace Existing File?"));
            QVERIFY(!ToastCenter::shared().currentOperation());
            // The other program's write, around the window, while the question is open; a time of its own,
            // as the server lists times no finer than the second.
            QVERIFY(LocalTree::write(remoteFolder, theirs) && m_ssh.handOver(remoteFolder));
            QFile written(PathText::child(remoteFolder, theirs.firstKey()));
            QVERIFY(written.open(QIODevice::ReadWrite));
            QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
            written.close();
            QVERIFY(m_ssh.freezeSessions(true));
            QTest::keyClick(question, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(showsProgress(toasts, QStringLiteral("Checking \"grf\" for changes…")), 30'000);
            m_ssh.freezeSessions(false);

            QTRY_VERIFY2_WITH_TIMEOUT(
                (question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                    && question->informativeText().contains(note),
                qPrintable(loggedText().mid(logBefore)), 30'000);
            QCOMPARE(question->text(), QStringLiteral("“grf” Changed While You Were Asked"));
            QVERIFY(!ToastCenter::shared().currentOperation());
            QTest::keyClick(question, Qt::Key_Return);
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QCOMPARE(paneAt(settled, PanePosition::left)->state()->activeTransferCount(), 0);
        });
        RemoteTree expected = before;
        expected.insert(theirs);
        QCOMPARE(stored(QStringLiteral("sftp"), remoteFolder), LocalTree::withFolders(expected));
        QVERIFY2(!loggedText().mid(logBefore).contains(QStringLiteral("Uploaded")), qPrintable(loggedText().mid(logBefore)));
    }

    // A folder that keeps changing while asked (a program writing a log in
    // it) is asked about again once; when it changed again after that
    // answer, the answer stands: it is replaced, and what changed since the
    // question the user answered is kept as "grf (before replace)" and told.
    void aFolderThatKeepsChangingIsAskedAboutTwiceAtMost()
    {
        const QString remoteFolder = seeded(QStringLiteral("sftp"), {{"grf/a.txt", "old a"}, {"grf/log.txt", "1"}});
        QVERIFY(!remoteFolder.isEmpty());
        const QString localFolder = home() + QStringLiteral("/case-%1").arg(m_cases);
        QVERIFY(LocalTree::write(localFolder, {{"grf/new.txt", "new"}}));
        // The program's next line in its log, around the window; each a size of its own.
        const auto logLine = [&](const QByteArray &log) {
            return LocalTree::write(remoteFolder, {{"grf/log.txt", log}}) && m_ssh.handOver(remoteFolder);
        };
        qsizetype logBefore = 0;
        QString told;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QMessageBox *question = nullptr;
            pasteGrf(settled, remoteFolder, localFolder, logBefore, question);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(logLine("12"));
            QTest::keyClick(question, Qt::Key_Return);

            QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                                         && question->text() != QStringLiteral("Replace Existing File?"),
                                     30'000);
            QCOMPARE(question->text(), QStringLiteral("“grf” Changed While You Were Asked"));
            QVERIFY2(question->informativeText().contains(
                         QStringLiteral("\"grf/log.txt\" was changed here while you were asked about it.")),
                     qPrintable(question->informativeText()));
            QVERIFY(logLine("123"));
            QAbstractButton *replace = nullptr;
            for (QAbstractButton *button : question->buttons()) {
                if (button->text() == QStringLiteral("Replace"))
                    replace = button;
            }
            QVERIFY(replace);
            const TransferEnd upload(m_pastedInto);
            QTest::mouseClick(replace, Qt::LeftButton);

            // No third question: the replace runs, and tells of what it kept.
            answerToldAfterUpload(upload, logBefore, QStringLiteral("“grf” Had Changed Before It Was Replaced"), told);
        });
        QVERIFY2(told.contains(QStringLiteral("“log.txt”")), qPrintable(told));
        const RemoteTree stored = this->stored(QStringLiteral("sftp"), remoteFolder);
        QCOMPARE(stored.value(QStringLiteral("grf/new.txt")), QByteArray("new"));
        QVERIFY(!stored.contains(QStringLiteral("grf/a.txt")) && !stored.contains(QStringLiteral("grf/log.txt")));
        QCOMPARE(stored.value(QStringLiteral("grf (before replace)/log.txt")), QByteArray("123"));
        QVERIFY(!stored.contains(QStringLiteral("grf (before replace)/a.txt")));
    }

    // "Old" is the folder as the user answered on it: in a paste of two
    // folders, what another program writes into the second while the first
    // uploads is kept as "B (before replace)" and told, never deleted with
    // the old version.
    void aFolderChangedBeforeItsTurnKeepsTheChange()
    {
        RemoteTree oldItems{{"A/a.txt", "old a"}, {"B/b.txt", "old b"}, {"B/sub/deep.txt", "old deep"}};
        const QString remoteFolder = seeded(QStringLiteral("sftp"), oldItems);
        QVERIFY(!remoteFolder.isEmpty());
        const QString localFolder = home() + QStringLiteral("/case-%1").arg(m_cases);
        // Enough for A's upload to take a while.
        RemoteTree localItems{{"B/b.txt", "new b"}};
        for (int i = 0; i < 400; ++i)
            localItems.insert(QStringLiteral("A/many/%1.txt").arg(i), QByteArray("new"));
        QVERIFY(LocalTree::write(localFolder, localItems));
        const RemoteTree theirs{{"B/added-top.txt", "theirs top"}, {"B/sub/added-deep.txt", "theirs deep"}};
        qsizetype logBefore = 0;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            logBefore = loggedText().size();
            copyAndPaste(settled, QStringLiteral("sftp"), remoteFolder,
                         QStringList{localFolder + QStringLiteral("/A"), localFolder + QStringLiteral("/B")},
                         QStringLiteral("B"));
            if (QTest::currentTestFailed())
                return;
            QMessageBox *question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())),
                                     30'000);
            QCOMPARE(question->text(), QStringLiteral("Replace 2 Existing Items?"));
            const TransferEnd upload(m_pastedInto);
            QTest::keyClick(question, Qt::Key_Return);
            // A's turn: the server's sessions stand still while the other program writes into B.
            QTRY_VERIFY_WITH_TIMEOUT(loggedText().mid(logBefore).contains(
                                         QStringLiteral("Replacing ") + remoteFolder + QStringLiteral("/A through")),
                                     60'000);
            const bool frozen = m_ssh.freezeSessions(true);
            QVERIFY(LocalTree::write(remoteFolder, theirs) && m_ssh.handOver(remoteFolder));
            if (frozen)
                m_ssh.freezeSessions(false);
            waitForUpload(upload, logBefore, QStringLiteral("Uploaded 2 item"));
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())),
                                     30'000);
            QCOMPARE(question->text(), QStringLiteral("“B” Had Changed Before It Was Replaced"));
            QVERIFY2(question->informativeText().contains(QStringLiteral("“added-top.txt”, “sub/added-deep.txt” were added")),
                     qPrintable(question->informativeText()));
            QTest::keyClick(question, Qt::Key_Return);
            QTRY_VERIFY(!QApplication::activeModalWidget());
        });
        const RemoteTree stored = this->stored(QStringLiteral("sftp"), remoteFolder);
        QCOMPARE(stored.value(QStringLiteral("B (before replace)/added-top.txt")), QByteArray("theirs top"));
        QCOMPARE(stored.value(QStringLiteral("B (before replace)/sub/added-deep.txt")), QByteArray("theirs deep"));
        QVERIFY(!stored.contains(QStringLiteral("B (before replace)/b.txt")));
        QCOMPARE(stored.value(QStringLiteral("B/b.txt")), QByteArray("new b"));
        QVERIFY(!stored.contains(QStringLiteral("B/added-top.txt")));
        QCOMPARE(stored.value(QStringLiteral("A/many/399.txt")), QByteArray("new"));
        QVERIFY(!stored.contains(QStringLiteral("A/a.txt")));
    }

    // An old folder the server won't let go of whole (a read-only folder in
    // it): the new one is in place, and the user hears at once what is
    // left, where and why, not an interruption at some later connect.
    void anOldFolderThatCantBeDeletedWholeIsToldAtOnce()
    {
        const QString remoteFolder = seeded(QStringLiteral("sftp"), oldFolder);
        QVERIFY(!remoteFolder.isEmpty());
        QVERIFY(LocalTree::write(remoteFolder, {{"grf/locked/kept.txt", "kept"}}) && m_ssh.handOver(remoteFolder));
        const QString locked = remoteFolder + QStringLiteral("/grf/locked");
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
        const QString local = home() + QStringLiteral("/case-%1/grf").arg(m_cases);
        QVERIFY(LocalTree::write(local, newFolder));
        qsizetype logBefore = 0;
        QString told;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            logBefore = loggedText().size();
            copyAndPaste(settled, QStringLiteral("sftp"), remoteFolder, local, QStringLiteral("grf"));
            if (QTest::currentTestFailed())
                return;
            QMessageBox *question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())),
                                     30'000);
            const TransferEnd upload(m_pastedInto);
            QTest::keyClick(question, Qt::Key_Return);
            answerToldAfterUpload(upload, logBefore, QStringLiteral("The Old “grf” Couldn’t Be Deleted Whole"), told);
        });
        // What is left, where and why.
        QVERIFY2(told.startsWith(QStringLiteral("“grf” in “") + remoteFolder
                                 + QStringLiteral("” was replaced, but what is left of the old “grf” couldn’t be deleted: ")),
                 qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("under the hidden name “") + QLatin1String(StagedReplace::replacedPrefix)),
                 qPrintable(told));
        const RemoteTree stored = this->stored(QStringLiteral("sftp"), remoteFolder);
        QCOMPARE(stored.value(QStringLiteral("grf/a.txt")), QByteArray("new a"));
        QVERIFY(std::any_of(stored.keyBegin(), stored.keyEnd(), [](const QString &path) {
            return path.endsWith(QStringLiteral("/locked/kept.txt"))
                && path.startsWith(QLatin1String(StagedReplace::replacedPrefix));
        }));
        // Let the test's folder go.
        QDirIterator below(remoteFolder, {QStringLiteral("locked")}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
        while (below.hasNext())
            QFile::setPermissions(below.next(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A local paste acts on the items the question named: where the
    // clipboard changes to another file after the answer, before the copy
    // starts, the named folder is replaced and the other file, never asked
    // about, is neither pasted nor overwritten; the clipboard keeps it.
    void aLocalPastePastesWhatTheQuestionNamed()
    {
        const QString from = home() + QStringLiteral("/named-%1").arg(++m_cases);
        const QString to = from + QStringLiteral("-into");
        QVERIFY(LocalTree::write(from, {{"grf/new.txt", "new"}, {"report.txt", "new report"}}));
        QVERIFY(LocalTree::write(to, {{"grf/old.txt", "old"}, {"report.txt", "old report"}}));
        const QString other = from + QStringLiteral("/report.txt");
        // The look after the answer has read the clipboard and is at the disk: the user copies another file now.
        OnceAt copyingOther("look", [other] {
            const auto copyOther = [other] { ClipboardService::copyLocalItems({FileItem::fromPath(other)}); };
            if (QThread::currentThread() == qApp->thread())
                copyOther();
            else
                QMetaObject::invokeMethod(qApp, copyOther, Qt::BlockingQueuedConnection);
        });
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            replaceLocally(settled, {from + QStringLiteral("/grf")}, to, QStringLiteral("Replace Existing File?"),
                           copyingOther);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!QApplication::activeModalWidget());
            QCOMPARE(ClipboardService::readFileURLs(), QList<QUrl>{QUrl::fromLocalFile(other)});
        });
        QCOMPARE(LocalTree::read(to), LocalTree::withFolders({{"grf/new.txt", "new"}, {"report.txt", "old report"}}));
    }

    // "Old" is each folder as the user answered on it, on the local road
    // too: a file another program writes into B, and one it rewrites in A
    // (to its size, its time put back), after the answer and before their
    // swaps, are kept as "A (before replace)" and "B (before replace)" and
    // told; nothing else of the old folders is left.
    void aLocalFolderChangedAfterTheAnswerKeepsTheChange()
    {
        const QString from = home() + QStringLiteral("/changed-%1").arg(++m_cases);
        const QString to = from + QStringLiteral("-into");
        QVERIFY(LocalTree::write(from, {{"A/new-a.txt", "new a"}, {"B/b.txt", "new b"}}));
        QVERIFY(LocalTree::write(to, {{"A/a.txt", "old a"}, {"A/other.txt", "old other"}, {"B/b.txt", "old b"},
                                      {"B/sub/deep.txt", "old deep"}}));
        // The other program writes as the copy of A begins: after the look that followed the answer.
        OnceAt writing("copy", [to] {
            LocalTree::write(to, {{"B/added.txt", "theirs"}});
            TestFiles::rewriteHidingIt(to + QStringLiteral("/A/a.txt"), "OLD A");
        });
        QStringList told;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            replaceLocally(settled, {from + QStringLiteral("/A"), from + QStringLiteral("/B")}, to,
                           QStringLiteral("Replace 2 Existing Items?"), writing);
            if (QTest::currentTestFailed())
                return;
            QMessageBox *question = nullptr;
            while (told.size() < 2) {
                QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 30'000);
                told << question->text() + u'\n' + question->informativeText();
                QTest::keyClick(question, Qt::Key_Return);
                QTRY_VERIFY(QApplication::activeModalWidget() != question);
            }
        });
        told.sort();
        QCOMPARE(told.size(), 2);
        QVERIFY2(told.at(0).startsWith(QStringLiteral("“A” Had Changed Before It Was Replaced")), qPrintable(told.at(0)));
        QVERIFY2(told.at(0).contains(QStringLiteral("Of the old “A”, “a.txt” was changed since the replace began. That is kept as “A (before replace)”")),
                 qPrintable(told.at(0)));
        QVERIFY2(told.at(1).startsWith(QStringLiteral("“B” Had Changed Before It Was Replaced")), qPrintable(told.at(1)));
        QVERIFY2(told.at(1).contains(QStringLiteral("Of the old “B”, “added.txt” was added since the replace began. That is kept as “B (before replace)”")),
                 qPrintable(told.at(1)));
        QCOMPARE(LocalTree::read(to), LocalTree::withFolders({{"A/new-a.txt", "new a"},
                                                              {"B/b.txt", "new b"},
                                                              {"A (before replace)/a.txt", "OLD A"},
                                                              {"B (before replace)/added.txt", "theirs"}}));
    }

    // The answer is about the items the question named: where another
    // file is copied while the question is open, Return pastes the folder
    // the user answered on, and the other file is neither pasted nor asked
    // about; the clipboard keeps it.
    void anAnswerPastesWhatTheQuestionNamedThoughTheClipboardChanged()
    {
        const QString from = home() + QStringLiteral("/asked-%1").arg(++m_cases);
        const QString to = from + QStringLiteral("-into");
        QVERIFY(LocalTree::write(from, {{"grf/new.txt", "new"}, {"other.txt", "other"}}));
        QVERIFY(LocalTree::write(to, {{"grf/old.txt", "old"}}));
        const QString other = from + QStringLiteral("/other.txt");
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            QMessageBox *question = nullptr;
            copyAndPasteLocally(settled, {from + QStringLiteral("/grf")}, to, question);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(question->text(), QStringLiteral("Replace Existing File?"));
            ClipboardService::copyLocalItems({FileItem::fromPath(other)});
            QTest::keyClick(question, Qt::Key_Return);
            waitForLocalPaste(settled);
            QVERIFY(!QApplication::activeModalWidget());
            QCOMPARE(ClipboardService::readFileURLs(), QList<QUrl>{QUrl::fromLocalFile(other)});
        });
        QCOMPARE(LocalTree::read(to), LocalTree::withFolders({{"grf/new.txt", "new"}}));
    }

    // "Old" is each folder as the user answered on it, on a download too:
    // A and B copied from the server and pasted over older local ones; a
    // file another program adds to B, and one it rewrites there (to its
    // size, its time put back), while A is still arriving are kept as
    // "B (before replace)" and told; nothing else of the old folders is left.
    void aDownloadKeepsWhatChangedAfterTheAnswer()
    {
        RemoteTree remoteItems{{"B/b.txt", "new b"}};
        for (int i = 0; i < 2000; ++i)
            remoteItems.insert(QStringLiteral("A/many/%1.txt").arg(i), QByteArray("new"));
        const QString remoteFolder = seeded(QStringLiteral("sftp"), remoteItems);
        QVERIFY(!remoteFolder.isEmpty());
        const QString to = home() + QStringLiteral("/downloaded-%1").arg(m_cases);
        QVERIFY(LocalTree::write(to, {{"A/a.txt", "old a"}, {"B/b.txt", "old b"}, {"B/kept.txt", "old kept"}}));
        // A's own hidden name, "~" and a uuid of its download's before ".download".
        const auto arrivingA = [&to] {
            return !QDir(to).entryList({QStringLiteral(".A~*.download")}, QDir::AllEntries | QDir::Hidden).isEmpty();
        };
        QStringList told;
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            saveConnection(settled, QStringLiteral("sftp"));
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            QVERIFY(right->isVisible());
            openRemoteFolder(left, QStringLiteral("sftp"), remoteFolder, {QStringLiteral("A"), QStringLiteral("B")});
            if (QTest::currentTestFailed())
                return;
            QSet<QString> both;
            for (const RemoteFileItem &item : left->state()->remoteFileService()->items())
                both.insert(item.id);
            left->state()->setRemoteSelection(both);
            RemoteFileTableView *remoteTable = left->remoteBrowser()->table();
            remoteTable->setFocus();
            QTRY_VERIFY(remoteTable->hasFocus());
            QTest::keyClick(remoteTable, Qt::Key_C, Qt::ControlModifier);
            QTRY_COMPARE(ClipboardService::readRemoteItems().value_or(RemoteDragData()).items.size(), 2);

            right->showFolder(to);
            QTRY_VERIFY(lists(right, to + QStringLiteral("/B")));
            FileTableView *localTable = tableOf(right);
            localTable->setFocus();
            QTRY_VERIFY(localTable->hasFocus());
            QTest::keyClick(localTable, Qt::Key_V, Qt::ControlModifier);
            QMessageBox *question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())),
                                     30'000);
            QCOMPARE(question->text(), QStringLiteral("Replace 2 Existing Items?"));
            QTest::keyClick(question, Qt::Key_Return);
            // A is arriving, so B's turn has not come: the other program writes into B now.
            QVERIFY(QTest::qWaitFor(arrivingA, 60'000));
            QVERIFY(LocalTree::write(to, {{"B/added.txt", "theirs"}}));
            QVERIFY(TestFiles::rewriteHidingIt(to + QStringLiteral("/B/kept.txt"), "OLD KEPT"));
            QMessageBox *alert = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 60'000);
            told << alert->text() + u'\n' + alert->informativeText();
            QTest::keyClick(alert, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(right->state()->activeTransferCount() == 0, 60'000);
            QTRY_VERIFY(!QApplication::activeModalWidget());
        });
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("“B” Had Changed Before It Was Replaced")), qPrintable(told.first()));
        QVERIFY2(told.first().contains(QStringLiteral("“kept.txt”")) && told.first().contains(QStringLiteral("“added.txt”"))
                     && told.first().contains(QStringLiteral("That is kept as “B (before replace)”")),
                 qPrintable(told.first()));
        RemoteTree expected{{"B/b.txt", "new b"}, {"B (before replace)/added.txt", "theirs"},
                            {"B (before replace)/kept.txt", "OLD KEPT"}};
        for (int i = 0; i < 2000; ++i)
            expected.insert(QStringLiteral("A/many/%1.txt").arg(i), QByteArray("new"));
        QCOMPARE(LocalTree::read(to), LocalTree::withFolders(expected));
    }
};

CORVANTHEL_FIRST_WINDOW_TEST_MAIN(WindowPasteTest)
#include "tst_window_paste.moc"
