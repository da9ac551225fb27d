/*
 * Opens the application's Settings window, works its controls with mouse and keyboard, and checks
 * what is shown, stored and logged. The window is a shared one and the user defaults outlive a
 * test, so keys are removed before each test and the window is closed and waited for afterwards.
 * Many tests follow one path: open the window, mark the end of the log, act, then compare the
 * stored keys and the log lines since the mark. Comparing whole lists catches a write too many as
 * well as one that is missing. Further tests cover the window's size, its menu command, the Escape
 * key and the popovers of the info buttons.
 */
#include "LogText.h"
#include "QtWarnings.h"
#include "TestHome.h"

#include "app/CorvanthelApp.h"
#include "platform/UserDefaults.h"
#include "views/settings/AdvancedSettingsTab.h"
#include "views/settings/GeneralSettingsTab.h"
#include "views/settings/SecuritySettingsTab.h"
#include "views/settings/SegmentedPicker.h"
#include "views/settings/SettingInfoButton.h"
#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>

namespace {

// Serves both to clear the settings and to find what was stored. A setting left out would carry
// its value into the next test, and an unwanted write to it would go unnoticed. The order counts
// too, as the stored keys are reported in it.
const QStringList settingKeys{
    QStringLiteral("appTheme"),
    QStringLiteral("viewMode"),
    QStringLiteral("showHiddenFiles"),
    QStringLiteral("openFolderOnSingleClick"),
    QStringLiteral("sidebarShowsQuickAccess"),
    QStringLiteral("quickAccessShowsDesktop"),
    QStringLiteral("quickAccessShowsDownloads"),
    QStringLiteral("recentsIncludeFolders"),
    QStringLiteral("hideConnectionAddresses"),
    QStringLiteral("autoRefreshOnFolderChanges"),
    QStringLiteral("folderSizeCacheLimit"),
    QStringLiteral("openedFilesRetentionDays"),
};

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// The result follows the order of settingKeys, not the order of writing, and expected lists must
// do the same. A key counts as stored even when its value equals the default.
QStringList storedSettingKeys()
{
    QStringList stored;
    for (const QString &key : settingKeys)
        if (defaults().containsUserValue(key))
            stored << key;
    return stored;
}

// Returns null after naming the missing control in a warning, so callers check the pointer before
// using it.
template <typename Widget>
Widget *child(QWidget *root, const QString &name)
{
    auto *found = root->findChild<Widget *>(name);
    if (!found)
        qWarning("no %s", qPrintable(name));
    return found;
}

// A click as the desktop delivers it, through the window under the pointer:
// an open popup sees the press first, as it does for a user.
void clickOnScreen(QWidget *target)
{
    // The events go to the native window, not to the target, so the target's centre is mapped to
    // the coordinates of its top-level widget. The window must have been shown, or it may have no
    // native handle yet.
    QWidget *top = target->window();
    const QPoint at = target->mapTo(top, target->rect().center());
    QTest::mousePress(top->windowHandle(), Qt::LeftButton, {}, at);
    // A press that closed a popup reaches the widget under it later, as a posted event.
    QCoreApplication::processEvents();
    QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, {}, at);
}

// Tests pick buttons by index, so they depend on the order in which the page's children are found.
// Adding a button to a page can shift these indexes.
QList<SettingInfoButton *> infoButtons(QWidget *root)
{
    return root->findChildren<SettingInfoButton *>();
}

} // namespace

// The setup and cleanup slots run around each data row as well, so a row starts with no stored
// settings and a new window.
class SettingsWindowTest : public QObject
{
    Q_OBJECT

    SettingsView *openWindow()
    {
        SettingsView *window = SettingsView::showShared();
        // A failed wait gives a warning because QVERIFY leaves its function with a bare return,
        // which a function returning a pointer cannot use.
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("the settings window was not shown");
        return window;
    }

private Q_SLOTS:
    // Runs before a window is opened, so that the window reads the defaults and not values from
    // the test before.
    void init()
    {
        for (const QString &key : settingKeys)
            defaults().remove(key);
    }

    void cleanup()
    {
        // Closing also deletes the window, but not necessarily at once. The guarded pointer turns
        // null when it is gone, and waiting for that keeps the next test from being given the old
        // window.
        if (SettingsView *window = SettingsView::current()) {
            QPointer<SettingsView> closing(window);
            window->close();
            QTRY_VERIFY(!closing);
        }
    }

    void opensWithDefaultsAndWritesNothing()
    {
        const qsizetype logMark = loggedText().size();
        SettingsView *window = openWindow();
        GeneralSettingsTab *general = window->generalTab();
        QCOMPARE(general->themePicker()->currentIndex(), 1); // Dark
        QCOMPARE(general->paneLayoutPicker()->currentIndex(), 1); // Dual Pane
        QVERIFY(!general->showHiddenFiles()->isChecked());
        QVERIFY(!general->openFolderOnSingleClick()->isChecked());
        // These four are on by default and enabled, since the last three depend on the first one
        // being on.
        for (QCheckBox *box : {general->showsQuickAccess(), general->showsDesktop(), general->showsDownloads(),
                               general->recentsIncludeFolders()}) {
            QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
            QVERIFY(box->isEnabled());
        }
        QVERIFY(window->securityTab()->hideConnectionAddresses()->isChecked());

        // Every tab in turn, then closed: still nothing stored or logged.
        const QSize opened = window->size();
        // Visiting the tabs must not resize the window, whichever page is larger.
        for (int tab = 0; tab < window->tabs()->count(); ++tab) {
            window->tabs()->setCurrentIndex(tab);
            QCOMPARE(window->size(), opened);
        }
        // Moves away from the last tab before closing, because leaving the Advanced tab is a
        // moment at which it may apply a value.
        window->tabs()->setCurrentIndex(0);
        QPointer<SettingsView> closing(window);
        // Closed here and not left to the cleanup slot, so that a write made while closing is
        // still caught by the checks below.
        window->close();
        QTRY_VERIFY(!closing);
        QCOMPARE(storedSettingKeys(), QStringList());
        QCOMPARE(settingLinesSince(logMark), QStringList());
    }

    // The window opens tall enough for its tallest tab; on a screen too low
    // for that, a tab scrolls and its scroll bar shows that it does.
    void nothingIsCutOffWhateverTheScreen_data()
    {
        // The available area is passed in as a rectangle, so low and narrow screens can be tried
        // whatever the real one is.
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("a screen of 1600 by 1000") << QRect(0, 0, 1600, 1000) << false;
        QTest::newRow("a low screen") << QRect(0, 0, 800, 300) << true;
        QTest::newRow("a small screen") << QRect(0, 0, 400, 300) << true;
    }
    void nothingIsCutOffWhateverTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(bool, scrolls);
        SettingsView *window = openWindow();
        const QSize fitted = window->fittedSize(available);
        QCOMPARE(fitted.width(), std::min(SettingsView::fixedSize.width(), available.width()));
        QVERIFY2(fitted.height() < available.height(),
                 qPrintable(QStringLiteral("%1 on %2").arg(fitted.height()).arg(available.height())));
        // Where no tab is expected to scroll, the window must have at least its normal height. On
        // the low screens a smaller height is accepted.
        QVERIFY(scrolls || fitted.height() >= SettingsView::fixedSize.height());
        window->setFixedSize(fitted);
        QTRY_COMPARE(window->size(), fitted);
        bool anyScrolls = false;
        for (int tab = 0; tab < window->tabs()->count(); ++tab) {
            window->tabs()->setCurrentIndex(tab);
            // Delivers waiting layout requests now, so the heights compared below are the final
            // ones for this tab.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            auto *form = window->tabs()->currentWidget()->findChild<SettingsForm *>();
            QVERIFY(form);
            const QScrollBar *bar = form->verticalScrollBar();
            // The content is taller than the area that shows it, so part of it can be reached by
            // scrolling alone.
            const bool cut = form->widget()->height() > form->viewport()->height();
            anyScrolls = anyScrolls || cut;
            // A visible bar is not enough: a style with transient scroll bars fades them out, and
            // the user would no longer see that there is more below.
            QVERIFY2(!cut || (bar->isVisible() && !bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)),
                     qPrintable(window->tabs()->tabText(tab) + QStringLiteral(" is cut with no scroll bar shown")));
        }
        // Makes sure the low screens really cut some tab. Without this, the check in the loop
        // could pass without ever meeting a scroll bar.
        QCOMPARE(anyScrolls, scrolls);
    }

    void storedTextsOutsideTheChoicesReadAsDefaults()
    {
        defaults().setValue(QStringLiteral("appTheme"), QStringLiteral("solarized"));
        defaults().setValue(QStringLiteral("viewMode"), QStringLiteral("triplePane"));
        SettingsView *window = openWindow();
        // Index 1 is Dark for the theme and Dual Pane for the layout, the same choices as when
        // nothing is stored.
        QCOMPARE(window->generalTab()->themePicker()->currentIndex(), 1);
        QCOMPARE(window->generalTab()->paneLayoutPicker()->currentIndex(), 1);

        // Choosing what is shown keeps the odd stored text: nothing changed.
        const qsizetype logMark = loggedText().size();
        // The segment for Dark is already current, so the click changes nothing and must not
        // replace the stored solarized with dark.
        window->generalTab()->themePicker()->segment(1)->click();
        QCOMPARE(defaults().stringValue(QStringLiteral("appTheme")), QStringLiteral("solarized"));
        QCOMPARE(settingLinesSince(logMark), QStringList());
    }

    // A row moves its control away from the default, as otherwise nothing would change. The theme
    // starts at segment 1, so its row picks segment 0, and boxes that start checked expect false.
    void aControlStoresItsSettingAndLogsIt_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("segment"); // -1: a check box
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("line");

        QTest::newRow("theme") << 0 << "themePicker" << 0 << "appTheme" << QVariant(QStringLiteral("light"))
                               << "Setting changed: appTheme = light";
        QTest::newRow("pane layout") << 0 << "paneLayoutPicker" << 0 << "viewMode"
                                     << QVariant(QStringLiteral("singlePane"))
                                     << "Setting changed: viewMode = singlePane";
        QTest::newRow("hidden files") << 0 << "showHiddenFilesToggle" << -1 << "showHiddenFiles" << QVariant(true)
                                      << "Setting changed: showHiddenFiles = true";
        QTest::newRow("single click") << 0 << "openFolderOnSingleClickToggle" << -1 << "openFolderOnSingleClick"
                                      << QVariant(true) << "Setting changed: openFolderOnSingleClick = true";
        QTest::newRow("quick access") << 0 << "showsQuickAccessToggle" << -1 << "sidebarShowsQuickAccess"
                                      << QVariant(false) << "Setting changed: sidebarShowsQuickAccess = false";
        QTest::newRow("desktop") << 0 << "showsDesktopToggle" << -1 << "quickAccessShowsDesktop" << QVariant(false)
                                 << "Setting changed: quickAccessShowsDesktop = false";
        QTest::newRow("downloads") << 0 << "showsDownloadsToggle" << -1 << "quickAccessShowsDownloads"
                                   << QVariant(false) << "Setting changed: quickAccessShowsDownloads = false";
        QTest::newRow("recents folders") << 0 << "recentsIncludeFoldersToggle" << -1 << "recentsIncludeFolders"
                                         << QVariant(false) << "Setting changed: recentsIncludeFolders = false";
        QTest::newRow("hide addresses") << 1 << "hideConnectionAddressesToggle" << -1 << "hideConnectionAddresses"
                                        << QVariant(false) << "Setting changed: hideConnectionAddresses = false";
    }

    // One body serves both kinds of control: a segment of 0 or more is clicked in a picker, and -1
    // means the control is a check box.
    void aControlStoresItsSettingAndLogsIt()
    {
        QFETCH(int, tab);
        QFETCH(QString, control);
        QFETCH(int, segment);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, line);

        SettingsView *window = openWindow();
        // The tab is chosen first, so the click lands on a visible page and the lookup by name
        // stays within that page.
        window->tabs()->setCurrentIndex(tab);
        QWidget *page = window->tabs()->currentWidget();
        const qsizetype logMark = loggedText().size();
        if (segment >= 0) {
            auto *picker = child<SegmentedPicker>(page, control);
            QVERIFY(picker);
            QTest::mouseClick(picker->segment(segment), Qt::LeftButton);
            QCOMPARE(picker->currentIndex(), segment);
        } else {
            auto *box = child<QCheckBox>(page, control);
            QVERIFY(box);
            QTest::mouseClick(box, Qt::LeftButton);
            QCOMPARE(box->isChecked(), stored.toBool());
        }
        // The whole list is compared, so a control that also wrote some other setting would fail
        // here.
        QCOMPARE(storedSettingKeys(), QStringList{key});
        // Compared as text, so it makes no difference whether a switch comes back as a boolean or
        // as the word true.
        QCOMPARE(defaults().value(key).toString(), stored.toString());
        QCOMPARE(settingLinesSince(logMark), QStringList{line});
    }

    void aChangeMadeElsewhereIsShownAndLogged()
    {
        // The window is open before the writes, so this is about following a change and not about
        // reading values at the start.
        SettingsView *window = openWindow();
        GeneralSettingsTab *general = window->generalTab();
        const qsizetype logMark = loggedText().size();
        // As the toolbar's pane switch and hidden-files toggle write them.
        defaults().setValue(QStringLiteral("viewMode"), QStringLiteral("singlePane"));
        defaults().setValue(QStringLiteral("showHiddenFiles"), true);
        QCOMPARE(general->paneLayoutPicker()->currentIndex(), 0);
        QVERIFY(general->showHiddenFiles()->isChecked());
        // A write that leaves the shown value as it was is no change.
        defaults().setValue(QStringLiteral("appTheme"), QStringLiteral("dark"));
        // Three writes give two lines: the theme was already shown as Dark by default, so storing
        // dark adds a key but no log line.
        QCOMPARE(settingLinesSince(logMark),
                 (QStringList{QStringLiteral("Setting changed: viewMode = singlePane"),
                              QStringLiteral("Setting changed: showHiddenFiles = true")}));
    }

    void quickAccessOffGreysOutItsGroupOnly()
    {
        SettingsView *window = openWindow();
        GeneralSettingsTab *general = window->generalTab();
        const QList<QCheckBox *> group{general->showsDesktop(), general->showsDownloads(),
                                       general->recentsIncludeFolders()};
        // Turning Downloads off first gives the group mixed states, Desktop on and Downloads off.
        // A group that was reset or switched as a whole would then show up.
        QTest::mouseClick(general->showsDownloads(), Qt::LeftButton);
        const qsizetype logMark = loggedText().size();

        QTest::mouseClick(general->showsQuickAccess(), Qt::LeftButton);
        for (QCheckBox *box : group)
            QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
        // Disabled boxes keep their own check marks; they are greyed out, not switched off.
        QCOMPARE(general->showsDesktop()->isChecked(), true);
        QCOMPARE(general->showsDownloads()->isChecked(), false);

        QTest::mouseClick(general->showsQuickAccess(), Qt::LeftButton);
        for (QCheckBox *box : group)
            QVERIFY(box->isEnabled());
        QCOMPARE(general->showsDownloads()->isChecked(), false);
        // The second click stores true and does not remove the key, so Quick Access still counts
        // as stored. It is listed before Downloads, although Downloads was written first, because
        // of the order of settingKeys.
        QCOMPARE(storedSettingKeys(),
                 (QStringList{QStringLiteral("sidebarShowsQuickAccess"), QStringLiteral("quickAccessShowsDownloads")}));
        QCOMPARE(settingLinesSince(logMark),
                 (QStringList{QStringLiteral("Setting changed: sidebarShowsQuickAccess = false"),
                              QStringLiteral("Setting changed: sidebarShowsQuickAccess = true")}));
    }

    void theMenuCommandOpensOneWindow()
    {
        CorvanthelApp app;
        QMainWindow *main = app.openMainWindow();
        QAction *settings = main->findChild<QAction *>(QStringLiteral("settingsAction"));
        QVERIFY(settings && settings->isEnabled());
        settings->trigger();
        // Read straight after the trigger, so the window has to exist and be visible when the
        // command returns.
        SettingsView *first = SettingsView::current();
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->windowTitle(), QStringLiteral("Settings"));
        // The expected size comes from the screen the window is really on, so the test holds on a
        // low screen too.
        QCOMPARE(first->size(), first->fittedSize(first->screen()->availableGeometry()));
        QStringList titles;
        for (int tab = 0; tab < first->tabs()->count(); ++tab)
            titles << first->tabs()->tabText(tab);
        QCOMPARE(titles, (QStringList{QStringLiteral("General"), QStringLiteral("Security"),
                                      QStringLiteral("Advanced")}));

        // A second trigger must return to the same window. Comparing the pointer alone could miss
        // an extra one, so the visible top-level windows are counted as well.
        settings->trigger();
        QCOMPARE(SettingsView::current(), first);
        int open = 0;
        // The condition covers both the cast and the visibility, so a widget adds 1 if it is a
        // visible settings window and 0 otherwise.
        for (QWidget *widget : QApplication::topLevelWidgets())
            open += qobject_cast<SettingsView *>(widget) && widget->isVisible() ? 1 : 0;
        QCOMPARE(open, 1);
    }

    void escapeClosesTheWindow()
    {
        // A guarded pointer, because Escape may delete the window while the test still refers to
        // it.
        QPointer<SettingsView> window = openWindow();
        window->activateWindow();
        // Keyboard focus belongs to the active window, so without this wait the application might
        // have no focus widget to send the key to.
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Wherever the focus is inside: here the first tab's first control.
        const QList<QWidget *> controls = window->tabs()->currentWidget()->findChildren<QWidget *>();
        // Takes the first visible widget that Tab can reach, so the test does not depend on which
        // control the page begins with.
        const auto control = std::find_if(controls.cbegin(), controls.cend(), [](const QWidget *widget) {
            return widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus);
        });
        QVERIFY(control != controls.cend());
        (*control)->setFocus();
        QVERIFY(window->isAncestorOf(QApplication::focusWidget()));
        // The key goes to the focused control and not to the window, so it also shows that the
        // control does not keep Escape for itself.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // The null check comes first, since the window may already be deleted when the condition
        // is tried again.
        QTRY_VERIFY(!window || !window->isVisible());
        QVERIFY(!SettingsView::current() || !SettingsView::current()->isVisible());
    }

    void infoButtonsOpenAndCloseTheirOwnPopovers()
    {
        SettingsView *window = openWindow();
        const QList<SettingInfoButton *> buttons = infoButtons(window->generalTab());
        QCOMPARE(buttons.size(), 2);
        SettingInfoButton *layout = buttons[0];
        SettingInfoButton *recents = buttons[1];
        QCOMPARE(layout->toolTip(), QStringLiteral("What is this?"));
        QCOMPARE(layout->accessibleName(), QStringLiteral("What is this?"));

        clickOnScreen(layout);
        QVERIFY(layout->isPresented());
        QFrame *popover = layout->popover();
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        auto *text = popover->findChild<QLabel *>(QStringLiteral("settingInfoText"));
        QCOMPARE(text->text(), layout->text());
        QVERIFY(text->text().startsWith(QStringLiteral("Shows one or two file browser panes")));
        QCOMPARE(text->width(), SettingInfoButton::textWidth);
        // The content is the text column plus the padding on both sides; contentsRect leaves the
        // frame out.
        QCOMPARE(popover->contentsRect().width(), SettingInfoButton::textWidth + 2 * SettingInfoButton::padding);
        // Wrapped into several lines, never wider.
        QVERIFY(text->height() > 2 * text->fontMetrics().height());

        QCOMPARE(recents->text(), QStringLiteral("Show recently opened and created folders in Recents, alongside files."));
        // The open popover sees this press first and closes. The button must not take the same
        // press as a wish to open it again.
        clickOnScreen(layout);
        QTRY_VERIFY(!layout->isPresented());

        // Two buttons in view at once: the Advanced tab's first two.
        window->tabs()->setCurrentWidget(window->advancedTab());
        const QList<SettingInfoButton *> advanced = infoButtons(window->advancedTab());
        QVERIFY(advanced.size() >= 2);
        SettingInfoButton *refresh = advanced[0];
        SettingInfoButton *retention = advanced[1];
        clickOnScreen(refresh);
        QVERIFY(refresh->isPresented());

        // A press on the other button closes this popover and opens that one.
        clickOnScreen(retention);
        // Both results are waited for, as the press that closes the first popover reaches the
        // second button later, as a posted event.
        QTRY_VERIFY(!refresh->isPresented());
        QTRY_VERIFY(retention->isPresented());
        QVERIFY(retention->popover()->findChild<QLabel *>(QStringLiteral("settingInfoText"))->text().startsWith(
            QStringLiteral("Opening a remote file downloads a copy")));

        // A press on its own button closes it, and the next press opens it again.
        clickOnScreen(retention);
        // Closing with its own button must not bring back the popover of the button used before.
        QTRY_VERIFY(!retention->isPresented());
        QVERIFY(!refresh->isPresented());
        clickOnScreen(retention);
        QTRY_VERIFY(retention->isPresented());
        // Closing from code takes effect at once, so no waiting is needed here.
        retention->setPresented(false);
        QVERIFY(!retention->isPresented());
    }

    void theSecurityExplanationKeepsItsParagraphs()
    {
        SettingsView *window = openWindow();
        const QList<SettingInfoButton *> buttons = infoButtons(window->securityTab());
        QCOMPARE(buttons.size(), 1);
        // Within a paragraph the sentences run on with a plain space; between paragraphs a blank
        // line must survive.
        QVERIFY(buttons[0]->text().contains(QStringLiteral("recording. Each row")));
        QVERIFY(buttons[0]->text().contains(QStringLiteral("apart.\n\nOn by default.")));
        // An empty text still opens a popover of the full width.
        SettingInfoButton empty(QString(), window);
        // A child added to a window that is already visible stays hidden until it is shown. The
        // button lives on the stack with the window as its parent, which works because it is
        // destroyed at the end of this test, before the cleanup slot closes the window.
        empty.show();
        empty.setPresented(true);
        QVERIFY(empty.isPresented());
        // The width comes from the fixed text column, so a popover with no text is as wide as one
        // with several paragraphs.
        QCOMPARE(empty.popover()->contentsRect().width(), SettingInfoButton::textWidth + 2 * SettingInfoButton::padding);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS_WITHOUT_QT_WARNINGS(SettingsWindowTest)
#include "tst_settings_window.moc"
