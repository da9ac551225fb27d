/*
 * Drives the workspace sheets, summary card, popover and toolbar control as real widgets and
 * checks what the user would see and which actions come out. The helpers at the top supply the
 * surroundings: a throwaway database, a recorder for the popover's callbacks, a host with a single
 * pane and a ready two-pane snapshot. Tests build these first, show a widget, wait until its
 * window is exposed, then send keys or clicks and compare widget state, recorded calls or stored
 * records. The exposure wait comes before checks that depend on layout, focus or real mouse input.
 */
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Workspace.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/transfers/ToastCenter.h"
#include "services/workspaces/WorkspaceController.h"
#include "services/workspaces/WorkspaceNames.h"
#include "views/widgets/ToolbarButton.h"
#include "views/workspaces/EditWorkspaceSheet.h"
#include "views/workspaces/SaveWorkspaceSheet.h"
#include "views/workspaces/WorkspaceDialogs.h"
#include "views/workspaces/WorkspaceMenuRow.h"
#include "views/workspaces/WorkspaceSummaryCard.h"
#include "views/workspaces/WorkspaceToolbarControls.h"
#include "views/workspaces/WorkspacesPopover.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>

namespace {

// Incremented before use, so the first store opens store-1.sqlite and later ones in the same run
// get their own file names.
int storeCount = 0;

// A store with workspaces created one minute apart, oldest first.
struct Store
{
    // Must stay above the container: its path is needed to build the container, and reverse
    // destruction order keeps the folder in place until the container is gone.
    QTemporaryDir dir{TestHome::path() + QStringLiteral("/views-XXXXXX")};
    ModelContainer container{dir.path() + QStringLiteral("/store-%1.sqlite").arg(++storeCount)};

    ModelContext &context() { return container.mainContext(); }

    // The result follows the order of the names, so index 0 is the oldest. Ownership moves into
    // the context on insert; callers hold plain pointers to the stored records.
    QList<Workspace *> add(const QStringList &names)
    {
        QList<Workspace *> added;
        // Starting a day back puts the records in the past. Three names get start, start + 60 s
        // and start + 120 s, which makes sorting by creation time predictable without any waiting.
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
        for (qsizetype i = 0; i < names.size(); ++i) {
            auto record = std::make_unique<Workspace>(names[i]);
            record->setCreatedAt(start.addSecs(60 * i));
            added.append(context().insert(std::move(record)));
        }
        context().save();
        return added;
    }
};

// What the window does with the popover's callbacks, and whether the popover
// was already closed when each one ran.
struct CallLog
{
    QStringList calls;
    // Turns null by itself when the popover is destroyed, so it can be tested after a close, and
    // tests wait on it to see that the popover is really gone.
    QPointer<WorkspacesPopover> popover;

    // Adds " (open)" if the tracked popover is still visible. A test that expects plain "save"
    // therefore also proves that the popover was hidden first. Without a tracked popover the
    // suffix cannot appear.
    void note(const QString &what)
    {
        calls.append(what + (popover && popover->isVisible() ? QStringLiteral(" (open)") : QString()));
    }

    // The five entries are matched by position: save, load, update, edit, delete. They capture
    // this, so the log has to outlive every popover that uses them and must not be moved.
    WorkspacesPopover::Callbacks callbacks()
    {
        return {[this] { note(QStringLiteral("save")); },
                [this](Workspace *w) { note(QStringLiteral("load ") + w->name()); },
                [this](Workspace *w) { note(QStringLiteral("update ") + w->name()); },
                [this](Workspace *w) { note(QStringLiteral("edit ") + w->name()); },
                [this](Workspace *w) { note(QStringLiteral("delete ") + w->name()); }};
    }
};

struct OnePaneWindow final : WorkspaceController::Host
{
    // Declared before the pane because the pane's file service is built from its path.
    QTemporaryDir folder{TestHome::path() + QStringLiteral("/pane-XXXXXX")};
    BrowserPaneState left{PanePosition::left, new LocalFileService(folder.path()), BrowseMode::local};
    // The override is const but has to hand out a mutable pane, hence the cast. The right slot
    // gives null, which is how this host says that pane has not been made.
    BrowserPaneState *pane(PanePosition slot) const override
    {
        return slot == PanePosition::left ? const_cast<BrowserPaneState *>(&left) : nullptr;
    }
    QObject *alertWindow() const override { return nullptr; }
};

// Sets no view mode, and the card test expects this to read as "Dual pane". The long last folder
// lets that test check that the tile text is reported in full.
WorkspaceSnapshot dualSnapshot()
{
    Workspace record(QStringLiteral("Shown"));
    record.setLeftPath(QStringLiteral("/home/ann/Projects/a-rather-long-folder-name-that-does-not-fit"));
    record.setRightPath(QStringLiteral("/srv/data"));
    return WorkspaceSnapshot::fromWorkspace(record);
}

// Drains pending events after the key, so that work queued by the key handler has run before the
// caller checks the widget.
void press(QWidget *widget, Qt::Key key)
{
    QTest::keyClick(widget, key);
    QCoreApplication::processEvents();
}

}

// QTest runs the private slots as tests, and a slot ending in _data feeds rows to the one it is
// named after. The ten rows below make sheetsFollowTheNameRules run ten times.
class WorkspaceViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What the typed name does to each sheet: warning, button title, button state.
    void sheetsFollowTheNameRules_data()
    {
        // Column names and types must match the QFETCH lines of the test, or the fetch fails at
        // run time.
        QTest::addColumn<bool>("editSheet");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("confirmTitle");
        QTest::addColumn<bool>("enabled");
        // Saved: "Work", " Home " (stored with blanks); the edited workspace is "Photos".
        QTest::newRow("save: empty") << false << "" << false << "Save" << false;
        QTest::newRow("save: blanks and line breaks") << false << " \n\t " << false << "Save" << false;
        QTest::newRow("save: new name") << false << "Travel" << false << "Save" << true;
        // Trimmed, the input is "wORK", which equals "Work" when case is ignored, so the save
        // sheet offers to replace it.
        QTest::newRow("save: other case, blanks around") << false << "  wORK \n" << true << "Replace" << true;
        // Only the typed side is trimmed: "Home" does not equal the stored " Home ", so this
        // counts as a new name.
        QTest::newRow("save: names compare untrimmed") << false << "Home" << false << "Save" << true;
        QTest::newRow("save: inner blanks matter") << false << "Wo rk" << false << "Save" << true;
        QTest::newRow("edit: unchanged") << true << "Photos" << false << "Save" << true;
        // The list given to the sheet leaves out "Photos", so a workspace cannot collide with
        // itself.
        QTest::newRow("edit: own name in another case") << true << "PHOTOS" << false << "Save" << true;
        // The same clash that means "Replace" in the save sheet blocks the edit sheet, since a
        // rename must not overwrite another workspace.
        QTest::newRow("edit: another workspace's name") << true << "work" << true << "Save" << false;
        QTest::newRow("edit: empty") << true << "   " << false << "Save" << false;
    }
    void sheetsFollowTheNameRules()
    {
        QFETCH(bool, editSheet);
        QFETCH(QString, typed);
        QFETCH(bool, warning);
        QFETCH(QString, confirmTitle);
        QFETCH(bool, enabled);
        const QStringList saved{QStringLiteral("Work"), QStringLiteral(" Home ")};
        QStringList received;
        const auto onSave = [&received](const QString &name) { received.append(name); };
        // Declared before the sheet that receives its address, so it is destroyed after it.
        Workspace edited(QStringLiteral("Photos"));
        std::unique_ptr<WorkspaceNameSheet> sheet;
        if (editSheet)
            sheet = std::make_unique<EditWorkspaceSheet>(&edited, saved, onSave);
        else
            sheet = std::make_unique<SaveWorkspaceSheet>(dualSnapshot(), saved, onSave);
        // Has to be shown before the checks: isVisible() on the warning row is false as long as
        // its window is hidden.
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        sheet->nameField()->setText(typed);

        QCOMPARE(sheet->warningRow()->isVisible(), warning);
        QCOMPARE(sheet->confirmButton()->text(), confirmTitle);
        QCOMPARE(sheet->confirmButton()->isEnabled(), enabled);
        // The name helpers must agree with the widget, so both are held to the same expected
        // value.
        QCOMPARE(editSheet ? WorkspaceNames::isDuplicateName(typed, saved) : WorkspaceNames::isReplacing(typed, saved),
                 warning);

        // Return runs the same checks as the button, and never cancels.
        press(sheet->nameField(), Qt::Key_Return);
        QCOMPARE(sheet->isVisible(), !enabled);
        // Rejected is also the initial result of a QDialog. For a disabled row it is the sheet
        // still being visible, checked above, that shows nothing was cancelled.
        QCOMPARE(sheet->result(), enabled ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // An accepted sheet calls back exactly once, with the trimmed name: "  wORK \n" arrives as
        // "wORK". A blocked one does not call back.
        QCOMPARE(received, enabled ? QStringList{WorkspaceNames::trimmed(typed)} : QStringList{});
    }

    void sheetsOpenReadyToTypeAndEscapeCancels()
    {
        // Shared by both sheets: still 0 after Escape in the first, then 1 after Return in the
        // second.
        int saves = 0;
        SaveWorkspaceSheet save(dualSnapshot(), {}, [&saves](const QString &) { ++saves; });
        save.show();
        QVERIFY(QTest::qWaitForWindowExposed(&save));
        // Retries because the window system may activate the window, and so grant focus, a little
        // after exposure.
        QTRY_VERIFY(save.nameField()->hasFocus());
        QCOMPARE(save.nameField()->text(), QString());
        QCOMPARE(save.nameField()->placeholderText(), QStringLiteral("My workspace"));
        QCOMPARE(save.width(), WorkspaceNameSheet::sheetWidth);
        QCOMPARE(save.warningText(), QStringLiteral("A workspace with this name will be replaced."));
        // Gives the sheet a name it could save, so the zero count below shows that Escape discards
        // it.
        QTest::keyClicks(save.nameField(), QStringLiteral("Typed"));
        press(save.nameField(), Qt::Key_Escape);
        QVERIFY(!save.isVisible());
        QCOMPARE(saves, 0);

        Workspace record(QStringLiteral("Photos"));
        EditWorkspaceSheet edit(&record, {QStringLiteral("Work")}, [&saves](const QString &) { ++saves; });
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QCOMPARE(edit.nameField()->text(), QStringLiteral("Photos"));
        QCOMPARE(edit.warningText(), QStringLiteral("Another workspace already uses this name."));
        // Return with focus on Cancel still saves: Return is the confirm key everywhere.
        edit.cancelButton()->setFocus();
        press(edit.cancelButton(), Qt::Key_Return);
        QCOMPARE(edit.result(), int(QDialog::Accepted));
        QCOMPARE(saves, 1);
    }

    // The window's entry points: the save sheet saves through the
    // controller, the edit sheet renames, the alert deletes.
    void entryPointsRunTheControllersOperations()
    {
        Store store;
        OnePaneWindow window;
        UserDefaults defaults(QStringLiteral("views-entry-points"));
        ToastCenter toasts;
        // Built from the four objects above and declared after them, so it is destroyed before any
        // of them.
        WorkspaceController controller(window, store.context(), defaults, toasts);
        const QList<Workspace *> saved = store.add({QStringLiteral("Work"), QStringLiteral("Old")});

        // The sheet deletes itself after closing. The QPointer lets the test wait for that without
        // touching a dangling pointer.
        QPointer<SaveWorkspaceSheet> save = presentSaveWorkspaceSheet(nullptr, controller);
        QVERIFY(QTest::qWaitForWindowExposed(save.data()));
        // The live layout: one left pane of a dual window; the right one is not made.
        QCOMPARE(save->preview()->headerText(), QStringLiteral("Dual pane"));
        QCOMPARE(save->preview()->tileTexts().size(), 1);
        QTest::keyClicks(save->nameField(), QStringLiteral(" work "));
        QCOMPARE(save->confirmButton()->text(), QStringLiteral("Replace"));
        press(save->nameField(), Qt::Key_Return);
        QTRY_VERIFY(save.isNull()); // closed and gone
        // Still two records: " work " matched "Work", which was updated in place. The saved[0]
        // pointer stays valid and now carries the left pane's folder.
        QCOMPARE(store.context().fetch<Workspace>().size(), 2);
        QCOMPARE(saved[0]->leftPath(), window.folder.path());

        QPointer<EditWorkspaceSheet> edit = presentEditWorkspaceSheet(nullptr, controller, saved[1]);
        QVERIFY(QTest::qWaitForWindowExposed(edit.data()));
        edit->nameField()->setText(QStringLiteral("WORK"));
        QVERIFY(!edit->confirmButton()->isEnabled());
        // The trailing blank is dropped on the way to the record, which ends up as "New".
        edit->nameField()->setText(QStringLiteral("New "));
        edit->confirmButton()->click();
        QTRY_VERIFY(edit.isNull());
        QCOMPARE(saved[1]->name(), QStringLiteral("New"));

        ScriptedAlertPresenter alerts;
        // Button indexes for two successive alerts: 1 is Cancel, so the first call returns false
        // and both records remain; 0 is Delete, so the second returns true and only saved[0] is
        // left.
        alerts.answers = {1, 0};
        QVERIFY(!QCoro::waitFor(confirmDeleteWorkspace(nullptr, controller, saved[1])));
        QCOMPARE(store.context().fetch<Workspace>().size(), 2);
        QVERIFY(QCoro::waitFor(confirmDeleteWorkspace(nullptr, controller, saved[1])));
        QCOMPARE(store.context().fetch<Workspace>(), QList<Workspace *>{saved[0]});
        const AlertRequest &asked = alerts.alerts.first();
        QCOMPARE(asked.messageText, QStringLiteral("Delete Workspace?"));
        QCOMPARE(asked.informativeText,
                 QStringLiteral("Are you sure you want to delete the workspace \u201CNew\u201D? This can't be undone."));
        QCOMPARE(asked.buttons, (QStringList{QStringLiteral("Delete"), QStringLiteral("Cancel")}));
        QCOMPARE(asked.destructiveButton, 0);
        // Runs the event loop briefly while the locals above still exist, so anything still queued
        // is handled before they go.
        QTest::qWait(20);
    }

    void summaryCardDrawsOneTilePerPane()
    {
        WorkspaceSummaryCard card(dualSnapshot());
        // Wide enough for the strip to reach its maximum width, which the check below relies on.
        card.resize(440, 200);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.headerText(), QStringLiteral("Dual pane"));
        // A tile shows the last path component: "/srv/data" becomes "data".
        QCOMPARE(card.tileTexts(),
                 (QStringList{QStringLiteral("a-rather-long-folder-name-that-does-not-fit"), QStringLiteral("data")}));
        QCOMPARE(card.strip()->height(), WorkspaceSummaryCard::stripHeight);
        QCOMPARE(card.strip()->width(), WorkspaceSummaryCard::stripMaxWidth);
        const QList<QWidget *> tiles = card.strip()->findChildren<QWidget *>(QStringLiteral("workspacePaneTile"));
        QCOMPARE(tiles.size(), 2);
        // The tiles share the strip evenly, however long one folder name is.
        QCOMPARE(tiles[0]->width(), tiles[1]->width());

        // No paths means no tiles, yet the strip must keep its height. Reusing the same card also
        // checks that setSnapshot clears the old tiles.
        WorkspaceSnapshot empty;
        empty.viewMode = ViewMode::singlePane;
        card.setSnapshot(empty);
        QCOMPARE(card.headerText(), QStringLiteral("Single pane"));
        QVERIFY(card.tileTexts().isEmpty());
        QCOMPARE(card.strip()->height(), WorkspaceSummaryCard::stripHeight);
    }

    void popoverWithoutWorkspacesOffersOnlySaving()
    {
        Store store;
        CallLog log;
        WorkspacesPopover popover(&store.context(), log.callbacks());
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QCOMPARE(popover.saveButton()->text(), QStringLiteral("Save Current Setup\u2026"));
        QVERIFY(popover.emptyLabel()->isVisible());
        QCOMPARE(popover.emptyLabel()->text(), QStringLiteral("No saved workspaces yet."));
        QVERIFY(!popover.scrollArea()->isVisible());
        QVERIFY(popover.rows().isEmpty());
        QCOMPARE(popover.width(), WorkspacesPopover::popoverWidth);
    }

    // Newest first, a divider between rows, every action after the popover closed.
    void popoverListsNewestFirstAndClosesBeforeEachAction()
    {
        Store store;
        const QList<Workspace *> saved = store.add({QStringLiteral("Oldest"), QStringLiteral("Middle"),
                                                    QStringLiteral("Newest")});
        saved[0]->setViewModeRaw(QStringLiteral("singlePane"));
        saved[1]->setViewModeRaw(QString());
        store.context().save();
        CallLog log;

        const auto openPopover = [&]() {
            // Allocated on the heap because the popover deletes itself once closed; a local object
            // would be destroyed twice.
            auto *popover = new WorkspacesPopover(&store.context(), log.callbacks());
            log.popover = popover;
            popover->show();
            return popover;
        };
        WorkspacesPopover *popover = openPopover();
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        QList<WorkspaceMenuRow *> rows = popover->rows();
        QStringList names;
        for (const WorkspaceMenuRow *row : rows)
            names.append(row->workspace()->name());
        QCOMPARE(names, (QStringList{QStringLiteral("Newest"), QStringLiteral("Middle"), QStringLiteral("Oldest")}));
        // Dividers sit only between rows, so three rows have two.
        QCOMPARE(popover->dividerCount(), 2);
        // Rows run opposite to the saved list: rows[2] is saved[0], the one set to "singlePane",
        // and so the one with the undivided symbol.
        QCOMPARE(rows[1]->layoutSymbol(), QStringLiteral("rectangle.split.2x1"));
        QCOMPARE(rows[2]->layoutSymbol(), QStringLiteral("rectangle"));
        QCOMPARE(rows[0]->loadArea()->toolTip(), QStringLiteral("Load \u201CNewest\u201D"));
        QCOMPARE(rows[0]->updateButton()->toolTip(), QStringLiteral("Save current setup to \u201CNewest\u201D"));
        QCOMPARE(rows[0]->editButton()->toolTip(), QStringLiteral("Rename \u201CNewest\u201D or view its setup"));
        QCOMPARE(rows[0]->deleteButton()->toolTip(), QStringLiteral("Delete this workspace"));

        // A click in the empty part of the load area, next to the buttons, loads.
        const QWidget *area = rows[1]->loadArea();
        // The point is relative to the load area: three pixels in from its right edge, at half
        // height.
        QTest::mouseClick(rows[1]->loadArea(), Qt::LeftButton, {}, QPoint(area->width() - 3, area->height() / 2));
        QTRY_VERIFY(log.popover.isNull());

        popover = openPopover();
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        // click() acts at once and needs no exposed window, so the later popovers are not waited
        // for. They count as visible from show() on, which keeps the log's open check meaningful.
        popover->rows()[0]->updateButton()->click();
        popover = openPopover();
        popover->rows()[2]->editButton()->click();
        popover = openPopover();
        popover->rows()[0]->deleteButton()->click();
        popover = openPopover();
        popover->saveButton()->click();
        QCOMPARE(log.calls, (QStringList{QStringLiteral("load Middle"), QStringLiteral("update Newest"),
                                         QStringLiteral("edit Oldest"), QStringLiteral("delete Newest"),
                                         QStringLiteral("save")}));
        QTRY_VERIFY(log.popover.isNull());
    }

    void popoverFollowsTheStoreAndScrollsPastItsLimit()
    {
        Store store;
        QStringList names;
        for (int i = 0; i < 12; ++i)
            names.append(QStringLiteral("Workspace %1").arg(i));
        const QList<Workspace *> saved = store.add(names);
        CallLog log;
        WorkspacesPopover popover(&store.context(), log.callbacks());
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QCOMPARE(popover.rows().size(), 12);
        // Twelve rows are taller than the limit, so the area stops growing there, and a scroll bar
        // maximum above zero confirms there is more to reach.
        QCOMPARE(popover.scrollArea()->height(), WorkspacesPopover::maxListHeight);
        QVERIFY(popover.scrollArea()->verticalScrollBar()->maximum() > 0);

        // Renaming keeps the place; deleting removes the row.
        saved[11]->setName(QStringLiteral("Renamed"));
        // saved[11] and saved[10] are the two top rows. With the second removed, "Workspace 9"
        // moves up to row 1, while the renamed record stays first because the order follows
        // creation time.
        store.context().remove(saved[10]);
        store.context().save();
        // The popover is not told of the change directly; it has to pick it up from the store,
        // possibly on a later pass of the event loop.
        QTRY_COMPARE(popover.rows().size(), 11);
        QCOMPARE(popover.rows().first()->workspace()->name(), QStringLiteral("Renamed"));
        QCOMPARE(popover.rows()[1]->workspace()->name(), QStringLiteral("Workspace 9"));
    }

    void toolbarControlOpensAndClosesThePopover()
    {
        Store store;
        store.add({QStringLiteral("Only")});
        CallLog log;
        // Declared after the store and the log, so the control it owns as a child is destroyed
        // before the things it uses.
        QWidget toolbar;
        toolbar.resize(300, 60);
        auto *control = new WorkspaceToolbarControls(&store.context(), log.callbacks(), &toolbar);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        QCOMPARE(control->toolTip(), QStringLiteral("Save or load workspaces"));
        QVERIFY(!control->isPresented());

        control->click();
        QVERIFY(control->isPresented());
        QCOMPARE(control->popover()->rows().size(), 1);
        // An action inside the popover closes it, and the control must notice without being
        // clicked itself.
        control->popover()->rows().first()->updateButton()->click();
        QVERIFY(!control->isPresented());
        QCOMPARE(log.calls, QStringList{QStringLiteral("update Only")});

        control->click();
        QVERIFY(control->isPresented());
        // A second click on the control closes the popover rather than opening another.
        control->click();
        QVERIFY(!control->isPresented());
        control->click();
        // Escape goes to the popover, not the control, so this checks that the control's state
        // follows a close it did not start. The popover is fetched anew after each opening.
        QTest::keyClick(control->popover(), Qt::Key_Escape);
        QVERIFY(!control->isPresented());
    }
};

// The .moc include that follows is needed because a Q_OBJECT class defined in a .cpp file gets its
// meta-object code that way.
CORVANTHEL_TEST_MAIN_WIDGETS(WorkspaceViewsTest)
#include "tst_workspace_views.moc"
