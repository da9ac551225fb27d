/*
 * Finds a terminal program, builds the arguments its kind needs, and starts it detached. openAt()
 * and run() both go through start(), which checks the program and the folder before launching and
 * turns each failure into a text for the caller. launchFor() starts nothing itself, so the
 * arguments can be looked at without opening a window.
 */
#include "platform/TerminalLauncher.h"

#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString TerminalLauncher::terminalProgram()
{
    const QString configured = UserDefaults::standard().stringValue(QLatin1String(settingKey)).trimmed();
    if (!configured.isEmpty()) {
        // A path, or a program name looked up on PATH; never a command line.
        const QString found = QFileInfo(configured).isAbsolute() ? configured
                                                                 : QStandardPaths::findExecutable(configured);
        // A configured program that is missing or not executable is passed over without an error,
        // and the search below goes on.
        if (!found.isEmpty() && QFileInfo(found).isExecutable())
            return found;
    }
    for (const char *candidate : {"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(candidate));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

TerminalLauncher::Launch TerminalLauncher::launchFor(const QString &program, const QString &folder,
                                                     const QStringList &command)
{
    // The program is started under the name given here; the resolved name below only picks the
    // argument style. The folder is also kept as working directory, which is all that terminals
    // without a folder option get.
    Launch launch{program, {}, folder};
    // x-terminal-emulator may be any of them: decide by what it resolves to.
    const QString name = QFileInfo(QFileInfo(program).canonicalFilePath().isEmpty()
                                       ? program
                                       : QFileInfo(program).canonicalFilePath())
                             .fileName();
    // A prefix match, so that a wrapper such as "gnome-terminal.wrapper" counts too. For the
    // folder /srv and the command {"vim", "a b"} the arguments become "--working-directory=/srv",
    // "--", "vim", "a b".
    if (name.startsWith(QLatin1String("gnome-terminal"))) {
        // The window belongs to a server process that does not inherit our
        // working directory.
        launch.arguments << QStringLiteral("--working-directory=") + folder;
        if (!command.isEmpty())
            launch.arguments << QStringLiteral("--") << command;
    } else if (name == QLatin1String("konsole")) {
        launch.arguments << QStringLiteral("--workdir") << folder;
        if (!command.isEmpty())
            launch.arguments << QStringLiteral("-e") << command;
    } else if (!command.isEmpty()) {
        // xterm and the Debian alternatives take the rest of the line as the command.
        launch.arguments << QStringLiteral("-e") << command;
    }
    return launch;
}

namespace {

TerminalLauncher::Result start(const QString &folder, const QStringList &command)
{
    const QString program = TerminalLauncher::terminalProgram();
    if (program.isEmpty())
        return {false, QStringLiteral("No terminal application is installed.")};
    // Checked first so that the user reads about the folder and not a general start error.
    if (!QFileInfo(folder).isDir())
        return {false, QStringLiteral("The folder “%1” does not exist.").arg(folder)};
    const TerminalLauncher::Launch launch = TerminalLauncher::launchFor(program, folder, command);
    QProcess process;
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    process.setWorkingDirectory(launch.workingDirectory);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // Success means the process was started, not that its window opened or that the command in it
    // worked.
    if (!process.startDetached(&pid))
        return {false, process.errorString()};
    return {true, {}};
}

} // namespace

TerminalLauncher::Result TerminalLauncher::openAt(const QString &folder)
{
    return start(folder, {});
}

TerminalLauncher::Result TerminalLauncher::run(const QString &folder, const QStringList &command)
{
    return start(folder, command);
}
