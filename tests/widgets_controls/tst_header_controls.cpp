#include "TestHome.h"

#include "platform/UserDefaults.h"
#include "services/shared/AppLogger.h"
#include "views/shared/HiddenFilesToggle.h"
#include "views/shared/PaneModeSwitcher.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>

namespace {

QStringList settingLines()
{
    AppLogger::shared().flush();
    QFile log(AppLogger::shared().filePath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("Setting changed: showHiddenFiles")))
            lines.append(line.section(QStringLiteral("] "), -1));
    }
    return lines;
}

}

class HeaderControlsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hiddenFilesToggleFlipsTheSettingAndLogsEachChange()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.remove(QStringLiteral("showHiddenFiles"));
        HiddenFilesToggle toggle(defaults);
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QCOMPARE(toggle.toolTip(), QStringLiteral("Show Hidden Files"));
        const QStringList before = settingLines();

        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(defaults.boolValue(QStringLiteral("showHiddenFiles"), false), true);
        QCOMPARE(toggle.toolTip(), QStringLiteral("Hide Hidden Files"));
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(defaults.boolValue(QStringLiteral("showHiddenFiles"), true), false);
        QCOMPARE(toggle.toolTip(), QStringLiteral("Show Hidden Files"));

        const QStringList lines = settingLines().mid(before.size());
        QCOMPARE(lines, (QStringList{QStringLiteral("Setting changed: showHiddenFiles = true"),
                                     QStringLiteral("Setting changed: showHiddenFiles = false")}));

        // Another window changing the setting redraws this button.
        defaults.setValue(QStringLiteral("showHiddenFiles"), true);
        QCOMPARE(toggle.toolTip(), QStringLiteral("Hide Hidden Files"));
    }

    void paneModeSwitcherKeepsOneSegmentOn()
    {
        PaneModeSwitcher switcher(ViewMode::dualPane);
        QSignalSpy changes(&switcher, &PaneModeSwitcher::viewModeChanged);
        switcher.show();
        QVERIFY(QTest::qWaitForWindowExposed(&switcher));
        QCOMPARE(switcher.button(ViewMode::singlePane)->toolTip(), QStringLiteral("Single Pane"));
        QCOMPARE(switcher.button(ViewMode::dualPane)->toolTip(), QStringLiteral("Dual Pane"));
        QVERIFY(switcher.button(ViewMode::dualPane)->isActive());
        QVERIFY(!switcher.button(ViewMode::singlePane)->isActive());

        // The current layout clicked again stays, and stays on.
        QTest::mouseClick(switcher.button(ViewMode::dualPane), Qt::LeftButton);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(switcher.viewMode(), ViewMode::dualPane);
        QVERIFY(switcher.button(ViewMode::dualPane)->isActive());
        QVERIFY(switcher.button(ViewMode::dualPane)->isChecked());

        QTest::mouseClick(switcher.button(ViewMode::singlePane), Qt::LeftButton);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().value<ViewMode>(), ViewMode::singlePane);
        QVERIFY(switcher.button(ViewMode::singlePane)->isActive());
        QVERIFY(!switcher.button(ViewMode::dualPane)->isActive());
        QVERIFY(!switcher.button(ViewMode::dualPane)->isChecked());
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(HeaderControlsTest)
#include "tst_header_controls.moc"
