/*
 * Types into a path field that shows a completion inline, with the part not yet typed selected,
 * and checks the text, selection, offer and signals after each step. A key makes the field call
 * its completion function, which here reads a fixed table and answers at once or, when deferred,
 * after a release signal, so that answers can be made to arrive late. Each test gets a new window
 * holding the field, a second line edit to take the focus and the fake completer. One test
 * replaces the fake with the real completer over folders on disk.
 */
#include "TestHome.h"

#include "services/remote/RemoteCancellation.h"
#include "views/pane/PathCompletionField.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>

namespace {

// The host's completion: answers from a table, at once or when released.
class FakeCompleter : public QObject
{
    Q_OBJECT
public:
    QStringList asked;
    // Looked up by the exact text, letter case included; a text without an entry gets no
    // completion.
    QHash<QString, QString> answers;
    bool deferred = false;

    // What each request was given to stop it, by its text.
    QHash<QString, std::shared_ptr<RemoteCancellation>> stops;

    PathCompletionField::Completion function()
    {
        return [this](QString text, std::shared_ptr<RemoteCancellation> stop) { return answer(this, std::move(text), stop); };
    }

    // Static, with everything passed as parameters, because a coroutine copies its parameters into
    // its own frame. If the lambda above were the coroutine, its captures would live in the lambda
    // object and could be gone by the time it resumes.
    static QCoro::Task<std::optional<QString>> answer(FakeCompleter *self, QString text, std::shared_ptr<RemoteCancellation> stop)
    {
        // Recorded before any waiting, so requests that are still pending show up in asked and
        // stops as well.
        self->asked.append(text);
        self->stops.insert(text, stop);
        // One release() resumes every request waiting at that moment, outdated ones included,
        // which is what lets tests send late answers.
        if (self->deferred)
            co_await qCoro(self, &FakeCompleter::release);
        const auto found = self->answers.constFind(text);
        if (found == self->answers.constEnd())
            co_return std::nullopt;
        co_return *found;
    }

Q_SIGNALS:
    void release();
};

}

class PathCompletionFieldTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    PathCompletionField *m_field = nullptr;
    QLineEdit *m_other = nullptr;
    FakeCompleter *m_completer = nullptr;

    void type(const QString &text) { QTest::keyClicks(m_field, text); }
    QString selected() const { return m_field->selectedText(); }

private Q_SLOTS:
    // Runs before every test function and every data row, so no text, answers or pending requests
    // carry over.
    void init()
    {
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_field = new PathCompletionField;
        m_other = new QLineEdit;
        layout->addWidget(m_field);
        layout->addWidget(m_other);
        m_completer = new FakeCompleter;
        m_completer->setParent(m_window.get());
        // "/Users/x" is answered with something shorter than what was typed and "/a" with itself;
        // neither leaves a tail to offer.
        m_completer->answers = {{"/Us", "/Users"},        {"/Use", "/Users"},     {"/us", "/Users"},
                                {"/Users/", "/Users/ada"}, {"/Users/x", "/Users"}, {"/a", "/a"}};
        m_field->setCompletion(m_completer->function());
        m_window->resize(400, 80);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTRY_VERIFY(m_field->hasFocus());
    }
    void cleanup()
    {
        m_window.reset();
        m_field = nullptr;
    }

    void firstShowTakesTheFocusAndSelectsTheText()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Placed ahead of the path field, so the focus can't reach the latter merely by its being
        // first in the window.
        layout->addWidget(new QLineEdit);
        auto *field = new PathCompletionField;
        field->setText(QStringLiteral("/home/ada"));
        layout->addWidget(field);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->selectedText(), QStringLiteral("/home/ada"));
    }

    void typingShowsTheCompletionWithTheTailSelected()
    {
        type(QStringLiteral("/Us"));
        QCOMPARE(m_field->text(), QStringLiteral("/Users"));
        // "/Us" is three characters, so the remaining "ers" of "/Users" is the selected tail. An
        // undeferred answer lands within the key click, so nothing here waits.
        QCOMPARE(selected(), QStringLiteral("ers"));
        QVERIFY(m_field->offer());
        QCOMPARE(m_field->offer()->whole, QStringLiteral("/Users"));
        QCOMPARE(m_field->offer()->typed, QStringLiteral("/Us"));

        // Typing on replaces the tail and asks again for what is typed now.
        type(QStringLiteral("e"));
        QCOMPARE(m_completer->asked.last(), QStringLiteral("/Use"));
        QCOMPARE(m_field->text(), QStringLiteral("/Users"));
        QCOMPARE(selected(), QStringLiteral("rs"));
    }

    void slashAcceptsTheCompletionAndStepsIn()
    {
        type(QStringLiteral("/us"));
        // The answer is "/Users", but what was typed stays as typed: "/us" plus the tail "ers".
        QCOMPARE(m_field->text(), QStringLiteral("/users"));
        type(QStringLiteral("/"));
        // The slash takes the offer in its own spelling before it is added, so the next request is
        // for "/Users/" and not "/users/".
        QCOMPARE(m_completer->asked.last(), QStringLiteral("/Users/"));
        // The next folder's completion is already offered.
        QCOMPARE(m_field->text(), QStringLiteral("/Users/ada"));
        QCOMPARE(selected(), QStringLiteral("ada"));
    }

    void tabAcceptsAndKeepsTheFocus()
    {
        type(QStringLiteral("/Us"));
        QTest::keyClick(m_field, Qt::Key_Tab);
        // Tab would normally move on to the second line edit, so keeping the focus is something
        // the field has to do itself.
        QVERIFY(m_field->hasFocus());
        QCOMPARE(m_field->text(), QStringLiteral("/Users"));
        QVERIFY(!m_field->hasSelectedText());
        QCOMPARE(m_field->cursorPosition(), 6);

        // Without a completion, Tab changes nothing and the focus stays.
        m_field->clear();
        type(QStringLiteral("/nothing"));
        QTest::keyClick(m_field, Qt::Key_Tab);
        QVERIFY(m_field->hasFocus());
        QCOMPARE(m_field->text(), QStringLiteral("/nothing"));
    }

    void returnSubmitsTheWholeCompletionAndEscapeCancels()
    {
        QSignalSpy submitted(m_field, &PathCompletionField::submitted);
        QSignalSpy cancelled(m_field, &PathCompletionField::cancelled);
        type(QStringLiteral("/Us"));
        QTest::keyClick(m_field, Qt::Key_Return);
        QCOMPARE(submitted.size(), 1);
        QCOMPARE(m_field->text(), QStringLiteral("/Users"));
        QTest::keyClick(m_field, Qt::Key_Escape);
        QCOMPARE(cancelled.size(), 1);
    }

    // A completion spelled in another letter case leaves what was typed as
    // typed: with "Docs" and "docs2" in a folder, typing "docs2" key by key
    // is offered "Docs" on the way and still ends as "docs2"; the offer's
    // own spelling comes only where it is taken (Tab, End, a click, Return).
    void whatWasTypedKeepsItsLetterCaseUntilTheOfferIsTaken()
    {
        // Entries stop at "/x/doc": when the "s" is typed no offer remains, and the "2" simply
        // extends the typed text.
        m_completer->answers = {{"/x/d", "/x/Docs"}, {"/x/do", "/x/Docs"}, {"/x/doc", "/x/Docs"}};
        for (const QChar key : QStringLiteral("/x/docs2")) {
            type(QString(key));
            // While an offer is shown, the text must be the typed characters followed by the offer
            // from that length on, as in "/x/do" plus "cs".
            if (m_field->offer())
                QCOMPARE(m_field->text(), m_field->offer()->typed + m_field->offer()->whole.mid(m_field->offer()->typed.size()));
        }
        QCOMPARE(m_field->text(), QStringLiteral("/x/docs2"));

        QSignalSpy submitted(m_field, &PathCompletionField::submitted);
        // Each of these takes the offer, so after any one the text must change from "/x/docs" to
        // "/x/Docs".
        const QList<std::function<void()>> takes{
            [this] { QTest::keyClick(m_field, Qt::Key_Tab); },
            [this] { QTest::keyClick(m_field, Qt::Key_End); },
            [this] { QTest::mouseClick(m_field, Qt::LeftButton, {}, QPoint(4, m_field->height() / 2)); },
            [this] { QTest::keyClick(m_field, Qt::Key_Return); },
        };
        for (const std::function<void()> &take : takes) {
            m_field->clear();
            type(QStringLiteral("/x/do"));
            QCOMPARE(m_field->text(), QStringLiteral("/x/docs"));
            QCOMPARE(selected(), QStringLiteral("cs"));
            take();
            QCOMPARE(m_field->text(), QStringLiteral("/x/Docs"));
        }
        // Of the four ways to take an offer, only Return also submits.
        QCOMPARE(submitted.size(), 1);
    }

    void deletingNeverBringsTheSameCompletionBack()
    {
        type(QStringLiteral("/Us"));
        const int asked = m_completer->asked.size();
        // The first Backspace removes just the selected tail. Asking again for "/Us" now would put
        // back at once what was deleted, so the request count must not move.
        QTest::keyClick(m_field, Qt::Key_Backspace);
        QCOMPARE(m_field->text(), QStringLiteral("/Us"));
        QVERIFY(!m_field->offer());
        QCOMPARE(m_completer->asked.size(), asked);
        QTest::keyClick(m_field, Qt::Key_Backspace);
        QCOMPARE(m_field->text(), QStringLiteral("/U"));
        QCOMPARE(m_completer->asked.size(), asked);
        // The next typed character asks again.
        type(QStringLiteral("s"));
        QCOMPARE(m_completer->asked.last(), QStringLiteral("/Us"));
        QCOMPARE(m_field->text(), QStringLiteral("/Users"));
    }

    void typingInTheMiddleNeverAsks()
    {
        type(QStringLiteral("/a"));
        const int asked = m_completer->asked.size();
        // Between the slash and the "a", so the typed letter has text after it and a completion
        // could not be appended at the end.
        m_field->setCursorPosition(1);
        type(QStringLiteral("U"));
        QCOMPARE(m_field->text(), QStringLiteral("/Ua"));
        QCOMPARE(m_completer->asked.size(), asked);
    }

    // A late answer never lands, and the request is stopped (what it lists
    // for the answer nobody takes ends) where the request is over.
    void lateCompletionsAreIgnored_data()
    {
        QTest::addColumn<int>("what");  // 0 typed on, 1 moved left, 2 Escape, 3 Return, 4 focus left
        QTest::addColumn<bool>("stopped");
        QTest::newRow("typed further") << 0 << true;
        // The exception: moving the insertion point leaves the request running, yet its answer
        // must still be dropped when it comes.
        QTest::newRow("moved the insertion point") << 1 << false;
        QTest::newRow("escape") << 2 << true;
        QTest::newRow("return") << 3 << true;
        QTest::newRow("editing ended") << 4 << true;
    }
    void lateCompletionsAreIgnored()
    {
        QFETCH(int, what);
        QFETCH(bool, stopped);
        m_completer->deferred = true;
        type(QStringLiteral("/Us"));
        QVERIFY(m_field->isCompleting());
        // Each key stopped the request of the key before it.
        QVERIFY(m_completer->stops.value(QStringLiteral("/U"))->isCancelled());
        QVERIFY(!m_completer->stops.value(QStringLiteral("/Us"))->isCancelled());
        QString expected = QStringLiteral("/Us");
        switch (what) {
        case 0:
            // Without this entry the newer request finds nothing, so a completion appearing in the
            // field could only come from the outdated one.
            m_completer->answers.remove(QStringLiteral("/Use"));
            type(QStringLiteral("e"));
            expected = QStringLiteral("/Use");
            break;
        case 1:
            QTest::keyClick(m_field, Qt::Key_Left);
            break;
        case 2:
            QTest::keyClick(m_field, Qt::Key_Escape);
            break;
        case 3:
            QTest::keyClick(m_field, Qt::Key_Return);
            break;
        case 4:
            // The focus has to go to another widget of the same window, and the change is waited
            // for before the request is examined.
            m_other->setFocus();
            QTRY_VERIFY(!m_field->hasFocus());
            break;
        }
        QCOMPARE(m_completer->stops.value(QStringLiteral("/Us"))->isCancelled(), stopped);
        if (what == 0)
            QVERIFY(!m_completer->stops.value(QStringLiteral("/Use"))->isCancelled());
        Q_EMIT m_completer->release();
        // Answers resume on a later turn of the event loop; give them every chance to land.
        QTRY_VERIFY(!m_field->isCompleting());
        // isCompleting() may turn false before a stray answer would show, so the event loop gets a
        // little longer before the text is checked.
        QTest::qWait(20);
        QCOMPARE(m_field->text(), expected);
        QVERIFY(!m_field->offer());
        QVERIFY(!m_field->hasSelectedText());
    }

    void onlyTheNewestRequestMayChangeTheField()
    {
        m_completer->deferred = true;
        type(QStringLiteral("/Us"));
        type(QStringLiteral("e"));
        // Wakes the requests for all the prefixes together. Those for "/Us" and "/Use" both answer
        // "/Users", and the tail "rs" shows that the text was completed from the newest typed
        // part.
        Q_EMIT m_completer->release();
        QTRY_COMPARE(m_field->text(), QStringLiteral("/Users"));
        QCOMPARE(selected(), QStringLiteral("rs"));
    }

    void noAnswerOrAShorterOneLeavesTheTextAlone()
    {
        type(QStringLiteral("/zz"));
        QCOMPARE(m_field->text(), QStringLiteral("/zz"));
        QCOMPARE(m_field->cursorPosition(), 3);
        m_field->clear();
        // On the way "/Users/" is completed to "/Users/ada", and the "x" overwrites the selected
        // "ada". The answer to "/Users/x" is the shorter "/Users", which must not cut the text
        // back.
        type(QStringLiteral("/Users/x"));
        QCOMPARE(m_field->text(), QStringLiteral("/Users/x"));
        QVERIFY(!m_field->hasSelectedText());
        QVERIFY(!m_field->offer());
    }

    void arrowsGoToTheHostWhenItWantsThem()
    {
        QList<int> moves;
        bool handled = true;
        type(QStringLiteral("/zz"));
        m_field->setCursorPosition(1);
        // Without a host, arrows do what they do in any one-line field: nothing here.
        QTest::keyClick(m_field, Qt::Key_Down);
        QCOMPARE(m_field->cursorPosition(), 1);
        QCOMPARE(m_field->text(), QStringLiteral("/zz"));

        // The host gets -1 for up and +1 for down, and returns whether it used the key. The
        // callback refers to local variables, so no arrow key may reach the field once this test
        // has returned.
        m_field->setOnMoveSelection([&](int direction) {
            moves.append(direction);
            return handled;
        });
        m_field->setCursorPosition(1);
        QTest::keyClick(m_field, Qt::Key_Up);
        QTest::keyClick(m_field, Qt::Key_Down);
        QCOMPARE(moves, (QList<int>{-1, +1}));
        QCOMPARE(m_field->cursorPosition(), 1);
        // The host is still called when it declines, as the third recorded move shows; the key
        // must then leave the text alone.
        handled = false;
        QTest::keyClick(m_field, Qt::Key_Down);
        QCOMPARE(moves.size(), 3);
        QCOMPARE(m_field->text(), QStringLiteral("/zz"));
    }

    void hostReplacingTheTextPutsTheInsertionPointAtTheEnd()
    {
        type(QStringLiteral("/zz"));
        m_field->setCursorPosition(1);
        m_field->setBoundText(QStringLiteral("/home/ada/Documents"));
        QCOMPARE(m_field->text(), QStringLiteral("/home/ada/Documents"));
        // 19 is the length of the new text, so the insertion point moves from 1 to the very end.
        QCOMPARE(m_field->cursorPosition(), 19);
        QVERIFY(m_field->hasFocus());
    }

    void selectionsCountUtf16CodeUnits()
    {
        const QString folder = QStringLiteral("/\U0001F4C1");  // a folder named by one emoji
        // The emoji lies outside the Basic Multilingual Plane and takes two UTF-16 code units,
        // which with the slash makes 3. The selection has to start at that count, or the emoji
        // would be split.
        QCOMPARE(folder.size(), 3);
        m_completer->answers.insert(folder, folder + QStringLiteral(" Photos"));
        // Inserted as one string, since simulated key clicks send one character at a time and
        // would break up the pair.
        m_field->insert(folder);
        QCOMPARE(m_field->text(), folder + QStringLiteral(" Photos"));
        QCOMPARE(m_field->selectionStart(), 3);
        QCOMPARE(selected(), QStringLiteral(" Photos"));
    }

    void completesOverThePanesCompleterAndTheDisk()
    {
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/tree-XXXXXX"));
        for (const QString &name : {QStringLiteral("Projects/app"), QStringLiteral("Photos")})
            QVERIFY(QDir(dir.path()).mkpath(name));
        auto *completer = new PathCompleter(m_window.get());
        m_field->setCompleter(completer, QString::fromLatin1(PathCompleter::localScope), PathCompleter::localLister());

        type(dir.path() + QStringLiteral("/Pr"));
        // Polled, because this answer depends on reading the folder from disk. "/Pr" fits only
        // Projects, as Photos begins with "Ph".
        QTRY_COMPARE(m_field->text(), dir.path() + QStringLiteral("/Projects"));
        QCOMPARE(selected(), QStringLiteral("ojects"));
        type(QStringLiteral("/"));
        // Right after the slash the text ends there with nothing selected; "app" is offered only
        // once its first letter is typed.
        QCOMPARE(m_field->text(), dir.path() + QStringLiteral("/Projects/"));
        QCOMPARE(m_field->cursorPosition(), m_field->text().size());
        type(QStringLiteral("a"));
        QTRY_COMPARE(m_field->text(), dir.path() + QStringLiteral("/Projects/app"));
        QCOMPARE(selected(), QStringLiteral("pp"));

        // A completer that is gone completes nothing and breaks nothing.
        delete completer;
        m_field->clear();
        type(dir.path() + QStringLiteral("/Ph"));
        // "/Ph" would have become "/Photos" with a live completer; the pause gives such an answer
        // time to appear.
        QTest::qWait(50);
        QCOMPARE(m_field->text(), dir.path() + QStringLiteral("/Ph"));
    }

    void endOfEditingIsReported()
    {
        QSignalSpy ended(m_field, &PathCompletionField::editingEnded);
        m_other->setFocus();
        QTRY_COMPARE(ended.size(), 1);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(PathCompletionFieldTest)
#include "tst_path_completion_field.moc"
