#include "SlowDiskSync.h"
#include "TestHome.h"

#include "platform/UserDefaults.h"

#include <QFile>

namespace {

bool fileHolds(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

}

// The settings file is written while the disk takes its time; the GUI
// thread, which reads settings all the time, must never wait for it.
class SettingsSlowDiskTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsAndChangesGoOnWhileTheFileIsSynced()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setValue(QStringLiteral("viewMode"), QStringLiteral("singlePane"));
        defaults.flush();

        SlowDiskSync::hold();
        defaults.setValue(QStringLiteral("appTheme"), QStringLiteral("light"));
        // The write starts by itself and stops inside the disk's sync.
        QTRY_VERIFY(SlowDiskSync::callsInside() > 0);

        // Here, on the GUI thread, with the write still inside the sync.
        QCOMPARE(defaults.stringValue(QStringLiteral("appTheme")), QStringLiteral("light"));
        QCOMPARE(defaults.stringValue(QStringLiteral("viewMode")), QStringLiteral("singlePane"));
        QVERIFY(defaults.hasValue(QStringLiteral("appTheme")));
        QCOMPARE(defaults.userValues().size(), 2);
        defaults.setValue(QStringLiteral("showHiddenFiles"), true);
        defaults.remove(QStringLiteral("viewMode"));
        QVERIFY(!defaults.containsUserValue(QStringLiteral("viewMode")));
        QVERIFY2(SlowDiskSync::callsInside() > 0 && !SlowDiskSync::boundReached(),
                 "the reads waited until the sync was over");
        SlowDiskSync::release();

        // The changes made during the write are neither undone by it nor lost.
        defaults.flush();
        QCOMPARE(defaults.boolValue(QStringLiteral("showHiddenFiles"), false), true);
        QVERIFY(!defaults.hasValue(QStringLiteral("viewMode")));
        QVERIFY(fileHolds(defaults.filePath(), "appTheme=light"));
        QVERIFY(fileHolds(defaults.filePath(), "showHiddenFiles=true"));
        QVERIFY(!fileHolds(defaults.filePath(), "viewMode"));
    }
};

CORVANTHEL_TEST_MAIN_CORE(SettingsSlowDiskTest)
#include "tst_settings_slow_disk.moc"
