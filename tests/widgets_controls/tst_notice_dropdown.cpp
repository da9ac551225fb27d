/*
 * Checks a notice bar, made of a message and one button, and a drop-down panel that hangs below an
 * anchor widget. The bar is tested for opening its link and for keeping its button in place while
 * the message wraps. The panel is tested for exact geometry, for leaving keyboard focus with the
 * anchor and for sharing the anchor's lifetime. Expected rectangles are worked out from the
 * anchor's geometry, the offset passed to show() and the content's wanted height.
 */
#include "OpenedUrls.h"
#include "TestHome.h"

#include "views/widgets/ChildWindowDropdown.h"
#include "views/pane/RemoteNoticeBar.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Content whose wanted height the test sets, like a match list that grows.
class Rows : public QWidget
{
public:
    // Each row is 24 pixels high, so 2 rows want 48 and 5 want 120. Assigning the field sends no
    // layout update; the new height counts the next time someone asks for the size hint.
    int rows = 2;
    QSize sizeHint() const override { return {200, rows * 24}; }
};

}

class NoticeDropdownTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void noticeButtonOpensItsLinkEveryTimeAndStays()
    {
        OpenedUrls opened;
        const QUrl link(QStringLiteral("https://example.org/drive"));
        RemoteNoticeBar bar({QStringLiteral("Drive isn't running."), QStringLiteral("Open Drive"), link});
        bar.resize(600, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(bar.actionButton()->text(), QStringLiteral("Open Drive"));
        QTest::mouseClick(bar.actionButton(), Qt::LeftButton);
        QTest::mouseClick(bar.actionButton(), Qt::LeftButton);
        // The same link has to appear twice, so the button may neither switch itself off after the
        // first click nor skip a link it has already opened.
        QTRY_COMPARE(opened.urls, (QList<QUrl>{link, link}));
        QVERIFY(bar.isVisible());
    }

    void longMessagesWrapAndTheButtonKeepsItsPlace()
    {
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        // With no margins or spacing the bar spans the full width of the host, and the stretch
        // below takes the spare height, so any growth of the bar comes from its message.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *bar = new RemoteNoticeBar({QStringLiteral("Short."), QStringLiteral("Act"), {}});
        layout->addWidget(bar);
        layout->addStretch(1);
        host.resize(420, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        const int shortHeight = bar->height();
        const QSize buttonSize = bar->actionButton()->size();
        // QRect::right() is the last pixel inside the rectangle, hence the -1: in a bar 420 wide,
        // a 12-pixel margin puts the button's right edge at 407.
        QCOMPARE(bar->actionButton()->geometry().right(), bar->width() - 1 - 12);
        QVERIFY(bar->actionButton()->x() - bar->messageLabel()->geometry().right() >= 8);

        bar->setNotice({QString(QStringLiteral("Changes here won't sync, and files only in the cloud can't be opened. "))
                            .repeated(4),
                        QStringLiteral("Act"), {}});
        // Polled, because the new text changes the height only when the layout runs again in the
        // event loop.
        QTRY_VERIFY(bar->height() > shortHeight * 2);
        QCOMPARE(bar->actionButton()->size(), buttonSize);
        QCOMPARE(bar->actionButton()->geometry().right(), bar->width() - 1 - 12);
        // The centres are whole pixels and heights can be odd or even, so a small difference is
        // allowed.
        QVERIFY(qAbs(bar->actionButton()->geometry().center().y() - bar->rect().center().y()) <= 2);
        QVERIFY(bar->messageLabel()->height() > bar->actionButton()->height());
    }

    void panelHangsUnderTheAnchorCappedAtItsWidth()
    {
        QWidget window;
        window.resize(800, 500);
        auto *field = new QLineEdit(&window);
        field->setGeometry(40, 30, 400, 26);
        auto *rows = new Rows;
        ChildWindowDropdown dropdown(field, rows);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!dropdown.panel()->isVisible());
        // The frame is drawn on two opposite sides, so it adds twice its width to the content's
        // height.
        const int frame = 2 * dropdown.panel()->frameWidth();

        dropdown.show(560, QSize(0, 6));
        QVERIFY(dropdown.panel()->isVisible());
        // The panel is a child of the window and not of the field, so its geometry is in window
        // coordinates, the same ones the field uses.
        QCOMPARE(dropdown.panel()->parentWidget(), &window);
        // 560 is asked for, but the field is only 400 wide and caps it. The top is the field's 30
        // plus its height 26 plus the offset 6, which is 62.
        QCOMPARE(dropdown.panel()->geometry(), QRect(40, 30 + 26 + 6, 400, 48 + frame));

        dropdown.show(300, QSize(10, 6));
        // 300 is below the cap and is kept; the horizontal offset moves the left edge from 40 to
        // 50.
        QCOMPARE(dropdown.panel()->geometry(), QRect(50, 62, 300, 48 + frame));

        // More content: taller at the next update, growing downwards.
        rows->rows = 5;
        dropdown.show(300, QSize(10, 6));
        QCOMPARE(dropdown.panel()->geometry(), QRect(50, 62, 300, 120 + frame));

        // The anchor's own moves and resizes carry the panel at once.
        field->setGeometry(100, 80, 250, 26);
        // No show() in between: the panel remembers the width and offset last asked for. That
        // gives x 100 + 10, y 80 + 26 + 6 = 112, and a width of 300 now capped at 250.
        QCOMPARE(dropdown.panel()->geometry(), QRect(110, 112, 250, 120 + frame));

        dropdown.hide();
        QVERIFY(!dropdown.panel()->isVisible());
        // Following the anchor must not bring a hidden panel back.
        field->move(0, 0);
        QVERIFY(!dropdown.panel()->isVisible());
    }

    void typingStaysInTheFieldWhileTheListIsShown()
    {
        QWidget window;
        window.resize(600, 400);
        auto *field = new QLineEdit(&window);
        field->setGeometry(20, 20, 400, 26);
        auto *list = new QListWidget;
        list->addItems({QStringLiteral("/home/a"), QStringLiteral("/home/b")});
        ChildWindowDropdown dropdown(field, list);
        window.show();
        // Waits for activation and not just exposure, since keyboard focus needs an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("/ho"));
        dropdown.show(560, QSize(0, 6));

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(list->currentRow(), 1);
        QVERIFY(field->hasFocus());
        QCOMPARE(QApplication::activeWindow(), &window);
        // The keys go to whichever widget has the focus, not to the field directly: had the list
        // taken it, the field would still read "/ho".
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("me"));
        QCOMPARE(field->text(), QStringLiteral("/home"));
    }

    void thePanelGoesWithItsAnchor()
    {
        QWidget window;
        auto *field = new QLineEdit(&window);
        auto *dropdown = new ChildWindowDropdown(field, new Rows);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        dropdown->show(560, QSize(0, 6));
        // A QPointer turns null when its object is destroyed, so it can be tested after the
        // deletion; a plain pointer would dangle.
        QPointer<QFrame> panel = dropdown->panel();
        QVERIFY(panel->isVisible());
        delete field;
        QVERIFY(!panel);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(NoticeDropdownTest)
#include "tst_notice_dropdown.moc"
