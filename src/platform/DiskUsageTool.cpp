/*
 * Finds an installed disk usage program through its desktop file and starts it. find() goes
 * through the candidate ids, readEntry() turns a desktop file into a program path with arguments,
 * and launch() hands these to DesktopLaunch, whose empty text means success.
 */
#include "platform/DiskUsageTool.h"

#include "platform/DesktopLaunch.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace DiskUsageTool {

// The order is the preference: find() stops at the first usable one.
QStringList candidateIds()
{
    return {QStringLiteral("org.gnome.baobab.desktop"), QStringLiteral("baobab.desktop"),
            QStringLiteral("org.kde.filelight.desktop"), QStringLiteral("filelight.desktop"),
            QStringLiteral("qdirstat.desktop")};
}

std::optional<Entry> readEntry(const QString &desktopFile)
{
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Entry entry;
    entry.desktopFile = desktopFile;
    QString exec;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as desktop actions, can have a Name and Exec of their own, which
            // would overwrite the main ones.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Keys must match exactly, so a translated "Name[de]" is passed over and the plain name is
        // kept.
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return std::nullopt;
    }
    QStringList words = QProcess::splitCommand(exec);
    QStringList arguments;
    for (const QString &word : std::as_const(words)) {
        // A field code stands for files or URLs the launcher would pass; the tool is opened with none.
        if (word.size() == 2 && word.startsWith(QLatin1Char('%')) && word != QLatin1String("%%"))
            continue;
        // For example, "tool %U 50%%" ends as the program "tool" with the single argument "50%".
        QString argument = word;
        arguments << argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    // Also the way out when there was no Exec line, since an empty command splits into no words.
    if (arguments.isEmpty())
        return std::nullopt;
    const QString program = arguments.takeFirst();
    // A bare name is looked up in PATH and comes back empty when it isn't there.
    entry.program = program.startsWith(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (entry.program.isEmpty() || !QFileInfo(entry.program).isExecutable())
        return std::nullopt;
    entry.arguments = arguments;
    if (entry.name.isEmpty())
        entry.name = QFileInfo(entry.program).fileName();
    return entry;
}

std::optional<Entry> find()
{
    for (const QString &id : candidateIds()) {
        const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
        if (path.isEmpty())
            continue;
        // An unusable desktop file doesn't end the search; the next id is tried. Since locate()
        // returns only the first match, a hidden entry in the user's own folder also hides the
        // system's entry with that id.
        if (std::optional<Entry> entry = readEntry(path))
            return entry;
    }
    return std::nullopt;
}

QString launch(const Entry &entry)
{
    return DesktopLaunch::startProgram(entry.program, entry.arguments);
}

}
