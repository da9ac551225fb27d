/*
 * Drives context menus and the new-folder prompt through real widgets and synthetic input, next to
 * direct checks of the naming rules behind the prompt. The prompt cases share one path: run()
 * hands back a task with the dialog already open, the case finds dialog and field by object name,
 * types, and then QCoro::waitFor runs the event loop until the task has its answer. The menu cases
 * install a provider on a widget, click it and look at the active popup. Windows are shown and
 * exposed before input is sent to them.
 */
#include "TestHome.h"

#include "views/widgets/ClosureMenuItem.h"
#include "views/widgets/NativeContextMenu.h"
#include "views/pane/NewFolderPrompt.h"

#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace {

// Null when no popup is open, and also when the active popup is something other than a menu.
QMenu *openMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// A right click through the window, as the windowing system delivers it, so
// Qt turns it into a context-menu request the way it does for a real mouse.
void rightClick(QWidget *widget, QPoint at)
{
    // The window handle exists only once the native window has been created, so the widget must
    // have been shown before this is called.
    QWindow *window = widget->window()->windowHandle();
    // The click goes to the window, so the position has to be in its coordinates; for a widget
    // that is itself the window the mapping changes nothing.
    const QPoint inWindow = widget->mapTo(widget->window(), at);
    QTest::mouseClick(window, Qt::RightButton, {}, inWindow);
}

void closeMenus()
{
    // Popups can be stacked, as with a submenu, so the active one is asked for again after each
    // close until none is left.
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
}

// Searches the window's children, so it finds a prompt only while the dialog belongs to that
// window, and gives null once it has been destroyed.
QDialog *promptOf(QWidget *window)
{
    return window->findChild<QDialog *>(QString::fromLatin1(NewFolderPrompt::dialogObjectName));
}

QLineEdit *fieldOf(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QString::fromLatin1(NewFolderPrompt::fieldObjectName));
}

}

class ContextMenusTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and data row, also after a failed one, so a menu
    // left open cannot catch the next case's input.
    void cleanup() { closeMenus(); }

    void uniqueFolderName_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free base") << "Folder" << QStringList{} << "Folder";
        QTest::newRow("next number") << "Folder" << QStringList{"Folder", "Folder 2"} << "Folder 3";
        // Numbering starts at 2 and takes the first free number, not one above the highest: with
        // "Folder" and "Folder 3" taken the answer is "Folder 2".
        QTest::newRow("gap is filled") << "Folder" << QStringList{"Folder", "Folder 3"} << "Folder 2";
        QTest::newRow("numbered variants alone") << "Folder" << QStringList{"Folder 2", "Folder 3"} << "Folder";
        QTest::newRow("case matters") << "Folder" << QStringList{"folder"} << "Folder";
        QTest::newRow("empty base free") << "" << QStringList{"a", "b"} << "";
        // The suffix is a space and the number, even after an empty base. With "" and " 2" taken,
        // the next name is " 3", leading space included.
        QTest::newRow("empty base taken") << "" << QStringList{"", " 2"} << " 3";
    }
    void uniqueFolderName()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QCOMPARE(NewFolderPrompt::uniqueFolderName(base, QSet<QString>(existing.begin(), existing.end())), expected);
    }

    void nameProblem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        QTest::newRow("plain") << "Projects" << false;
        // Two dots are refused as the whole name, not as part of a longer one.
        QTest::newRow("dots inside") << "a..b" << false;
        QTest::newRow("leading dot") << ".config" << false;
        QTest::newRow("colon is fine here") << "a:b" << false;
        QTest::newRow("dot") << "." << true;
        QTest::newRow("dot dot") << ".." << true;
        QTest::newRow("slash") << "a/b" << true;
        QTest::newRow("climbing") << "../outside" << true;
        QTest::newRow("root") << "/" << true;
        // A C string would end at the nul and read as just "a", so the name must be refused
        // instead of being cut short.
        QTest::newRow("nul") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << true;
    }
    void nameProblem()
    {
        QFETCH(QString, name);
        QFETCH(bool, refused);
        // Only whether there is a complaint is compared; an empty string means the name is
        // accepted, and the wording is left open.
        QCOMPARE(!NewFolderPrompt::nameProblem(name).isEmpty(), refused);
    }

    // Null entries count as absent, so a section holding only nulls is as empty as {}. The five
    // sections below shrink to {a} and {b, c}, which gives a, separator, b, c: four items, with no
    // separator at either end.
    void sectionsGetSeparatorsOnlyBetweenNonEmptyOnes()
    {
        auto *a = new QAction(QStringLiteral("a"));
        auto *b = new QAction(QStringLiteral("b"));
        auto *c = new QAction(QStringLiteral("c"));
        const QList<QAction *> items =
            NativeContextMenu::fromSections({{}, {a, nullptr}, {nullptr}, {b, c}, {}});
        QCOMPARE(items.size(), 4);
        QCOMPARE(items[0], a);
        QVERIFY(items[1]->isSeparator());
        QCOMPARE(items[2], b);
        QCOMPARE(items[3], c);
        QVERIFY(NativeContextMenu::fromSections({{nullptr}, {}}).isEmpty());
        // These actions have no menu to own them, so the case deletes them itself, the separator
        // that fromSections added included.
        for (QAction *item : items)
            delete item;
    }

    void menuItemRunsItsClosureAndCarriesItsImage()
    {
        int runs = 0;
        ClosureMenuItem plain(QStringLiteral("Remove from Favorites"), [&runs] { ++runs; });
        QVERIFY(plain.icon().isNull());
        plain.trigger();
        plain.trigger();
        QCOMPARE(runs, 2);

        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::red);
        ClosureMenuItem withImage(QStringLiteral("Eject"), QIcon(pixmap), [] {});
        QVERIFY(!withImage.icon().isNull());
        QCOMPARE(withImage.text(), QStringLiteral("Eject"));
    }

    void rightClickOpensTheCurrentItemsAndLeftClickPassesThrough()
    {
        QWidget row;
        row.resize(300, 40);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));

        int providerCalls = 0;
        bool ejectable = false;
        int ejects = 0;
        // The provider captures the locals by reference, so setting ejectable later changes what
        // the next click offers without a second install.
        NativeContextMenu::install(&row, [&](const QPoint &) {
            ++providerCalls;
            QList<QAction *> items{new ClosureMenuItem(QStringLiteral("Open"), [] {})};
            if (ejectable)
                items.append(new ClosureMenuItem(QStringLiteral("Eject"), [&ejects] { ++ejects; }));
            return items;
        });

        // A left click must neither ask the provider nor open a menu.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(providerCalls, 0);
        QVERIFY(!openMenu());

        rightClick(&row, QPoint(20, 20));
        QTRY_VERIFY(openMenu());
        QCOMPARE(providerCalls, 1);
        QCOMPARE(openMenu()->actions().size(), 1);
        closeMenus();

        ejectable = true;
        rightClick(&row, QPoint(20, 20));
        QTRY_VERIFY(openMenu());
        QCOMPARE(providerCalls, 2);
        const QList<QAction *> actions = openMenu()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[1]->text(), QStringLiteral("Eject"));
        // The guarded pointer turns null when the action is destroyed, which lets the last check
        // watch for the deletion without touching freed memory.
        QPointer<QAction> eject = actions[1];
        // Triggering the action directly runs its closure but is no click in the menu, so the
        // popup still has to be closed by hand below.
        eject->trigger();
        QCOMPARE(ejects, 1);
        closeMenus();
        // The menu and its items are built for one click and dropped after it.
        QTRY_VERIFY(!eject);
    }

    void emptyProviderOpensNothing()
    {
        QWidget row;
        row.resize(200, 30);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        int calls = 0;
        NativeContextMenu::install(&row, [&calls](const QPoint &) {
            ++calls;
            return QList<QAction *>{};
        });
        rightClick(&row, QPoint(10, 10));
        QTRY_COMPARE(calls, 1);
        // The wait for the provider call proves that the click arrived. The short pause then gives
        // a menu that opens late the time to appear, since checking for its absence at once could
        // pass too early.
        QTest::qWait(20);
        QVERIFY(!openMenu());
    }

    void promptOnAWindowIsASheetAndReturnsTheTrimmedName()
    {
        QWidget window;
        window.resize(500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The dialog is looked up on the very next line, with no event loop in between, so run()
        // must open it before it first suspends.
        auto task = NewFolderPrompt::run(&window, QStringLiteral("Documents"), {QStringLiteral("Projects")});
        QDialog *dialog = promptOf(&window);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->isVisible());
        QLineEdit *field = fieldOf(dialog);
        QCOMPARE(field->text(), QString());
        QCOMPARE(field->placeholderText(), QStringLiteral("Folder name"));
        QVERIFY(dialog->findChild<QLabel *>() != nullptr);
        bool sawDestination = false;
        // The dialog may hold several labels, so each is compared and one match is enough.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            sawDestination |= label->text() == QStringLiteral("Create a new folder in \u201CDocuments\u201D.");
        QVERIFY(sawDestination);

        QTest::keyClicks(field, QStringLiteral("  Reports  "));
        QTest::keyClick(field, Qt::Key_Return);
        // The surrounding spaces typed above must be gone from the answer: "  Reports  " comes
        // back as "Reports".
        const std::optional<QString> name = QCoro::waitFor(task);
        QCOMPARE(name, std::optional<QString>(QStringLiteral("Reports")));
        // The dialog may outlive the answer by a few events, so its removal is polled for.
        QTRY_VERIFY(!promptOf(&window));
    }

    void promptAnswersNothingForCancelEscapeAndBlank_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("how");  // 0 Escape, 1 Cancel button, 2 Return
        QTest::newRow("escape") << "Name" << 0;
        QTest::newRow("cancel") << "Name" << 1;
        // Blank text trims to nothing and ends the prompt like a cancel, unlike a bad name such as
        // "..", which keeps it open with a complaint.
        QTest::newRow("blank") << "   " << 2;
        QTest::newRow("empty") << "" << 2;
    }
    void promptAnswersNothingForCancelEscapeAndBlank()
    {
        QFETCH(QString, typed);
        QFETCH(int, how);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto task = NewFolderPrompt::run(&window, QStringLiteral("/"), {});
        QDialog *dialog = promptOf(&window);
        QVERIFY(dialog);
        QTest::keyClicks(fieldOf(dialog), typed);
        if (how == 0) {
            QTest::keyClick(fieldOf(dialog), Qt::Key_Escape);
        } else if (how == 1) {
            // The button is found by its visible text, so a changed label would leave the prompt
            // unanswered here.
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("Cancel"))
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        } else {
            QTest::keyClick(fieldOf(dialog), Qt::Key_Return);
        }
        QCOMPARE(QCoro::waitFor(task), std::nullopt);
    }

    void promptRefusesNamesThatLeaveTheFolderInPlace()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto task = NewFolderPrompt::run(&window, QStringLiteral("Documents"), {});
        QDialog *dialog = promptOf(&window);
        QLineEdit *field = fieldOf(dialog);
        auto *problem = dialog->findChild<QLabel *>(QString::fromLatin1(NewFolderPrompt::problemObjectName));

        // The last name shows that trimming comes before the check: " . " becomes ".", which is
        // refused, although the typed text is not a lone dot.
        for (const QString &bad : {QStringLiteral(".."), QStringLiteral("../escape"), QStringLiteral(" . ")}) {
            field->clear();
            QTest::keyClicks(field, bad);
            QTest::keyClick(field, Qt::Key_Return);
            QVERIFY2(dialog->isVisible(), qPrintable(bad));
            QVERIFY(problem->isVisible());
            // A refused name must not finish the task, or the caller would get an answer while the
            // dialog is still open.
            QVERIFY(!task.isReady());
        }
        // Typing again clears the complaint; a good name goes through.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("Safe"));
        QVERIFY(!problem->isVisible());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QStringLiteral("Safe")));
    }

    void promptWithoutAWindowIsApplicationModal()
    {
        bool wasAppModal = false;
        // Queued before run(), this fires as soon as an event loop turns and answers the dialog
        // from there. With no window to search, the dialog is reached as the active modal widget.
        QTimer::singleShot(0, [&wasAppModal] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // A failed check in here leaves only the lambda, so the modality is carried out
            // through wasAppModal and checked after the task is done.
            QVERIFY(dialog);
            wasAppModal = dialog->isModal() && dialog->windowModality() == Qt::ApplicationModal;
            QLineEdit *field = fieldOf(dialog);
            // The existing names hold an empty string, so the empty base is taken and the field
            // offers " 2", as uniqueFolderName would. It is cleared before typing, or the name
            // would run on from it.
            QCOMPARE(field->text(), QStringLiteral(" 2"));
            field->clear();
            QTest::keyClicks(field, QStringLiteral("Inbox"));
            QTest::keyClick(field, Qt::Key_Return);
        });
        auto task = NewFolderPrompt::run(nullptr, QStringLiteral("Home"), {QString()});
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QStringLiteral("Inbox")));
        QVERIFY(wasAppModal);
    }

    void closingTheWindowUnderASheetAnswersNothing()
    {
        // Created on the heap so that it can be destroyed while the prompt is still waiting.
        auto *window = new QWidget;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto task = NewFolderPrompt::run(window, QStringLiteral("Documents"), {});
        QVERIFY(promptOf(window));
        // The dialog is a child of the window and is destroyed with it. The task must still end,
        // with no name, instead of waiting for input that can no longer come.
        delete window;
        QCOMPARE(QCoro::waitFor(task), std::nullopt);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(ContextMenusTest)
#include "tst_context_menus.moc"
