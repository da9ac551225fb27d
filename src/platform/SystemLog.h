#pragma once

#include <QString>

// The system log (syslog, picked up by the journal). Receives the bare message.
namespace SystemLog {
enum class Level { Debug, Info, Warning, Error };
void write(Level level, const QString &message);
}
