/*
 * Drives the alert boxes and the new folder question as real widgets. A case starts the
 * presenter's task without awaiting it, finds the visible box or dialog, checks its look, and
 * answers it with simulated clicks or keys before it waits for the task. That order matters,
 * because the wait runs until the question is answered. An alert's result is the index of the
 * button in the request's list, or -1 when the window goes away under it.
 */
#include "TestHome.h"

#include "services/pane/PaneCommands.h"
#include "views/pane/MessageBoxAlertPresenter.h"
#include "views/pane/NewFolderPrompt.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

// The order of the buttons sets the results expected below: Delete is index 0 and Cancel index 1,
// so a click on Delete must give 0 and Escape must give 1.
AlertRequest deleteRequest()
{
    return AlertRequest{AlertRequest::Style::warning, QStringLiteral("Delete File?"),
                        QStringLiteral("Are you sure you want to delete \"a.txt\"?\n\nThis file will be moved to the Trash."),
                        {QStringLiteral("Delete"), QStringLiteral("Cancel")}, 0};
}

// Searches the top-level widgets because a message box is a window of its own even when it has a
// parent. The first visible box wins, so a case has to close its box before it ends. Null means
// none is up, which callers check before they use it.
QMessageBox *shownBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Compares the whole text, so a button whose text carried a mnemonic ampersand would not match its
// plain title. Null when no button has the title.
QPushButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == title)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

}

class TestMessageBoxAlerts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sheetOnTheWindowAnswersWithTheButtonsIndex()
    {
        QWidget window;
        window.resize(600, 400);
        window.show();
        MessageBoxAlertPresenter presenter;
        // Any widget of the window stands for it.
        auto *inner = new QWidget(&window);
        // The task is kept and not awaited: the box is already up when the call returns, and the
        // checks and the click below run while the question is open.
        auto task = presenter.showAlert(deleteRequest(), inner);

        QMessageBox *box = shownBox();
        QVERIFY(box);
        QCOMPARE(box->parentWidget(), &window);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), QStringLiteral("Delete File?"));
        QCOMPARE(box->informativeText(), deleteRequest().informativeText);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QPushButton *deleteButton = buttonTitled(box, QStringLiteral("Delete"));
        QVERIFY(deleteButton);
        QCOMPARE(box->defaultButton(), deleteButton);
        QCOMPARE(box->buttonRole(deleteButton), QMessageBox::DestructiveRole);

        // A picture is written only when the variable names a folder. Unset or empty, the case
        // leaves no file behind.
        const QString gallery = qEnvironmentVariable("CORVANTHEL_GALLERY_DIR");
        if (!gallery.isEmpty())
            box->grab().save(gallery + QStringLiteral("/alert-delete.png"));

        QTest::mouseClick(deleteButton, Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(std::move(task)), 0);
    }

    // A short title over a long text: the alert is as wide as the desktop's
    // title bar needs for the title (with the application's name it adds) and
    // a text line of a readable length, and no wider than the screen.
    void anAlertIsWideEnoughForItsTitleAndText_data()
    {
        QTest::addColumn<QString>("title");
        // The two rows reach the width from both sides: with the short title the text line needs
        // more room than the title, with the long one the title counts too.
        QTest::newRow("short title") << QStringLiteral("Couldn't Rename");
        QTest::newRow("long title") << QStringLiteral("Couldn't Connect to “backup-server.office.example.org”");
    }
    void anAlertIsWideEnoughForItsTitleAndText()
    {
        QFETCH(QString, title);
        QWidget window;
        window.resize(900, 600);
        window.show();
        MessageBoxAlertPresenter presenter;
        const AlertRequest request{AlertRequest::Style::critical, title,
                                   QStringLiteral("The name “Quarterly figures 2026 (final).xlsx” can't be used: "
                                                  "another item in this folder has it already. Choose another name."),
                                   {QStringLiteral("OK")}, -1};
        auto task = presenter.showAlert(request, &window);
        QMessageBox *box = shownBox();
        QVERIFY(box);
        QTRY_VERIFY(box->width() > 0);

        // The desktop draws the real title bar, so its width is estimated here with Qt's font for
        // title bars, in bold. The window title gets the application's name after a dash, which
        // has to be measured with it.
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        const QString shownTitle = title + QStringLiteral(" — ") + QGuiApplication::applicationDisplayName();
        const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(shownTitle);
        // The 100 is room beside the title itself: a title measured at 300 needs a box at least
        // 400 wide.
        QVERIFY2(box->width() >= titleWidth + 100,
                 qPrintable(QStringLiteral("%1 wide for a title of %2").arg(box->width()).arg(titleWidth)));
        // Qt gives the label of the informative text this object name. There is no public accessor
        // for the label, so it is looked up by name.
        const auto *text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(text);
        QVERIFY2(text->width() >= 360, qPrintable(QString::number(text->width())));
        QVERIFY(box->frameGeometry().width() <= box->screen()->availableGeometry().width());

        QTest::keyClick(box, Qt::Key_Escape);
        QCoro::waitFor(std::move(task));
    }

    // Alert texts carry outside words (file names, servers' errors, an update
    // feed's notes): markup in them is shown as written, never as links.
    void outsideTextIsShownAsPlainText()
    {
        MessageBoxAlertPresenter presenter;
        AlertRequest request = deleteRequest();
        request.messageText = QStringLiteral("<b>Title</b>");
        request.informativeText = QStringLiteral("<a href=\"https://example.com\">Update</a> now");
        auto task = presenter.showAlert(request, nullptr);
        QMessageBox *box = shownBox();
        QVERIFY(box);
        const QList<QLabel *> labels = box->findChildren<QLabel *>();
        int textLabels = 0;
        for (QLabel *label : labels) {
            // A message box has other labels, such as the one for its icon. They are skipped, and
            // the count of 2 after the loop proves that both texts were really found and checked.
            if (label->text() != request.messageText && label->text() != request.informativeText)
                continue;
            ++textLabels;
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(!label->openExternalLinks());
        }
        QCOMPARE(textLabels, 2);
        QTest::keyClick(box, Qt::Key_Escape);
        QCoro::waitFor(std::move(task));
    }

    // However many items a trash could not move, its alert fits on the
    // screen: it names the first few and counts the rest.
    void aFailedTrashOfManyItemsFitsOnTheScreen()
    {
        QWidget window;
        window.resize(900, 600);
        window.show();
        QList<PaneCommands::TrashFailure> failures;
        // The alert gets the whole list, so the size check below fails if its text grows with the
        // number of items.
        for (int i = 0; i < 38471; ++i)
            failures.append({QStringLiteral("Quarterly report, final version %1.pdf").arg(i),
                             QStringLiteral("No such file or directory")});
        MessageBoxAlertPresenter presenter;
        auto task = presenter.showAlert(PaneCommands::tableDeleteFailedAlert(failures), &window);
        QMessageBox *box = shownBox();
        QVERIFY(box);
        QTRY_VERIFY(box->height() > 0);
        const QRect screen = box->screen()->availableGeometry();
        const QSize size = box->frameGeometry().size();
        QVERIFY2(size.height() <= screen.height() && size.width() <= screen.width(),
                 qPrintable(QStringLiteral("%1×%2 on a screen of %3×%4")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(screen.width())
                                .arg(screen.height())));
        QPushButton *ok = buttonTitled(box, QStringLiteral("OK"));
        // A box that fits could still have its button pushed out of view, so the button's
        // rectangle is mapped into the box's coordinates and must lie inside it.
        QVERIFY(ok && box->rect().contains(QRect(ok->mapTo(box, QPoint(0, 0)), ok->size())));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(std::move(task)), 0);
    }

    void escapeAnswersWithTheLastButton()
    {
        MessageBoxAlertPresenter presenter;
        auto task = presenter.showAlert(deleteRequest(), nullptr);
        QMessageBox *box = shownBox();
        QVERIFY(box);
        // Without a window to attach to, the box blocks the whole application and not one window.
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(QCoro::waitFor(std::move(task)), 1);
    }

    void returnConfirmsWithTheDefaultButton()
    {
        MessageBoxAlertPresenter presenter;
        auto task = presenter.showAlert(deleteRequest(), nullptr);
        QMessageBox *box = shownBox();
        QVERIFY(box);
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(QCoro::waitFor(std::move(task)), 0);
    }

    void aWindowClosingUnderItsSheetAnswersNothing()
    {
        auto *window = new QWidget;
        window->show();
        MessageBoxAlertPresenter presenter;
        auto task = presenter.showAlert(deleteRequest(), window);
        QVERIFY(shownBox());
        // The window is on the heap so that it can be deleted while the question is open. Its box
        // goes with it, and the waiting task must still end, with -1, which is no button's index.
        delete window;
        QCOMPARE(QCoro::waitFor(std::move(task)), -1);
    }

    void theNameQuestionIsTheNewFolderPromptOnTheWindow()
    {
        QWidget window;
        window.show();
        MessageBoxAlertPresenter presenter;
        auto task = presenter.askNewFolderName(&window, QStringLiteral("Documents"), {});
        auto *dialog = window.findChild<QDialog *>(QString::fromLatin1(NewFolderPrompt::dialogObjectName));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        auto *field = dialog->findChild<QLineEdit *>(QString::fromLatin1(NewFolderPrompt::fieldObjectName));
        QVERIFY(field);
        // Selecting everything first makes the typed text replace whatever the field was filled
        // with. The spaces typed around the name must be gone from the result: "  Reports " gives
        // "Reports".
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("  Reports "));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(QCoro::waitFor(std::move(task)), std::optional<QString>(QStringLiteral("Reports")));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestMessageBoxAlerts)
#include "tst_message_box_alerts.moc"
