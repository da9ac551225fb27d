#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The desktop's disk-usage analyser, found by its desktop entry. Linux has
// no storage page in its settings; this is where a user sees what fills a
// disk. Started with an argument list, never through a shell.
namespace DiskUsageTool {

struct Entry
{
    QString desktopFile; // where the entry was found
    QString name;        // its Name, for the button's help text
    QString program;     // resolved to an executable file
    QStringList arguments;
};

// The desktop ids looked for, in order of preference.
QStringList candidateIds();

// Reads one desktop entry: its Name and its Exec split into program and
// arguments, field codes (%f, %U, …) dropped. Nothing when the entry is
// hidden, has no Exec, or its program is not installed.
std::optional<Entry> readEntry(const QString &desktopFile);

// The first candidate installed in the XDG application folders.
std::optional<Entry> find();

// Starts the tool; returns why it could not be started, or an empty text.
QString launch(const Entry &entry);

}
