/*
 * Gives the test process one temporary home: install() creates the folder once and points the home
 * and XDG variables into it, so it must run before the application object exists. path() is empty
 * until then; fixture() does not depend on it and only joins names to the compiled-in fixtures
 * folder.
 */
#include "TestHome.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
QTemporaryDir *homeDir = nullptr;
}

void TestHome::install()
{
    if (homeDir)
        return;
    homeDir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/corvanthel-test-XXXXXX"));
    if (!homeDir->isValid())
        qFatal("cannot create a temporary home for the test");
    const QByteArray home = QFile::encodeName(homeDir->path());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_STATE_HOME", home + "/.local/state");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    // Desktop, Documents and Downloads resolve under the temporary home too.
    qputenv("XDG_CONFIG_DIRS", home + "/.config-dirs");
    for (const char *sub : {"/.config", "/.local/share", "/.local/state", "/.cache"})
        QDir().mkpath(homeDir->path() + QLatin1String(sub));
    // Static destructors do not free a plain pointer's target, so this removes the folder.
    std::atexit([] {
        delete homeDir;
        homeDir = nullptr;
    });
}

QString TestHome::path()
{
    return homeDir ? homeDir->path() : QString();
}

QString TestHome::fixture(const QString &relative)
{
    return QStringLiteral(CORVANTHEL_FIXTURES_DIR "/") + relative;
}
