/*
 * Maps the four levels to syslog priorities and sends the message as UTF-8, opening the log once
 * on first use.
 */
#include "platform/SystemLog.h"

#include <mutex>
#include <syslog.h>

void SystemLog::write(Level level, const QString &message)
{
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("corvanthel", LOG_PID, LOG_USER); });
    int priority = LOG_INFO;
    switch (level) {
    case Level::Debug: priority = LOG_DEBUG; break;
    case Level::Info: priority = LOG_INFO; break;
    case Level::Warning: priority = LOG_NOTICE; break;
    case Level::Error: priority = LOG_ERR; break;
    }
    // The fixed "%s" keeps percent signs in a message from being read as a format.
    syslog(priority, "%s", message.toUtf8().constData());
}
