#pragma once

#include <QList>
#include <QString>

#include <optional>

// The freedesktop list of recently used files ("recently-used.xbel" in the
// data home), which desktop applications and file managers share. Reading
// never changes the file; adding rewrites it atomically and keeps every
// other application's entries as they were.
namespace RecentlyUsedList {

struct Bookmark
{
    QString path;     // local files only; other URLs are skipped
    QString mimeType; // empty when the entry names none
    std::optional<qint64> added;    // milliseconds since the epoch
    std::optional<qint64> modified;
    std::optional<qint64> visited;
};

struct ReadResult
{
    bool ok = true; // false when the file exists but cannot be read or parsed
    QList<Bookmark> bookmarks;
};

QString defaultFilePath();

// A missing file is an empty, successful list.
ReadResult read(const QString &filePath = defaultFilePath());

// Records that Corvanthel opened the file now: updates its entry (modified,
// visited and our application's count) or adds one. Returns false when the
// list could not be written; the earlier file is then left untouched.
bool addFile(const QString &path, const QString &mimeType = {}, qint64 nowMsecs = -1,
             const QString &filePath = defaultFilePath());

// addFile() for a file the user just opened, on a background queue so the
// caller never waits for the disk; writes happen one at a time, in order.
void noteFileOpened(const QString &path);
// Returns when every noteFileOpened() so far has been written.
void waitForPendingWrites();

}
