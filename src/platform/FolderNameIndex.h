#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// Finds folders by the words of their names across the local disks: through
// plocate's database when plocate is installed and has one, otherwise by a
// breadth-first walk of the home folder and the mounted volumes that skips
// hidden folders and never follows links. A folder matches when every token
// begins a word of its name, ignoring case and accents. Runs on the calling
// (worker) thread; stops at the deadline or when cancelled and returns what
// it found by then.
namespace FolderNameIndex {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Options
{
    QStringList roots;          // where the walk starts; empty: the home folder and the mounted volumes
    QString plocateProgram;     // empty: "plocate" from PATH; "-" never uses plocate
    QString plocateDatabase;    // empty: plocate's own default database
    int maximumResults = 20000; // keeps a search for a common word bounded
};

QStringList find(const QStringList &tokens, qint64 deadlineMsecsSinceEpoch, const CancelFlag &cancel,
                 const Options &options = {});

// The walk alone (used when plocate cannot answer).
QStringList walk(const QStringList &tokens, qint64 deadlineMsecsSinceEpoch, const CancelFlag &cancel,
                 const Options &options);

// Whether every token begins a word of the name (case and accents ignored).
// Words start after any character that is not a letter or digit, and at a
// lower-case letter followed by a capital ("camelCase").
bool nameMatches(const QString &name, const QStringList &tokens);

// The text with accents removed and case folded, for comparisons.
QString folded(const QString &text);

}
