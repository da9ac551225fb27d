#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

// Finds folders by the words of their names across the local disks: through
// plocate's database when plocate answers, otherwise by a breadth-first walk
// of the home folder and the mounted volumes that skips hidden folders and
// never follows links below a starting folder. A folder matches when every
// token begins a word of its name, ignoring case and accents.
namespace FolderNameIndex {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Options
{
    QStringList roots;          // where the walk starts; empty: the home folder and the mounted volumes
    QString plocateProgram;     // empty: "plocate" from PATH; "-" never uses plocate
    QString plocateDatabase;    // empty: the system's database, which plocate reads with its own group
    int maximumResults = 20000; // keeps a search for a common word bounded
};

// The folders one search has found so far. Its workers add to it while the
// caller may read it at any moment, so a caller that stops waiting still has
// everything found by then.
class Findings
{
public:
    explicit Findings(int maximum)
        : m_maximum(maximum)
    {
    }
    // False once the maximum is reached.
    bool add(const QString &path);
    QStringList paths() const;
    bool isFull() const;

private:
    mutable std::mutex m_mutex;
    QStringList m_paths;
    int m_maximum;
};

// Searches until done, the deadline or cancellation, adding to `found` as it
// goes; meant for a thread the caller may abandon. Each starting folder of
// the walk gets a thread of its own, so a folder on a dead mount holds up
// only its own walk, and a walk still stuck there from an earlier search
// keeps later searches from starting another one.
void find(const QStringList &tokens, qint64 deadlineMsecsSinceEpoch, const CancelFlag &cancel, const Options &options,
          const std::shared_ptr<Findings> &found);

// Whether every token begins a word of the name (case and accents ignored).
// Words start after any character that is not a letter or digit, and at a
// lower-case letter followed by a capital ("camelCase").
bool nameMatches(const QString &name, const QStringList &tokens);

// The text with accents removed and case folded, for comparisons.
QString folded(const QString &text);

}
