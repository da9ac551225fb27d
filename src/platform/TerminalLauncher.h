#pragma once

#include <QString>
#include <QStringList>

// Opens the user's terminal emulator: the program the "terminalApplication"
// setting names, else the system's x-terminal-emulator, else the first of
// gnome-terminal, konsole and xterm that is installed. Programs are started
// with an argument list and never through a shell, so a folder name or a
// command argument is never read as shell text.
namespace TerminalLauncher {

inline constexpr auto settingKey = "terminalApplication";

struct Launch
{
    QString program;      // absolute path, empty when no terminal was found
    QStringList arguments;
    QString workingDirectory;
};

struct Result
{
    bool started = false;
    QString error; // why it did not start
};

// The terminal program to use, or an empty text when none is installed.
QString terminalProgram();

// What is started for a window in the folder, optionally running command
// (program first, then its arguments) instead of the login shell.
Launch launchFor(const QString &program, const QString &folder, const QStringList &command = {});

// Starts a terminal window in the folder (detached; it outlives Corvanthel).
Result openAt(const QString &folder);
// Starts a terminal window in the folder running command.
Result run(const QString &folder, const QStringList &command);

}
