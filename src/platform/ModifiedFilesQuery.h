#pragma once

#include "platform/MetadataQuery.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <memory>

class QSocketNotifier;
struct statx;

// Files below a folder (the home folder) that were modified since the start
// of the day a week ago and whose type is a document, picture, sound, movie,
// text or archive: what Recents has to go on for a user whose programs keep no
// recently-used list. A birth alone does not count: a copy, an extraction or a
// checkout keeps the dates of what it copies, and a week of them would push
// the user's own documents out of the list. Source code and scripts are not
// documents. Hidden entries are left out, as an index leaves them out.
//
// The folder is taken as the user has it: links on the way to it are
// followed, links below it never. Only the folder's own file system is
// walked: a mount point below it (a network share, a FUSE mount of a cloud
// drive, a bind mount, a tmpfs) is known from the mount table without being
// touched, since even one status read of a dead network mount never returns,
// and a folder mounted on after the table was read is known by the kernel's
// mark on a mount's root. A device number of its own proves nothing: each
// btrfs subvolume has one, and the user's projects may be subvolumes; but a
// read-only subvolume is a snapshot, the same documents once more as they
// were, and is left out. A date that has not come (hasCome) is no change
// of this week.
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
    // leave it as their week ends, and join it once a date they had ahead
    // of the clock has come) and, when the walk could not see or watch
    // every folder, walked again to catch up on changes there.
    static constexpr int catchUpMsecs = 10 * 60 * 1000;

    ModifiedFilesQuery(QString root, int limit, QObject *parent = nullptr);
    ~ModifiedFilesQuery() override;

    // Whether a file of this name is a document, picture, sound, movie, text or archive.
    static bool isContentName(const char *name);
    // Whether a file of this type is one: content, but not source code or a script.
    static bool isDocumentType(const QString &mimeType);
    // Whether an entry is the root of a mount, as the kernel marks it.
    static bool isMountRoot(const struct statx &entry);
    // Whether an open folder is a read-only btrfs subvolume: a snapshot.
    // self is its status, with its inode number.
    static bool isReadOnlySubvolume(int folder, const struct statx &self);
    // The mount points strictly below realRoot in a mount table (the text of
    // /proc/self/mountinfo), by the folder holding each of them, spelled
    // below root: the path the walk takes to the same folder.
    static QHash<QByteArray, QSet<QByteArray>> mountPointsBelow(const QByteArray &mountTable,
                                                                const QByteArray &realRoot, const QByteArray &root);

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
