/*
 * Resolves folder paths from the environment as they are asked for, keeping no state between
 * calls. The base folders go through envPath(), the user folders through userDir(), which reads a
 * file under configHome(); both fall back to a path under home(). Paths are only put together
 * here: no folder is created or checked for existence.
 */
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

QString envPath(const char *name, const QString &fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(name);
    // The XDG spec ignores relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(AppPaths::home() + QLatin1Char('/') + fallbackUnderHome);
}

// Reads one XDG_*_DIR entry of user-dirs.dirs ("$HOME/Desktop" style values).
QString userDir(const char *key, const QString &fallbackName)
{
    // Found through configHome(), so setting XDG_CONFIG_HOME also changes which user-dirs.dirs is
    // read.
    QFile file(AppPaths::configHome() + QStringLiteral("/user-dirs.dirs"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Anchored at both ends: a commented-out entry, or one with text after the closing quote,
        // does not match.
        const QRegularExpression line(QStringLiteral("^%1=\"(.*)\"$").arg(QLatin1String(key)));
        while (!file.atEnd()) {
            const QString text = QString::fromUtf8(file.readLine()).trimmed();
            const auto m = line.match(text);
            if (!m.hasMatch())
                continue;
            QString value = m.captured(1);
            // Cutting five characters keeps the slash: with home "/home/a", "$HOME/Desktop"
            // becomes "/home/a/Desktop". No other variable is expanded.
            if (value.startsWith(QLatin1String("$HOME")))
                value = AppPaths::home() + value.mid(5);
            // The first absolute value wins; a relative one is passed over and the search goes on.
            if (QDir::isAbsolutePath(value))
                return QDir::cleanPath(value);
        }
    }
    return AppPaths::home() + QLatin1Char('/') + fallbackName;
}

} // namespace

QString AppPaths::home()
{
    const QString value = qEnvironmentVariable("HOME");
    // Cleaning drops a trailing slash, so "/home/a/" does not give a doubled one when callers
    // append '/'.
    return value.isEmpty() ? QDir::homePath() : QDir::cleanPath(value);
}

QString AppPaths::configHome() { return envPath("XDG_CONFIG_HOME", QStringLiteral(".config")); }
QString AppPaths::dataHome() { return envPath("XDG_DATA_HOME", QStringLiteral(".local/share")); }
QString AppPaths::stateHome() { return envPath("XDG_STATE_HOME", QStringLiteral(".local/state")); }
QString AppPaths::cacheHome() { return envPath("XDG_CACHE_HOME", QStringLiteral(".cache")); }

QString AppPaths::applicationSupport() { return dataHome() + QLatin1Char('/') + QLatin1String(productFolder); }
QString AppPaths::logsDirectory() { return stateHome() + QLatin1Char('/') + QLatin1String(productFolder); }
QString AppPaths::caches() { return cacheHome() + QLatin1Char('/') + QLatin1String(applicationId); }

QString AppPaths::desktop() { return userDir("XDG_DESKTOP_DIR", QStringLiteral("Desktop")); }
QString AppPaths::documents() { return userDir("XDG_DOCUMENTS_DIR", QStringLiteral("Documents")); }
QString AppPaths::downloads() { return userDir("XDG_DOWNLOAD_DIR", QStringLiteral("Downloads")); }
