/*
 * Tests the About window: the texts made from build values, its two links by mouse and keyboard,
 * and the life of the single shared window. Opened https addresses are recorded in m_opened
 * instead of reaching a browser, and the list is emptied before every test function and data row.
 * Link openings, activation and deletion may need the event loop, so those checks poll with the
 * QTRY macros, while plain state is compared at once.
 */
#include "OpenedUrls.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "app/AppCommands.h"
#include "app/CorvanthelApp.h"
#include "models/AppInfo.h"
#include "platform/DesktopLaunch.h"
#include "views/about/AboutWindow.h"
#include "views/about/AboutWindowView.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>

namespace {

QList<AboutWindow *> openAboutWindows()
{
    QList<AboutWindow *> found;
    // Qt lists hidden top-level widgets as well, and a closed window can linger until its deferred
    // deletion, so only visible windows count as open.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<AboutWindow *>(widget); window && window->isVisible())
            found.append(window);
    }
    return found;
}

} // namespace

class AboutWindowTest : public QObject
{
    Q_OBJECT

    OpenedUrls m_opened;

private Q_SLOTS:
    // The handler covers the https scheme only, which is why the text test also checks that the
    // site's address uses it.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_opened, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    void init() { m_opened.urls.clear(); }

    // Each row gives four raw build values and then the name, version line and changelog section
    // expected from them. An empty section means that the version line must not be a link.
    void textsFollowTheBuildValues_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("copyright");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("fragment"); // empty: no link
        const QString dash = QStringLiteral("\u2014");
        const QString notice = QStringLiteral("Copyright © 2026 Someone");
        // Missing parts are filled up with zeros: 2.1 becomes 2.1.0, and 3 further down becomes
        // 3.0.0.
        QTest::newRow("2.1") << "Corvanthel" << "2.1" << "57" << notice << "Corvanthel"
                             << "Version 2.1.0 (57)" << "v2.1.0";
        // Only the first three parts count, so the trailing 7 is dropped from both the line and
        // the section.
        QTest::newRow("2.1.3.7") << "Corvanthel" << "2.1.3.7" << "8" << notice << "Corvanthel"
                                 << "Version 2.1.3 (8)" << "v2.1.3";
        QTest::newRow("3") << "Corvanthel" << "3" << "1" << notice << "Corvanthel" << "Version 3.0.0 (1)"
                           << "v3.0.0";
        // The empty part between the dots is skipped, not read as zero: the result is 1.2.0 and
        // not 1.0.2.
        QTest::newRow("1..2") << "Corvanthel" << "1..2" << "4" << notice << "Corvanthel"
                              << "Version 1.2.0 (4)" << "v1.2.0";
        // A version that is not purely numeric is shown as it stands, without padding, and gets no
        // changelog link.
        QTest::newRow("2.1b") << "Corvanthel" << "2.1b" << "57" << notice << "Corvanthel"
                              << "Version 2.1b (57)" << QString();
        QTest::newRow("missing version") << "Corvanthel" << "" << "57" << notice << "Corvanthel"
                                         << QStringLiteral("Version \u2014 (57)") << QString();
        // A missing name falls back to the app's own, and a missing build shows as a dash inside
        // the brackets. The version is still valid here, so the link stays.
        QTest::newRow("missing name, build and copyright")
            << "" << "2.1" << "" << "" << "Corvanthel" << QStringLiteral("Version 2.1.0 (") + dash + ")" << "v2.1.0";
        QTest::newRow("own name") << "Corvanthel Nightly" << "0.9" << "300" << "" << "Corvanthel Nightly"
                                  << "Version 0.9.0 (300)" << "v0.9.0";
    }

    void textsFollowTheBuildValues()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, copyright);
        QFETCH(QString, shownName);
        QFETCH(QString, line);
        QFETCH(QString, fragment);

        const auto texts = AboutWindowView::Texts::make(name, version, build, copyright);
        QCOMPARE(texts.displayName, shownName);
        QCOMPARE(texts.versionLine, line);
        QCOMPARE(texts.copyright, copyright);
        QCOMPARE(texts.websiteURL, AppInfo::websiteURL());
        QCOMPARE(texts.websiteTitle, AppInfo::websiteURL().host());
        QCOMPARE(texts.websiteURL.scheme(), QStringLiteral("https"));

        AboutWindowView view(QIcon(), texts);
        // The view has to be on screen before the click and the checks of visibility and height
        // further down.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QLabel *versionLabel = view.versionLabel();
        // The label holds rich text and may wrap the line in a link, so the test looks for the
        // escaped line inside it instead of comparing the whole text.
        QVERIFY(versionLabel->text().contains(line.toHtmlEscaped()));
        // The click is sent in every row, also where there is no link, so that the first branch
        // below can show that nothing opens.
        QTest::mouseClick(versionLabel, Qt::LeftButton, {}, versionLabel->rect().center());
        if (fragment.isEmpty()) {
            QVERIFY(!texts.changelogURL);
            QVERIFY(versionLabel->toolTip().isEmpty());
            QVERIFY(!versionLabel->text().contains(QStringLiteral("href")));
            // That nothing happens cannot be polled for, so the event loop gets 50 ms in which a
            // wrong opening would show up.
            QTest::qWait(50);
            QVERIFY(m_opened.urls.isEmpty());
        } else {
            // The changelog of the site, at the section of this version.
            QUrl expected = AppInfo::websiteURL();
            expected.setPath(QStringLiteral("/changelog"));
            expected.setFragment(fragment);
            QCOMPARE(texts.changelogURL, std::optional(expected));
            // The tooltip names the version without the leading v of the section: v2.1.0 gives
            // 2.1.0.
            QCOMPARE(versionLabel->toolTip(), QStringLiteral("See what's new in ") + fragment.mid(1));
            QTRY_COMPARE(m_opened.urls, QList<QUrl>{expected});
        }
        // The copyright line keeps its place when empty.
        QVERIFY(view.copyrightLabel()->isVisible());
        QVERIFY(view.copyrightLabel()->height() > 0);
        QCOMPARE(view.copyrightLabel()->text(), copyright);
        QVERIFY(view.width() >= AboutWindowView::minimumWidth);
    }

    void theSiteLinkOpensTheSite()
    {
        AboutWindowView view(QIcon(), AboutWindowView::Texts::current());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.websiteLabel()->text().contains(AppInfo::websiteURL().host()), true);
        QTest::mouseClick(view.websiteLabel(), Qt::LeftButton, {}, view.websiteLabel()->rect().center());
        QTRY_COMPARE(m_opened.urls, QList<QUrl>{AppInfo::websiteURL()});

        // A desktop that cannot open it says why.
        ScriptedAlertPresenter alerts;
        DesktopLaunch::setStandIn([](const QUrl &) { return QStringLiteral("No web browser is installed."); });
        const auto restore = qScopeGuard([this] { m_opened.install(); });
        QTest::mouseClick(view.websiteLabel(), Qt::LeftButton, {}, view.websiteLabel()->rect().center());
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Couldn't Open the Web Page")});
        QCOMPARE(alerts.alerts.first().informativeText, QStringLiteral("No web browser is installed."));
    }

    // Each link is one stop of the Tab chain, both ways round, and Return
    // there opens it as a click does.
    void eachLinkIsOneTabStopThatReturnOpens()
    {
        const auto texts = AboutWindowView::Texts::make(QStringLiteral("Corvanthel"), QStringLiteral("2.1"),
                                                        QStringLiteral("57"), QStringLiteral("Copyright © 2026 Someone"));
        // The changelog address is optional and is dereferenced further down, so the test stops
        // here if it is missing.
        QVERIFY(texts.changelogURL);
        AboutWindowView view(QIcon(), texts);
        view.show();
        // Key focus needs an active window, not merely a visible one, so the test activates the
        // view and waits for that.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QLabel *version = view.versionLabel();
        QLabel *website = view.websiteLabel();
        version->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), version);
        // With exactly two stops, Tab on the second wraps round to the first, and Backtab on the
        // first wraps to the second. One more focusable widget in the view would break the
        // sequence. The walk ends on the version label, where Return is sent next.
        const QList<std::pair<Qt::Key, QLabel *>> walk{{Qt::Key_Tab, website},     {Qt::Key_Tab, version},
                                                       {Qt::Key_Backtab, website}, {Qt::Key_Backtab, version},
                                                       {Qt::Key_Backtab, website}, {Qt::Key_Tab, version}};
        for (const auto &[key, expected] : walk) {
            // The key goes to whatever has the focus now, so each step starts where the one before
            // it really ended.
            QTest::keyClick(QApplication::focusWidget(), key);
            QCOMPARE(QApplication::focusWidget(), expected);
        }

        QTest::keyClick(version, Qt::Key_Return);
        QTRY_COMPARE(m_opened.urls, QList<QUrl>{*texts.changelogURL});
        QTest::keyClick(version, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), website);
        // Enter on the number pad is a different key from Return and carries the keypad modifier;
        // it has to open the link too.
        QTest::keyClick(website, Qt::Key_Enter, Qt::KeypadModifier);
        // The list is not cleared within a test, so it now holds both openings in order. A second
        // opening from the first key press would show up here as well.
        QTRY_COMPARE(m_opened.urls, (QList<QUrl>{*texts.changelogURL, texts.websiteURL}));
    }

    void thereIsOnlyOneAboutWindow()
    {
        CorvanthelApp app;
        QMainWindow *window = app.openMainWindow();
        QAction *about = window->findChild<QAction *>(QStringLiteral("aboutAction"));
        QVERIFY(about && about->isEnabled());
        about->trigger();
        QCOMPARE(openAboutWindows().size(), 1);
        AboutWindow *first = openAboutWindows().first();
        QCOMPARE(first->windowTitle(), QStringLiteral("About Corvanthel"));
        QVERIFY(first->findChild<AboutWindowView *>());

        // The second request brings the same window forward. The main window
        // is activated through the window system, as a click would, so that
        // Qt's idea of the focused window follows too.
        window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window);
        about->trigger();
        // Compares the pointers, so a replacement window would fail here even though the count is
        // still one.
        QCOMPARE(openAboutWindows(), QList<AboutWindow *>{first});
        QTRY_COMPARE(QApplication::activeWindow(), first);

        // Once closed, the next request opens it anew.
        QPointer<AboutWindow> closed(first);
        // The QPointer turns null only when the window is really deleted. Merely hiding it would
        // leave the pointer set and fail the next check.
        first->close();
        QTRY_VERIFY(!closed);
        QVERIFY(!AboutWindow::current());
        about->trigger();
        QCOMPARE(openAboutWindows().size(), 1);
        // Closes the second window as well and waits for it to go, so the next test starts without
        // a shared one.
        AboutWindow::current()->close();
        QTRY_VERIFY(!AboutWindow::current());
    }

    void escapeClosesTheWindow()
    {
        // Held in a QPointer because Escape must delete the window and not just hide it; the
        // pointer turning null is the proof.
        QPointer<AboutWindow> window = AboutWindow::showShared();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window);
        QVERIFY(!AboutWindow::current());
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(AboutWindowTest)
#include "tst_about_window.moc"
