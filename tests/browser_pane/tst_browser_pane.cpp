// The browser pane over real folders, driven with clicks and keys: typed
// paths, rapid navigations, folder search, drops with their replace
// question, and two panes side by side.
#include <QApplication>
#include "Contrast.h"
#include "HeldCalls.h"
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "StrayByteSpellings.h"
#include "TestHome.h"
#include "ThemeRows.h"

#include "services/local/LocalFolderTreeProvider.h"

#include "platform/FileProbe.h"
#include "platform/NativePath.h"
#include "platform/UserDefaults.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Workspace.h"
#include "services/workspaces/WorkspaceController.h"
#include "services/local/DirectoryListing.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/TypedPathTarget.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/BreadcrumbRow.h"
#include "views/pane/FileBrowserPane.h"
#include "views/pane/PaneEmphasis.h"
#include "views/pane/PathCompletionField.h"
#include "views/pane/StatusBar.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/ToolbarButton.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/SidebarModel.h"
#include "views/window/ContentView.h"
#include "views/window/LocalFileListHost.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoroTimer>
#include <QDir>
#include <QHeaderView>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write(const QString &path, const QByteArray &data = "data")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::unique_ptr<FileBrowserPane> makePane(const QString &folder)
{
    auto *service = new LocalFileService(folder, false, std::nullopt);
    return std::make_unique<FileBrowserPane>(new BrowserPaneState(PanePosition::left, service, BrowseMode::local));
}

QStringList listedNames(FileBrowserPane &pane)
{
    QStringList names;
    for (const FileItem &item : pane.localContent()->list()->items())
        names.append(item.name);
    return names;
}

// Opens the path field with a click and submits the text with Return.
void submitTyped(FileBrowserPane &pane, const QString &text)
{
    BreadcrumbBar *bar = pane.pathBar();
    if (!bar->isEditing())
        QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {}, bar->locationArea()->rect().topRight() - QPoint(5, -5));
    QVERIFY(bar->isEditing());
    bar->pathField()->selectAll();
    QTest::keyClick(bar->pathField(), Qt::Key_Backspace);
    // Inserted rather than typed: a key click can't carry a control character.
    bar->pathField()->insert(text);
    QTest::keyClick(bar->pathField(), Qt::Key_Return);
}

// Drops urls on the table at `at`, else on its empty space below the rows: the listed folder.
void drop(FileTableView *table, const QList<QUrl> &urls, std::optional<QPoint> at = std::nullopt)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint below = at.value_or(QPoint(40, table->viewport()->height() - 10));
    QDragEnterEvent enter(below, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(below, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &move);
    QDropEvent dropped(below, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(table->viewport(), &dropped);
    QVERIFY(dropped.isAccepted());
}

// Answers every alert with Replace; the one about heldName only once the test releases it.
class HeldAnswer final : public AlertPresenter
{
public:
    QString heldName;
    bool released = false;
    QStringList asked;
    HeldAnswer() { m_previous = setCurrent(this); }
    ~HeldAnswer() override { setCurrent(m_previous); }
    QCoro::Task<int> showAlert(AlertRequest request, QObject *) override
    {
        asked.append(request.informativeText);
        if (request.informativeText.contains(heldName)) {
            while (!released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        co_return 0;
    }
    QCoro::Task<std::optional<QString>> askNewFolderName(QObject *, QString, QSet<QString>) override
    {
        co_return std::nullopt;
    }

private:
    AlertPresenter *m_previous = nullptr;
};

}

class TestBrowserPane : public QObject
{
    Q_OBJECT

    static void show(QWidget &widget)
    {
        widget.resize(900, 500);
        widget.show();
        widget.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&widget));
    }

private Q_SLOTS:
    void init() { UserDefaults::standard().setValue(QStringLiteral("reduceMotion"), true); }

    // Folder-tree listings of closed panes still finish on their workers; let
    // them land, so nothing is left suspended when the process ends.
    void cleanupTestCase()
    {
        // Each landing listing may start its subfolder probes: drain until quiet.
        for (int round = 0; round < 20; ++round) {
            LocalFolderTreeProvider::workers().waitForDone();
            QTest::qWait(25);
        }
    }

    void typedPaths_data()
    {
        QTest::addColumn<QString>("typed");        // {dir} and {home} stand for the folders
        QTest::addColumn<QString>("folder");       // where the pane ends; empty: where it started
        QTest::addColumn<QString>("selected");     // the item selected there
        QTest::addColumn<bool>("recents");
        QTest::addColumn<bool>("refused");         // "Folder not found" in the field

        const QString docs = QStringLiteral("{dir}/My Docs");
        QTest::newRow("tilde") << "~" << "{home}" << "" << false << false;
        QTest::newRow("tilde and a folder") << "~/Typed Home" << "{home}/Typed Home" << "" << false << false;
        QTest::newRow("file URL with escapes") << "file://{dir}/My%20Docs" << docs << "" << false << false;
        QTest::newRow("file URL in capitals") << "FILE://{dir}/My%20Docs" << docs << "" << false << false;
        QTest::newRow("quoted") << "'{dir}/My Docs'" << docs << "" << false << false;
        QTest::newRow("dots resolved") << "{dir}/My Docs/../My Docs/." << docs << "" << false << false;
        QTest::newRow("above the root opens the root") << "/.." << "/" << "" << false << false;
        QTest::newRow("a file selects it") << "{dir}/My Docs/report.txt" << docs << docs + "/report.txt" << false << false;
        QTest::newRow("Recents") << "recents" << "" << "" << true << false;
        QTest::newRow("missing folder") << "{dir}/Missing" << "" << "" << false << true;
        QTest::newRow("control character") << "{dir}/My Docs\x01" << "" << "" << false << true;
        QTest::newRow("NUL in a file URL") << "file://{dir}/My%00Docs" << "" << "" << false << true;
    }

    void typedPaths()
    {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QFETCH(QString, selected);
        QFETCH(bool, recents);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("My Docs") && write(dir.filePath("My Docs/report.txt")));
        QVERIFY(QDir(TestHome::path()).mkpath("Typed Home"));
        const auto expand = [&](QString text) {
            return text.replace(QLatin1String("{dir}"), dir.path()).replace(QLatin1String("{home}"), QDir::homePath());
        };
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("My Docs")});

        submitTyped(*pane, expand(typed));
        LocalFileService &service = pane->localFileService();
        BreadcrumbBar *bar = pane->pathBar();
        if (refused) {
            QTRY_VERIFY(bar->pathIsInvalid());
            QCOMPARE(bar->failureText(), QStringLiteral("Folder not found"));
            QVERIFY(bar->isEditing());
            QCOMPARE(service.currentPath(), dir.path());
            QVERIFY(!service.canGoBack());
            return;
        }
        if (recents) {
            QTRY_VERIFY(service.isShowingRecents());
            QTRY_COMPARE(bar->model().placeName, std::optional<QString>(QStringLiteral("Recents")));
        } else {
            QTRY_COMPARE(service.currentPath(), expand(folder));
            QTRY_COMPARE(pane->localContent()->list()->currentFolder(), std::optional<QString>(expand(folder)));
            QTRY_COMPARE(bar->currentPathText(), expand(folder));
        }
        QTRY_VERIFY(!bar->isEditing());
        QVERIFY(service.canGoBack()); // one step back to where the pane was
        QTRY_VERIFY(bar->backButton()->isEnabled());
        const QSet<QString> selection = selected.isEmpty() ? QSet<QString>() : QSet<QString>{expand(selected)};
        QTRY_COMPARE(pane->state()->localSelection(), selection);
        QCOMPARE(pane->localContent()->list()->selection(), selection);
    }

    // Return on a typed folder closes the field as the pane moves there, not
    // once the folder is read: the field never stands over a pane that
    // already shows the folder. A path that leads nowhere stays in the
    // field, and the pane logs it once.
    void aTypedPathClosesTheFieldAsThePaneMovesAndIsLoggedByThePane()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("Target") && write(dir.filePath("Target/a.txt")));
        const QString target = dir.filePath("Target");
        std::optional<bool> editingWhenRead;
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("Target")});
        LocalFileService &service = pane->localFileService();
        BreadcrumbBar *bar = pane->pathBar();
        QObject::connect(&service, &LocalFileService::loadFinished, bar, [&] {
            if (service.currentPath() == target && !editingWhenRead)
                editingWhenRead = bar->isEditing();
        });
        const qsizetype logFrom = loggedText().size();
        submitTyped(*pane, target);
        QTRY_VERIFY(editingWhenRead.has_value());
        QVERIFY2(!*editingWhenRead, "the field was still open when the folder it opened had been read");
        QVERIFY(!bar->isEditing());
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("a.txt")});

        const QString nowhere = dir.filePath("Nowhere");
        submitTyped(*pane, nowhere);
        QTRY_VERIFY(bar->pathIsInvalid());
        QCOMPARE(bar->failureText(), QStringLiteral("Folder not found"));
        const QStringList lines = loggedText().mid(logFrom).split(u'\n').filter(QStringLiteral("Typed path could not be opened"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("[PanePathBar.cpp:"))
                     && lines.first().endsWith(QStringLiteral("Typed path could not be opened: ") + nowhere
                                               + QStringLiteral(": Folder not found")),
                 qPrintable(lines.first()));
    }

    // The path field spells a name that is not UTF-8 as the crumbs do
    // ("dir\xFE"), and what is typed over that spelling leads back to the
    // bytes: Return on it as shown stays, a name added goes inside, the whole
    // spelling typed afresh or completed opens the folder. A name whose own
    // characters read "\xFE" keeps them where the field showed it, and opens
    // typed afresh or completed too: the reading that is there wins.
    void thePathFieldSpellsStrayBytesAndTypesThemBack()
    {
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path()) + '/';
        const QString raw = NativePath::decode(QByteArray(base + "dir\xFE"));
        const QString literal = dir.filePath(QStringLiteral("lit\\xFE"));
        QVERIFY(::mkdir((base + "dir\xFE").constData(), 0700) == 0
                && ::mkdir((base + "dir\xFE/inner").constData(), 0700) == 0);
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("lit\\xFE/inner")));
        const QString shown = dir.filePath(QStringLiteral("dir\\xFE"));
        QCOMPARE(NativePath::displayText(raw), shown);
        std::unique_ptr<FileBrowserPane> pane = makePane(raw);
        show(*pane);
        LocalFileService &service = pane->localFileService();
        BreadcrumbBar *bar = pane->pathBar();
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("inner")});
        QTRY_COMPARE(bar->currentPathText(), raw);

        const auto openField = [&] {
            QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {},
                              bar->locationArea()->rect().topRight() - QPoint(5, -5));
            QVERIFY(bar->isEditing());
        };
        openField();
        QCOMPARE(bar->pathField()->text(), shown);
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_VERIFY(!bar->isEditing());
        QVERIFY(!bar->pathIsInvalid());
        QCOMPARE(service.currentPath(), raw);
        QVERIFY(!service.canGoBack());

        openField();
        QTest::keyClick(bar->pathField(), Qt::Key_End);
        QTest::keyClicks(bar->pathField(), QStringLiteral("/inner"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_COMPARE(service.currentPath(), raw + QStringLiteral("/inner"));
        QTRY_VERIFY(!bar->isEditing());
        QTRY_COMPARE(bar->currentPathText(), raw + QStringLiteral("/inner"));

        submitTyped(*pane, shown);
        QTRY_COMPARE(service.currentPath(), raw);
        QTRY_VERIFY(!bar->isEditing());
        QTRY_COMPARE(bar->currentPathText(), raw);

        // Completed from a part of the name, the field shows the spelling and opens the bytes.
        openField();
        QTest::keyClick(bar->pathField(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(bar->pathField(), dir.filePath(QStringLiteral("di")));
        QTRY_COMPARE(bar->pathField()->text(), shown);
        QTest::keyClick(bar->pathField(), Qt::Key_Tab);
        QTest::keyClicks(bar->pathField(), QStringLiteral("/inner"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_COMPARE(service.currentPath(), raw + QStringLiteral("/inner"));

        QCoro::waitFor(service.navigate(literal));
        QTRY_COMPARE(bar->currentPathText(), literal);
        openField();
        QCOMPARE(bar->pathField()->text(), literal);
        QTest::keyClick(bar->pathField(), Qt::Key_End);
        QTest::keyClicks(bar->pathField(), QStringLiteral("/inner"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_COMPARE(service.currentPath(), literal + QStringLiteral("/inner"));
        QVERIFY(!bar->pathIsInvalid());

        // Typed afresh from elsewhere, where nothing in the field spells it,
        // the name is found as its own characters (no byte 0xFE is there);
        // completed from a part of it, or below it, the field opens what it offered.
        struct Entry
        {
            QString typed;
            QString shown; // the field's text once the completion is in; empty: typed whole
        };
        const QList<Entry> entries{{literal, {}},
                                   {literal + QStringLiteral("/inner"), {}},
                                   {dir.filePath(QStringLiteral("li")), literal},
                                   {literal + QStringLiteral("/in"), literal + QStringLiteral("/inner")}};
        for (const Entry &entry : entries) {
            QCoro::waitFor(service.navigate(raw));
            QTRY_COMPARE(bar->currentPathText(), raw);
            if (entry.shown.isEmpty()) {
                submitTyped(*pane, entry.typed);
            } else {
                openField();
                QTest::keyClick(bar->pathField(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(bar->pathField(), entry.typed);
                QTRY_COMPARE(bar->pathField()->text(), entry.shown);
                QTest::keyClick(bar->pathField(), Qt::Key_Return);
            }
            const QString opened = entry.shown.isEmpty() ? entry.typed : entry.shown;
            QTRY_COMPARE(service.currentPath(), opened);
            QTRY_VERIFY(!bar->isEditing());
            QVERIFY(!bar->pathIsInvalid());
        }
    }

    // Each "\xFE" typed is read the way that leads to what exists (the
    // cases of StrayByteSpellings, which a remote pane reads alike).
    void eachStrayByteSpellingReadsTheWayThatExists_data() { StrayByteSpellings::addRows(true); }

    void eachStrayByteSpellingReadsTheWayThatExists()
    {
        QFETCH(QByteArrayList, folders);
        QFETCH(QByteArrayList, files);
        QFETCH(QStringList, parts);
        QFETCH(QString, shown);
        QFETCH(QByteArray, opened);
        QFETCH(QByteArray, selected);
        QTemporaryDir dir;
        // QTemporaryDir can't remove names that are not UTF-8; rm takes bytes.
        const auto removeAll = qScopeGuard([&dir] { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), dir.path()}); });
        const QByteArray base = QFile::encodeName(dir.path());
        QVERIFY(StrayByteSpellings::make(base, QByteArrayList{"start"} + folders, files));
        const auto pathOf = [&base](const QByteArray &relative) {
            return NativePath::decode(relative.isEmpty() ? base : base + '/' + relative);
        };
        std::unique_ptr<FileBrowserPane> pane = makePane(pathOf("start"));
        show(*pane);
        LocalFileService &service = pane->localFileService();
        BreadcrumbBar *bar = pane->pathBar();
        QTRY_COMPARE(bar->currentPathText(), pathOf("start"));

        StrayByteSpellings::type(bar, dir.path() + QLatin1Char('/'), parts, shown);
        QTRY_VERIFY(!bar->isEditing());
        QVERIFY(!bar->pathIsInvalid());
        QTRY_COMPARE(service.currentPath(), pathOf(opened));
        const QSet<QString> selection = selected.isEmpty() ? QSet<QString>() : QSet<QString>{pathOf(selected)};
        QTRY_COMPARE(pane->state()->localSelection(), selection);
    }

    // A case-blind volume finds a folder typed in the wrong letter case; the pane shows its stored name.
    void storedLetterCase_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("as stored") << "Reports/Q1" << "Reports/Q1";
        QTest::newRow("wrong case") << "reports/q1" << "Reports/Q1";
        QTest::newRow("two stored spellings keep the typed one") << "TWINS" << "TWINS";
        QTest::newRow("missing stays as typed") << "reports/Q9" << "Reports/Q9";
    }

    void storedLetterCase()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("Reports/Q1") && QDir(dir.path()).mkdir("Twins") && QDir(dir.path()).mkdir("twins"));
        QCOMPARE(TypedPathTarget::storedLetterCase(dir.filePath(typed)), dir.filePath(stored));
        const std::optional<TypedPathTarget> found = TypedPathTarget::probe(dir.filePath("Reports/Q1"));
        QVERIFY(found && found->isDirectory && found->path == dir.filePath("Reports/Q1"));
        QVERIFY(!TypedPathTarget::probe(dir.filePath("Reports/Q9")));
    }

    // Typing completes a folder of the disk, or Recents; Return opens what the field shows, also
    // when the completion came at once from the cache, before the typed key's own change arrived.
    // What was typed keeps its letter case before the offered tail, and Return on it takes the offer.
    void typingCompletes()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("Alpha/Inner"));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        BreadcrumbBar *bar = pane->pathBar();
        QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {}, bar->locationArea()->rect().topRight() - QPoint(5, -5));
        QTest::keyClick(bar->pathField(), Qt::Key_Backspace);
        QTest::keyClicks(bar->pathField(), dir.path() + QStringLiteral("/"));
        QTest::qWait(200); // the folder's names are known by now: the next completions come at once
        QTest::keyClicks(bar->pathField(), QStringLiteral("Al"));
        QTRY_COMPARE(bar->pathField()->text(), dir.filePath("Alpha"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.filePath("Alpha"));
        QTRY_VERIFY(!bar->isEditing());

        QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {}, bar->locationArea()->rect().topRight() - QPoint(5, -5));
        QTest::keyClick(bar->pathField(), Qt::Key_Backspace);
        QTest::keyClicks(bar->pathField(), QStringLiteral("rec"));
        QTRY_COMPARE(bar->pathField()->text(), QStringLiteral("recents"));
        QCOMPARE(bar->pathField()->selectedText(), QStringLiteral("ents"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_VERIFY(pane->localFileService().isShowingRecents());
        QTRY_COMPARE(bar->model().placeName, std::optional<QString>(QStringLiteral("Recents")));
        QVERIFY(!bar->isEditing());
    }

    // A listing that comes in late never replaces the folder the user moved to since.
    void fastNavigationsEndOnTheLast()
    {
        QTemporaryDir dir;
        for (const char *name : {"A", "B", "C"})
            QVERIFY(QDir(dir.path()).mkdir(name) && write(dir.filePath(QStringLiteral("%1/%2.txt").arg(name, name))));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        const QString slow = dir.filePath("A");
        pane->localFileService().setDirectoryReader([slow](const QString &path, bool hidden) {
            if (path == slow)
                QThread::msleep(700);
            return DirectoryListing::read(path, hidden);
        });
        show(*pane);
        QTRY_COMPARE(listedNames(*pane).size(), 3);

        submitTyped(*pane, dir.filePath("A"));
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.filePath("A"));
        submitTyped(*pane, dir.filePath("B"));
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.filePath("B"));
        submitTyped(*pane, dir.filePath("C"));
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("C.txt")});
        QTest::qWait(900); // A's listing has come back by now
        QCOMPARE(pane->localFileService().currentPath(), dir.filePath("C"));
        QCOMPARE(listedNames(*pane), QStringList{QStringLiteral("C.txt")});
        QTRY_COMPARE(pane->pathBar()->currentPathText(), dir.filePath("C"));

        // Back goes through B to A, whose listing is its own again.
        QTest::mouseClick(pane->pathBar()->backButton(), Qt::LeftButton);
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("B.txt")});
        QTest::mouseClick(pane->pathBar()->backButton(), Qt::LeftButton);
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("A.txt")});
        QTest::mouseClick(pane->pathBar()->forwardButton(), Qt::LeftButton);
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.filePath("B"));
    }

    // The same through the path bar: a click on a folder slow to list, then
    // Back before it came, leaves the pane where Back went.
    void aSlowCrumbLosesToBack()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("Docs/sub") && write(dir.filePath("Docs/d.txt"))
                && write(dir.filePath("Docs/sub/s.txt")));
        const QString slow = dir.filePath("Docs");
        auto held = std::make_shared<HeldCalls>();
        auto release = qScopeGuard([held] { held->release(); });
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.filePath("Docs/sub"));
        auto slowReadsEnded = std::make_shared<std::atomic<int>>(0);
        pane->localFileService().setDirectoryReader([slow, held, slowReadsEnded](const QString &path, bool hidden) {
            if (path != slow)
                return DirectoryListing::read(path, hidden);
            held->enter();
            auto listing = DirectoryListing::read(path, hidden);
            ++*slowReadsEnded;
            return listing;
        });
        show(*pane);
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("s.txt")});

        QList<QAbstractButton *> crumbs = pane->pathBar()->breadcrumbs()->segmentButtons();
        QTest::mouseClick(crumbs.at(crumbs.size() - 2), Qt::LeftButton);
        QTRY_COMPARE(held->waiting(), 1);
        QTRY_VERIFY(pane->pathBar()->backButton()->isEnabled());
        QTest::mouseClick(pane->pathBar()->backButton(), Qt::LeftButton);
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.filePath("Docs/sub"));
        held->release();
        QTRY_COMPARE(slowReadsEnded->load(), 1);
        QTest::qWait(100); // what the slow listing's end would set off
        QCOMPARE(pane->localFileService().currentPath(), dir.filePath("Docs/sub"));
        QCOMPARE(listedNames(*pane), QStringList{QStringLiteral("s.txt")});
        QVERIFY(!pane->localFileService().isLoading());
        QCOMPARE(pane->pathBar()->currentPathText(), dir.filePath("Docs/sub"));
    }

    // A typed path whose check hangs (a dead mount) neither pulls the pane
    // back after the user moved on nor touches a pane that closed meanwhile.
    void slowTypedPathLosesToALaterMove()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("Slow/inner") && QDir(dir.path()).mkdir("Other"));
        std::atomic<bool> release{false};
        FileProbe::setStatx([&release](int dirfd, const char *path, int flags, unsigned mask, struct statx *buffer) {
            if (QByteArray(path).endsWith("/Slow")) {
                while (!release)
                    QThread::msleep(5);
            }
            return ::statx(dirfd, path, flags, mask, buffer);
        });
        auto restore = qScopeGuard([&release] {
            release = true;
            FileProbe::setStatx({});
        });

        std::unique_ptr<FileBrowserPane> pane = makePane(dir.filePath("Other"));
        show(*pane);
        submitTyped(*pane, dir.filePath("Slow"));
        QTest::qWait(50);
        // The user goes to the parent folder with a breadcrumb click meanwhile.
        QTest::keyClick(pane->pathBar()->pathField(), Qt::Key_Escape);
        QTRY_VERIFY(!pane->pathBar()->isEditing());
        QList<QAbstractButton *> crumbs = pane->pathBar()->breadcrumbs()->segmentButtons();
        QTest::mouseClick(crumbs.at(crumbs.size() - 2), Qt::LeftButton);
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.path());
        release = true;
        QTest::qWait(200);
        QCOMPARE(pane->localFileService().currentPath(), dir.path());

        // The same with the pane closed while its check hangs.
        release = false;
        submitTyped(*pane, dir.filePath("Slow"));
        QTest::qWait(50);
        pane.reset();
        release = true;
        QTest::qWait(200);
    }

    void folderSearchOpensAMatch()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 12; ++i)
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("place %1/zephyr notes").arg(i)));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        FolderNameIndex::Options options;
        options.roots = {dir.path()};
        options.plocateProgram = QStringLiteral("-");
        pane->setFolderSearchOptions(options);
        show(*pane);

        submitTyped(*pane, QStringLiteral("zephyr"));
        BreadcrumbBar *bar = pane->pathBar();
        QTRY_COMPARE(bar->folderMatches().size(), FileBrowserPane::folderSearchLimit);
        QVERIFY(bar->pathField()->hasFocus()); // the list never takes the focus from the field
        QTest::keyClick(bar->pathField(), Qt::Key_Down);
        const QString chosen = bar->folderMatches().at(1);
        QVERIFY(chosen.startsWith(dir.path()) && chosen.endsWith(QLatin1String("/zephyr notes")));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_COMPARE(pane->localFileService().currentPath(), chosen);
        QTRY_VERIFY(!bar->isEditing());
    }

    void dropAsksBeforeReplacing_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("replace") << 0 << QByteArray("new");
        QTest::newRow("cancel") << 1 << QByteArray("old");
    }

    void dropAsksBeforeReplacing()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        QTemporaryDir source;
        QVERIFY(write(dir.filePath("notes.txt"), "old") && write(source.filePath("notes.txt"), "new"));
        ScriptedAlertPresenter alerts;
        alerts.answers = {answer};
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("notes.txt")});

        drop(pane->localContent()->list()->table(), {QUrl::fromLocalFile(source.filePath("notes.txt"))});
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing Files?")});
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("\"notes.txt\" already exists. Do you want to replace it?"));
        QTRY_COMPARE(contents(dir.filePath("notes.txt")), after);
        QTRY_COMPARE(pane->state()->activeTransferCount(), 0);
        QVERIFY(!pane->statusBar()->isTransferring());
        QCOMPARE(contents(source.filePath("notes.txt")), QByteArray("new"));
    }

    // Back returns to where the list was in the folder it left, with its
    // selection; a folder entered anew starts at its top with none.
    void backRestoresThePlaceInTheList()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("inner") && write(dir.filePath("inner/only.txt")));
        for (int i = 0; i < 300; ++i)
            QVERIFY(write(dir.filePath(QStringLiteral("file%1.txt").arg(i, 3, 10, QLatin1Char('0')))));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QTRY_COMPARE(listedNames(*pane).size(), 301);
        FileTableView *table = pane->localContent()->list()->table();
        QScrollBar *scroll = table->verticalScrollBar();
        QTRY_VERIFY(scroll->maximum() > 100);
        scroll->setValue(scroll->maximum() / 2);
        const int place = scroll->value();
        const QModelIndex shown = table->indexAt(QPoint(20, table->viewport()->height() / 2));
        QVERIFY(shown.isValid());
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(shown).center());
        const QSet<QString> selection = pane->state()->localSelection();
        QCOMPARE(selection.size(), 1);
        QCOMPARE(scroll->value(), place);

        submitTyped(*pane, dir.filePath("inner"));
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.filePath("inner"));
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("only.txt")});
        QVERIFY(pane->state()->localSelection().isEmpty());
        QTRY_VERIFY(pane->pathBar()->backButton()->isEnabled());
        QTest::mouseClick(pane->pathBar()->backButton(), Qt::LeftButton);
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.path());
        QTRY_COMPARE(listedNames(*pane).size(), 301);
        QTRY_COMPARE(scroll->value(), place);
        QCOMPARE(pane->state()->localSelection(), selection);
        QCOMPARE(pane->localContent()->list()->selection(), selection);
        QVERIFY(table->selectionModel()->isRowSelected(shown.row(), QModelIndex()));

        // Opened again, the same folder is a new visit: its top, nothing selected.
        pane->showFolder(dir.filePath("inner"));
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("only.txt")});
        pane->showFolder(dir.path());
        QTRY_COMPARE(listedNames(*pane).size(), 301);
        QTest::qWait(50);
        QCOMPARE(scroll->value(), 0);
        QVERIFY(pane->state()->localSelection().isEmpty());
    }

    // A link to a folder takes a drop as its folder would; a link to a file
    // does not, and the drop goes to the listed folder. The links stay links.
    void aDropOnALinkToAFolderGoesIntoThatFolder()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        QTemporaryDir source;
        QVERIFY(QDir(elsewhere.path()).mkdir("Target") && write(elsewhere.filePath("plain.txt")));
        QVERIFY(QFile::link(elsewhere.filePath("Target"), dir.filePath("Shortcut")));
        QVERIFY(QFile::link(elsewhere.filePath("plain.txt"), dir.filePath("plain link")));
        QVERIFY(write(source.filePath("into.txt"), "in") && write(source.filePath("beside.txt"), "by"));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QTRY_COMPARE(listedNames(*pane).size(), 2);
        FileTableView *table = pane->localContent()->list()->table();
        const auto rowCentre = [&](const QString &name) {
            for (int row = 0; row < table->tableModel()->rowCount(); ++row) {
                const std::optional<FileItem> item = table->tableModel()->itemAtRow(row);
                if (item && item->name == name)
                    return table->visualRect(table->tableModel()->index(row, 0)).center();
            }
            return QPoint(-1, -1);
        };

        drop(table, {QUrl::fromLocalFile(source.filePath("into.txt"))}, rowCentre(QStringLiteral("Shortcut")));
        QTRY_COMPARE(contents(elsewhere.filePath("Target/into.txt")), QByteArray("in"));
        drop(table, {QUrl::fromLocalFile(source.filePath("beside.txt"))}, rowCentre(QStringLiteral("plain link")));
        QTRY_COMPARE(contents(dir.filePath("beside.txt")), QByteArray("by"));
        QTRY_COMPARE(pane->state()->activeTransferCount(), 0);
        QVERIFY(!QFileInfo::exists(dir.filePath("into.txt")));
        QVERIFY(QFileInfo(dir.filePath("Shortcut")).isSymLink());
        QVERIFY(QFileInfo(dir.filePath("plain link")).isSymLink());
        QCOMPARE(contents(elsewhere.filePath("plain.txt")), QByteArray("data"));
    }

    // Each drop keeps its own answer: the second one ending first does not undo the first's Replace.
    void overlappingDropsAreBothHonoured()
    {
        QTemporaryDir dir;
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(write(dir.filePath("one.txt"), "old") && write(dir.filePath("two.txt"), "old"));
        QVERIFY(write(first.filePath("one.txt"), "first") && write(second.filePath("two.txt"), "second"));
        HeldAnswer alerts;
        alerts.heldName = QStringLiteral("one.txt");
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QTRY_COMPARE(listedNames(*pane).size(), 2);

        FileTableView *table = pane->localContent()->list()->table();
        drop(table, {QUrl::fromLocalFile(first.filePath("one.txt"))});
        drop(table, {QUrl::fromLocalFile(second.filePath("two.txt"))});
        QTRY_COMPARE(contents(dir.filePath("two.txt")), QByteArray("second"));
        QTRY_COMPARE(pane->state()->activeTransferCount(), 0);
        QCOMPARE(contents(dir.filePath("one.txt")), QByteArray("old")); // still waiting for its answer
        alerts.released = true;
        QTRY_COMPARE(contents(dir.filePath("one.txt")), QByteArray("first"));
        QCOMPARE(alerts.asked.size(), 2);
        QTRY_COMPARE(pane->state()->activeTransferCount(), 0);
    }

    // The order lives with the list: kept while it moves between folders it
    // has read, back at name ascending after a folder that had to be read
    // (the progress indicator took its place), absent in Recents.
    void sortOrderStaysWithTheList()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("inner") && write(dir.filePath("big.txt"), QByteArray(5000, 'x'))
                && write(dir.filePath("inner/a.txt")));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QTRY_COMPARE(listedNames(*pane).size(), 2);
        FileTableView *table = pane->localContent()->list()->table();
        QHeaderView *header = table->horizontalHeader();
        const int sizeColumn = table->tableModel()->columnOf(FileTableModel::sizeColumn);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(sizeColumn) + 10, header->height() / 2));
        const std::optional<FileSortOrder> bySize = pane->localContent()->list()->sortOrder();
        QVERIFY(bySize && bySize->field == FileSortField::size);

        submitTyped(*pane, dir.filePath("inner"));
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("a.txt")});
        QTRY_VERIFY(!pane->localFileService().isLoading());
        QCOMPARE(pane->localContent()->list()->sortOrder(), std::optional(FileSortOrder{FileSortField::name, true}));
        pane->localContent()->list()->setSortOrder(bySize);
        QCoro::waitFor(pane->localFileService().goBack());
        QTRY_COMPARE(listedNames(*pane).size(), 2);
        QCOMPARE(pane->localContent()->list()->sortOrder(), bySize);
        submitTyped(*pane, QStringLiteral("Recents"));
        QTRY_VERIFY(pane->localContent()->list()->isRecents());
        QCOMPARE(pane->localContent()->list()->sortOrder(), std::nullopt);
    }

    // Only the path bar's refresh drops the folder sizes the list measured;
    // the list's own refresh reads the folder again and keeps them.
    void onlyThePathBarRefreshDropsFolderSizes()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("inner") && write(dir.filePath("inner/a.txt"), "a"));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("inner")});
        FileListView *list = pane->localContent()->list();
        list->sizeManager()->setSize(1234, dir.filePath("inner"));

        QSignalSpy loaded(&pane->localFileService(), &LocalFileService::loadFinished);
        list->table()->params().onRefresh();
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(list->sizeManager()->sizes().value(dir.filePath("inner")), 1234);

        pane->refresh();
        QTRY_COMPARE(loaded.size(), 2);
        QTRY_VERIFY(!list->sizeManager()->sizes().contains(dir.filePath("inner")));
    }

    // Recents keeps the folder it was opened from: a sidebar set up while
    // Recents is shown opens down to that folder and holds it as the pane's path.
    void theSidebarRevealsTheFolderBehindRecents()
    {
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/tree-XXXXXX"));
        QVERIFY(QDir(dir.path()).mkpath("Alpha/Inner"));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.filePath("Alpha/Inner"));
        show(*pane);
        QTRY_VERIFY(!pane->localFileService().isLoading());
        pane->showRecents();
        QTRY_VERIFY(pane->localContent()->list()->isRecents());

        const auto treeOff = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showFolderTree.left")); });
        QTest::mouseClick(pane->pathBar()->folderTreeButton(), Qt::LeftButton);
        QTRY_VERIFY(pane->folderTree());
        FolderTreeView *tree = pane->folderTree();
        QTRY_VERIFY(tree->sidebarModel().folderIndex(dir.filePath("Alpha/Inner")).isValid());
        QCOMPARE(tree->currentPath(), dir.filePath("Alpha/Inner"));
        QVERIFY(tree->isShowingRecents());
    }

    void folderTreeSidebar()
    {
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/tree-XXXXXX"));
        QVERIFY(QDir(dir.path()).mkpath("Alpha/Inner") && QDir(dir.path()).mkdir("Beta"));
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        QVERIFY(!pane->folderTree());
        QTest::mouseClick(pane->pathBar()->folderTreeButton(), Qt::LeftButton);
        QTRY_VERIFY(pane->folderTree());
        QTRY_VERIFY(pane->pathBar()->model().folderTreeVisible);
        FolderTreeView *tree = pane->folderTree();

        // The tree opens down to the pane's folder; a row click shows that row's folder.
        QTRY_VERIFY(tree->sidebarModel().folderIndex(dir.filePath("Alpha")).isValid());
        const QModelIndex alpha = tree->sidebarModel().folderIndex(dir.filePath("Alpha"));
        tree->scrollTo(alpha);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(alpha).center());
        QTRY_COMPARE(pane->localFileService().currentPath(), dir.filePath("Alpha"));
        QTRY_COMPARE(listedNames(*pane), QStringList{QStringLiteral("Inner")});

        // New Folder in a row asks for the name, makes the folder and shows it in the tree.
        ScriptedAlertPresenter alerts;
        alerts.names = {QStringLiteral("Made Here")};
        const QModelIndex beta = tree->sidebarModel().folderIndex(dir.filePath("Beta"));
        QVERIFY(beta.isValid());
        // The menu's items belong to whoever asked for them.
        const QList<QAction *> items = tree->menuItems(beta);
        const auto deleteItems = qScopeGuard([&items] { qDeleteAll(items); });
        QAction *newFolder = nullptr;
        for (QAction *item : items) {
            if (item->text().startsWith(QLatin1String("New Folder in")))
                newFolder = item;
        }
        QVERIFY(newFolder);
        newFolder->trigger();
        QTRY_VERIFY(QFileInfo(dir.filePath("Beta/Made Here")).isDir());
        QCOMPARE(alerts.prompts.size(), 1);
        QCOMPARE(alerts.prompts.first().destination, QStringLiteral("Beta"));
        // A failure is reported in the sidebar's words.
        alerts.names = {QStringLiteral("Made Here")};
        newFolder->trigger();
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Couldn't Create Folder")});
        QCOMPARE(alerts.alerts.first().style, AlertRequest::Style::warning);
        QVERIFY(!alerts.alerts.first().informativeText.isEmpty());

        // Turned off, the sidebar goes and the list stays.
        QTest::mouseClick(pane->pathBar()->folderTreeButton(), Qt::LeftButton);
        QTRY_VERIFY(!pane->folderTree());
        QVERIFY(pane->localContent()->isVisible());
        QCOMPARE(listedNames(*pane), QStringList{QStringLiteral("Inner")});
    }

    // A folder that can't be read has no list to take the keys. Return in
    // the tree on it, once the arrows opened it, leaves the keys in the tree,
    // which rings its row and walks on with the arrows. Keys the list held
    // go to the page in its place, which rings itself and leaves the folder
    // with the Go Up keys. Refused by the reader here, by permissions in the
    // unprivileged run.
    void anUnreadableFolderLeavesTheKeysWhereARingShowsThem_data()
    {
        QTest::addColumn<bool>("byPermissions");
        QTest::newRow("refused") << false;
        QTest::newRow("no permission") << true;
    }

    void anUnreadableFolderLeavesTheKeysWhereARingShowsThem()
    {
        QFETCH(bool, byPermissions);
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/tree-XXXXXX"));
        QVERIFY(QDir(dir.path()).mkpath("Alpha") && QDir(dir.path()).mkdir("Locked"));
        QVERIFY(write(dir.filePath("Alpha/a.txt")) && write(dir.filePath("Locked/inside.txt")));
        const QString locked = dir.filePath(QStringLiteral("Locked"));
        const QByteArray lockedBytes = QFile::encodeName(locked);
        const auto unlock = qScopeGuard([lockedBytes] { ::chmod(lockedBytes.constData(), 0700); });
        if (byPermissions) {
            QVERIFY(::chmod(lockedBytes.constData(), 0) == 0);
            if (DirectoryListing::read(locked, true).ok())
                QSKIP("permissions do not bind this user");
        }
        UserDefaults::standard().setValue(QStringLiteral("showFolderTree.left"), true);
        const auto treeOff = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showFolderTree.left")); });
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        LocalFileService &service = pane->localFileService();
        if (!byPermissions) {
            service.setDirectoryReader([locked](const QString &path, bool hidden) {
                return path == locked ? DirectoryListing::Result{{}, EACCES} : DirectoryListing::read(path, hidden);
            });
        }
        show(*pane);
        LocalFileListHost *host = pane->localContent();
        QTRY_VERIFY(pane->folderTree());
        FolderTreeView *tree = pane->folderTree();
        QTRY_VERIFY(tree->sidebarModel().folderIndex(dir.path()).isValid());
        const FolderTreeItemPtr top = tree->sidebarModel().folderItem(tree->sidebarModel().folderIndex(dir.path()));
        QVERIFY(top);
        QTRY_VERIFY_WITH_TIMEOUT(!top->isLoading(), 30000);
        tree->setFocus(Qt::TabFocusReason);

        // Into Alpha, then down onto Locked: the arrows open each and keep the keys.
        QTest::keyClick(tree, Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(tree->sidebarModel().folderIndex(locked).isValid(), 30000);
        QTest::keyClick(tree, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(service.currentPath(), dir.filePath(QStringLiteral("Alpha")), 30000);
        QTest::keyClick(tree, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(service.currentPath(), locked, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(host->shownState(), host->loadErrorView(), 30000);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));

        QTest::keyClick(tree, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
        QTest::keyClick(tree, Qt::Key_Up);
        QTRY_COMPARE_WITH_TIMEOUT(service.currentPath(), dir.filePath(QStringLiteral("Alpha")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(listedNames(*pane), QStringList{QStringLiteral("a.txt")}, 30000);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));

        // From the list, the keys go to the page, which shows that it has them.
        QTest::keyClick(tree, Qt::Key_Left);
        QTRY_COMPARE_WITH_TIMEOUT(service.currentPath(), dir.path(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(listedNames(*pane), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Locked")}),
                                  30000);
        QTest::keyClick(tree, Qt::Key_Return);
        FileTableView *table = host->list()->table();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(table));
        const QImage unmarked = host->loadErrorView()->grab().toImage();
        pane->state()->setLocalSelection({locked});
        QTRY_COMPARE(table->selectedItems().size(), 1);
        QTest::keyClick(table, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(host->shownState(), host->loadErrorView(), 30000);
        QTRY_COMPARE(QApplication::focusWidget(), host->loadErrorView());
        const QImage marked = host->loadErrorView()->grab().toImage();
        QCOMPARE(marked.size(), unmarked.size());
        int ringPixels = 0;
        const QColor ink = FocusRing::color();
        for (int y = 0; y < marked.height(); ++y) {
            for (int x = 0; x < marked.width(); ++x) {
                const QColor pixel = marked.pixelColor(x, y);
                ringPixels += pixel != unmarked.pixelColor(x, y) && std::abs(pixel.red() - ink.red()) <= 12
                    && std::abs(pixel.green() - ink.green()) <= 12 && std::abs(pixel.blue() - ink.blue()) <= 12;
            }
        }
        QVERIFY2(ringPixels > marked.width() + marked.height(), qPrintable(QString::number(ringPixels)));
        QTest::keyClick(host->loadErrorView(), Qt::Key_Backspace);
        QTRY_COMPARE_WITH_TIMEOUT(service.currentPath(), dir.path(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget *>(table), 30000);
        QTRY_COMPARE(pane->state()->localSelection(), QSet<QString>{locked});
    }

    void sidebarSelectionStandsOut_data() { addThemeRows(); }

    // Measured on what the pane draws, as the table's rows are: the pane's
    // folder in the sidebar against the folder row below it, and its name
    // against that fill.
    void sidebarSelectionStandsOut()
    {
        QFETCH(int, theme);
        const ScopedTheme shown(theme);
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/tree-XXXXXX"));
        QVERIFY(QDir(dir.path()).mkpath("Alpha") && QDir(dir.path()).mkdir("Beta"));
        UserDefaults::standard().setValue(QStringLiteral("showFolderTree.left"), true);
        const auto treeOff = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showFolderTree.left")); });
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.filePath("Alpha"));
        show(*pane);
        PaneEmphasis::set(pane.get(), true);
        QTRY_VERIFY(pane->folderTree());
        FolderTreeView *tree = pane->folderTree();
        QTRY_VERIFY(tree->sidebarModel().folderIndex(dir.filePath("Beta")).isValid());
        const QModelIndex alpha = tree->sidebarModel().folderIndex(dir.filePath("Alpha"));
        const QModelIndex beta = tree->sidebarModel().folderIndex(dir.filePath("Beta"));
        QTRY_VERIFY(tree->isRowSelected(alpha));
        QVERIFY(!tree->isRowSelected(beta));
        tree->scrollTo(beta);

        const auto rowImage = [tree](const QModelIndex &index) {
            const QImage all = tree->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const qreal ratio = all.devicePixelRatio();
            // Inside the row's rounded fill, clear of its corners.
            const QRect row = tree->visualRect(index).adjusted(4, 3, -12, -3);
            return all.copy(int(row.left() * ratio), int(row.top() * ratio), int(row.width() * ratio),
                            int(row.height() * ratio));
        };
        const QImage selected = rowImage(alpha);
        const QColor fill = dominantColor(selected);
        const QColor background = dominantColor(rowImage(beta));
        const double rowContrast = contrast(fill, background);
        QVERIFY2(rowContrast >= 3.0, qPrintable(QStringLiteral("selected row %1:1").arg(rowContrast, 0, 'f', 2)));
        // The name, right of the folder's icon.
        const int textLeft = int(24 * selected.devicePixelRatio());
        const double ink = strongestInk(selected, fill, textLeft, selected.width());
        QVERIFY2(ink >= 4.5, qPrintable(QStringLiteral("name %1:1").arg(ink, 0, 'f', 2)));
    }

    // Loading a workspace writes the pane's tree and details settings; the
    // live pane follows them, and its toggles then act from what is shown.
    void aWorkspaceLoadOpensAndClosesTheLivePanels()
    {
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/restore-XXXXXX"));
        QVERIFY(QDir(dir.path()).mkpath("Shown/Inner"));
        const auto panelsOff = qScopeGuard([] {
            UserDefaults::standard().remove(QStringLiteral("showFolderTree.left"));
            UserDefaults::standard().remove(QStringLiteral("showDetailsPanel.left"));
        });
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        struct Host final : WorkspaceController::Host
        {
            BrowserPaneState *left = nullptr;
            BrowserPaneState *pane(PanePosition slot) const override
            {
                return slot == PanePosition::left ? left : nullptr;
            }
            QObject *alertWindow() const override { return nullptr; }
        } host;
        host.left = pane->state();
        ModelContainer store(dir.filePath(QStringLiteral("default.store")));
        WorkspaceController workspaces(host, store.mainContext());
        const auto workspace = [&dir](bool panels) {
            auto record = std::make_unique<Workspace>(QStringLiteral("Panels"));
            record->setViewModeRaw(QStringLiteral("dualPane"));
            record->setLeftModeRaw(QStringLiteral("local"));
            record->setLeftPath(dir.filePath(QStringLiteral("Shown")));
            record->setLeftTree(panels);
            record->setLeftDetails(panels);
            return record;
        };
        const auto treeShowsShown = [&pane, &dir] {
            return pane->folderTree()
                && pane->folderTree()->sidebarModel().folderIndex(dir.filePath(QStringLiteral("Shown"))).isValid();
        };

        workspaces.loadWorkspace(*workspace(true));
        QTRY_VERIFY(treeShowsShown());
        QTRY_VERIFY(pane->folderTree() && pane->folderTree()->isVisible());
        QVERIFY(pane->localContent()->list()->showDetailsPanel());
        QTRY_VERIFY(pane->pathBar()->model().folderTreeVisible && pane->pathBar()->model().detailsPanelVisible);
        QCOMPARE(pane->localFileService().currentPath(), dir.filePath(QStringLiteral("Shown")));

        // The first click closes what the load opened.
        QTest::mouseClick(pane->pathBar()->folderTreeButton(), Qt::LeftButton);
        QTest::mouseClick(pane->pathBar()->detailsButton(), Qt::LeftButton);
        QTRY_VERIFY(!pane->folderTree());
        QVERIFY(!pane->localContent()->list()->showDetailsPanel());

        workspaces.loadWorkspace(*workspace(true));
        QTRY_VERIFY(treeShowsShown());
        workspaces.loadWorkspace(*workspace(false));
        QTRY_VERIFY(!pane->folderTree());
        QVERIFY(!pane->localContent()->list()->showDetailsPanel());
        QTRY_VERIFY(!pane->pathBar()->model().folderTreeVisible && !pane->pathBar()->model().detailsPanelVisible);
    }

    // Showing hidden files rebuilds the tree: dot-folders appear in it, and go again.
    // Back on the local side, the tree is built anew: a new tree, open down
    // to the pane's folder, and none at all once the setting is off.
    void switchingBackToLocalSetsTheTreeUpAnew()
    {
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/anew-XXXXXX"));
        QVERIFY(QDir(dir.path()).mkpath("Alpha/Inner") && QDir(dir.path()).mkpath("Beta/Deep"));
        UserDefaults::standard().setValue(QStringLiteral("showFolderTree.left"), true);
        const auto treeOff = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showFolderTree.left")); });
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.filePath("Alpha/Inner"));
        show(*pane);
        QTRY_VERIFY(pane->folderTree()
                    && pane->folderTree()->sidebarModel().folderIndex(dir.filePath("Alpha/Inner")).isValid());
        const std::shared_ptr<FolderTreeService> before = pane->state()->folderTreeService();
        QCoro::waitFor(before->reveal(dir.filePath("Beta/Deep")));
        QVERIFY(before->findItem(dir.filePath("Beta/Deep")));

        pane->switchToRemote();
        QTRY_VERIFY(pane->isRemote());
        pane->switchToLocal();
        QTRY_VERIFY(pane->folderTree());
        const std::shared_ptr<FolderTreeService> after = pane->state()->folderTreeService();
        QVERIFY(after && after != before);
        QTRY_VERIFY(after->findItem(dir.filePath("Alpha/Inner")));
        QVERIFY(!after->findItem(dir.filePath("Beta/Deep"))); // the other expansion is gone

        pane->switchToRemote();
        QTRY_VERIFY(pane->isRemote());
        UserDefaults::standard().setValue(QStringLiteral("showFolderTree.left"), false);
        QVERIFY(pane->state()->folderTreeService()); // turning it off keeps the objects
        pane->switchToLocal();
        QVERIFY(!pane->state()->folderTreeService());
        QTRY_VERIFY(!pane->folderTree());
    }

    void hiddenFilesRebuildTheTree()
    {
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/hidden-XXXXXX"));
        QVERIFY(QDir(dir.path()).mkpath(".dotted") && QDir(dir.path()).mkpath("Plain"));
        UserDefaults::standard().setValue(QStringLiteral("showFolderTree.left"), true);
        const auto treeOff = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showFolderTree.left")); });
        std::unique_ptr<FileBrowserPane> pane = makePane(dir.path());
        show(*pane);
        const auto treeShows = [&pane, &dir](const char *name) {
            return pane->folderTree()
                && pane->folderTree()->sidebarModel().folderIndex(dir.filePath(QLatin1String(name))).isValid();
        };
        QTRY_VERIFY(treeShows("Plain"));
        QVERIFY(!treeShows(".dotted"));
        // What the window does when "showHiddenFiles" changes.
        pane->localFileService().setShowHiddenFiles(true);
        QTRY_VERIFY(treeShows(".dotted") && treeShows("Plain"));
        pane->localFileService().setShowHiddenFiles(false);
        QTRY_VERIFY(treeShows("Plain") && !treeShows(".dotted"));
    }

    void twoPanesOneActive()
    {
        QTemporaryDir left;
        QTemporaryDir right;
        QVERIFY(write(left.filePath("l.txt")) && write(right.filePath("r.txt")));
        UserDefaults::standard().setValue(ContentView::lastPathKey(PanePosition::left), left.path());
        UserDefaults::standard().setValue(ContentView::lastPathKey(PanePosition::right), right.path());
        ContentView content;
        show(content);
        FileBrowserPane *leftPane = content.paneView(PanePosition::left);
        FileBrowserPane *rightPane = content.paneView(PanePosition::right);
        QTRY_COMPARE(listedNames(*rightPane), QStringList{QStringLiteral("r.txt")});
        QCOMPARE(content.activePaneView(), leftPane);
        QTRY_VERIFY(PaneEmphasis::isEmphasized(leftPane->localContent()->list()->table()));
        QVERIFY(!PaneEmphasis::isEmphasized(rightPane->localContent()->list()->table()));

        QTest::mouseClick(rightPane->localContent()->list()->table()->viewport(), Qt::LeftButton);
        QCOMPARE(content.activePaneView(), rightPane);
        QTRY_VERIFY(!leftPane->pathBar()->model().isActive);
        QVERIFY(!leftPane->statusBar()->isActive());
        QVERIFY(PaneEmphasis::isEmphasized(rightPane->localContent()->list()->table()));

        // Each pane keeps its own settings: the details toggle of the right one leaves the left alone.
        QTest::mouseClick(rightPane->pathBar()->detailsButton(), Qt::LeftButton);
        QVERIFY(rightPane->showsDetailsPanel());
        QVERIFY(rightPane->localContent()->list()->showDetailsPanel());
        QVERIFY(!leftPane->showsDetailsPanel());
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestBrowserPane)
#include "tst_browser_pane.moc"
