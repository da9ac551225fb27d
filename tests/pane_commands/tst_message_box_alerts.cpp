#include "TestHome.h"

#include "views/pane/MessageBoxAlertPresenter.h"
#include "views/pane/NewFolderPrompt.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

AlertRequest deleteRequest()
{
    return AlertRequest{AlertRequest::Style::warning, QStringLiteral("Delete File?"),
                        QStringLiteral("Are you sure you want to delete \"a.txt\"?\n\nThis file will be moved to the Trash."),
                        {QStringLiteral("Delete"), QStringLiteral("Cancel")}, 0};
}

QMessageBox *shownBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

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

        const QString gallery = qEnvironmentVariable("CORVANTHEL_GALLERY_DIR");
        if (!gallery.isEmpty())
            box->grab().save(gallery + QStringLiteral("/alert-delete.png"));

        QTest::mouseClick(deleteButton, Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(std::move(task)), 0);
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

    void escapeAnswersWithTheLastButton()
    {
        MessageBoxAlertPresenter presenter;
        auto task = presenter.showAlert(deleteRequest(), nullptr);
        QMessageBox *box = shownBox();
        QVERIFY(box);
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
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("  Reports "));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(QCoro::waitFor(std::move(task)), std::optional<QString>(QStringLiteral("Reports")));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestMessageBoxAlerts)
#include "tst_message_box_alerts.moc"
