#pragma once

#include "services/local/FileCopyPlan.h"
#include "services/local/LocalReplace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include <qcoro/qcorotask.h>

// The file side of a local paste, driven by ClipboardService::paste on the
// GUI thread; every piece of file work is moved to worker threads.
namespace PasteEngine {

struct CopyJob
{
    QString source;      // the item to copy
    QString destination; // the destination folder plus the source's name
    // A temporary sibling of destination the copy is written to and then
    // put in place from: the copy never shows at destination half made,
    // and a failure removes only what carries this name.
    QString writeTarget;
    bool replacing = false; // an item was at destination when planned, and goes
    // The item it replaces as the user answered on it: only what still reads
    // so goes. Without it, the item as the job begins.
    std::optional<LocalReplace::Answered> answered;

    bool operator==(const CopyJob &other) const = default;
};

inline constexpr auto temporaryPrefix = ".corvanthel-tmp-";


// Whether source pasted into destinationFolder lands on itself (links in
// the folders' paths resolved, the item itself not).
bool landsOnItself(const QString &source, const QString &destinationFolder);

// One job per source that is to be copied, in source order: a source that
// lands on itself is skipped, one whose target exists (links not followed)
// is skipped unless replace is set, and then it replaces that item. With
// answered, only the items named there are replaced, each as answered on;
// another one found at a target is skipped. Throws FileOperationError,
// before anything is copied, when a folder would be pasted into itself or
// over a folder holding it. Blocks on the file system.
QList<CopyJob> planCopyJobs(const QStringList &sources, const QString &destinationFolder, bool replace,
                            const std::optional<LocalReplace::AnsweredItems> &answered = std::nullopt);

// planCopyJobs on a worker thread.
QCoro::Task<QList<CopyJob>> planCopyJobsOffThread(QStringList sources, QString destinationFolder, bool replace,
                                                  std::optional<LocalReplace::AnsweredItems> answered = std::nullopt);

// One job, blocking: copies to the write target, then puts the copy in
// place by a rename that never replaces, or swaps it with the item it
// replaces and removes of that one what still reads as answered on
// (LocalReplace). Throws FileOperationError, and then nothing of the job is
// left. Returns what was kept of a replaced item, and where. A replace is
// one of command's, which recorded it; without one, a command of its own.
LocalReplace::Outcome copyJob(const CopyJob &job, const FileCopyPlan &plan, const ByteProgressReporter::Report &report,
                              LocalReplace::Command *command = nullptr);

// Tells, without waiting, what a local replace of destination kept of the
// old item (LocalReplace::tell).
void tellReplaced(const QString &destination, const LocalReplace::Outcome &outcome);

// "Copying \"name\"" for one job, "Copying <n> items" for more.
QString progressTitle(const QList<CopyJob> &jobs);

// Copies the jobs one after another, reporting through the toast operation,
// and returns the names pasted. Throws FileOperationError at the first
// failure (a StoppedCopyError, naming the jobs done, when there were
// several); the jobs before it stay done.
QCoro::Task<QStringList> executeCopyJobs(QList<CopyJob> jobs, QUuid toastId);

}
