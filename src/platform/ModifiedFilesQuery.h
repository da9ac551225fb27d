#pragma once

#include "platform/MetadataQuery.h"

#include <QTimer>

#include <memory>

class QSocketNotifier;

// Files below a folder (the home folder) that were modified or born since the
// start of the day a week ago and whose type is a document, picture, sound,
// movie, text or archive: what Recents has to go on for a user whose programs
// keep no recently-used list. Hidden entries are left out, as an index leaves
// them out, and links are never followed.
//
// The first gathering walks the tree on its workers. Every folder walked is
// watched with inotify, and later gatherings look only at the entries the
// kernel reported: a busy home costs one status read per changed document,
// never a walk per change. Only the newest `limit` files are given out, one
// per file (hard links count once), as that is all a list of at most `limit`
// entries can use.
class ModifiedFilesQuery : public MetadataQuery
{
    Q_OBJECT
public:
    static constexpr int days = 7;
    // Bounds of a walk, so that a huge home never holds the list back. The
    // walk is breadth first: the folders nearest home, where documents live,
    // are read first, and what a bound cuts off is the depth of source
    // trees, caches and data sets that nobody opens as documents. 500,000
    // entries take a second or two from a warm cache; a walk bounded by them
    // ends even in a home of millions of files, and depth past sixteen
    // folders is generated trees, or folders nested without end.
    static constexpr int maximumEntries = 500000;
    static constexpr int maximumDepth = 16;
    // The inotify watches are shared by every program of the user: leave most of them to the others.
    static constexpr int maximumWatches = 16384;
    // While running, how often the list is checked against the clock (files
    // leave it as their week ends) and, when the walk could not see or watch
    // every folder, walked again to catch up on changes there.
    static constexpr int catchUpMsecs = 10 * 60 * 1000;

    ModifiedFilesQuery(QString root, int limit, QObject *parent = nullptr);
    ~ModifiedFilesQuery() override;

    // Whether a file of this name is a document, picture, sound, movie, text or archive.
    static bool isContentName(const char *name);

protected:
    bool canStart() const override { return true; }
    std::function<Gathering()> gatherer() const override;
    void willStart() override;
    void didStop() override;

private:
    struct Index;
    void readChanges();

    QString m_root;
    int m_limit;
    std::shared_ptr<Index> m_index;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_catchUpTimer;
};
