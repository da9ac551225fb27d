#pragma once

#include <QDateTime>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QFileSystemWatcher;

// One entry of the local file index: what is known of a file without
// reading it again. Dates are milliseconds since the epoch, keyed by the
// attribute names below.
struct MetadataItem
{
    static constexpr auto lastUsedDateKey = "lastUsedDate";
    static constexpr auto dateAddedKey = "dateAdded";

    QString path;
    // The file's identity on its volume ("device:inode", links followed), read
    // on the worker with everything else; empty when it could not be read.
    QString identity;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<qint64> contentChangeDate;
    QHash<QString, qint64> dates;
};

// A standing query of the local file index. It gathers its results on a
// worker thread after start(), announces them with didFinishGathering(), then
// watches its sources and announces fresh results with didUpdate(), at most
// once per batching interval. Results are replaced only on the GUI thread and
// never while updates are disabled. Nothing here touches the disk on the GUI
// thread: each gathering runs on a thread of its own (one stuck on a dead
// mount is left behind, and the next skips what it is stuck on), and the
// file watches live on a thread of theirs.
class MetadataQuery : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr int defaultBatchingMsecs = 2000;

    ~MetadataQuery() override;

    // False when the index cannot be read; the query then stays stopped.
    bool start();
    void stop();
    // Gathers again now, without waiting for the batching interval.
    void refresh();
    bool isRunning() const { return m_running; }
    void disableUpdates() { m_updatesEnabled = false; }
    void enableUpdates();
    void setBatchingInterval(int msecs) { m_batchTimer.setInterval(msecs); }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // How far ahead of this clock a date may lie and still count as come: a
    // share's server, or the computer a synced file was saved on, may run a
    // little ahead. A date further ahead is no change of this week (it would
    // head the list until it comes).
    static constexpr qint64 clockSlackMsecs = 2 * 60 * 1000;
    // Whether a date has come by now, as every source bounds its dates.
    static bool hasCome(qint64 date, qint64 now) { return date <= now + clockSlackMsecs; }

    qsizetype resultCount() const { return m_results.size(); }
    const MetadataItem &resultAt(qsizetype index) const { return m_results.at(index); }
    const QList<MetadataItem> &results() const { return m_results; }

Q_SIGNALS:
    void didFinishGathering();
    void didUpdate();

protected:
    explicit MetadataQuery(QObject *parent = nullptr);

    struct Gathering
    {
        QList<MetadataItem> results;
        QStringList watchedPaths; // the folders and files whose changes call for a new gathering
    };

    // Whether the index can be read at all (checked by start()).
    virtual bool canStart() const = 0;
    // Runs on a worker thread: every result as of now.
    virtual std::function<Gathering()> gatherer() const = 0;

    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    // The start of the day `days` days before today, as "today(-days)" means in the index's language.
    QDateTime startOfDayBefore(int days) const;

    // One status read for a result (links not followed), on the worker, with
    // the birth time as the added date when asked. Gives nothing when the path
    // is gone, or when an earlier read of it has not returned for seconds (a dead mount).
    static std::optional<MetadataItem> itemAt(const QString &path, bool withDateAdded);

    // Called by start() once the index can be read, before the first gathering,
    // and by stop(); a query that keeps state for its worker makes it anew here.
    virtual void willStart() {}
    virtual void didStop() {}
    // Off for a query whose gatherings are long by nature rather than stuck:
    // a change then waits for the running gathering instead of starting
    // another beside it.
    void setAbandonsSlowGatherings(bool abandons) { m_abandonsSlowGatherings = abandons; }
    // A source changed: gathers again within the batching interval.
    void sourcesChanged();

private:
    static constexpr qint64 abandonGatheringAfterMsecs = 3000;

    void gather();
    void gathered();
    void watch(const QStringList &paths);

    bool m_running = false;
    bool m_updatesEnabled = true;
    bool m_gathering = false;
    qint64 m_gatheringSince = 0;
    bool m_pendingGather = false;
    bool m_abandonsSlowGatherings = true;
    bool m_finishedFirstGathering = false;
    std::optional<QList<MetadataItem>> m_deferredResults;
    QList<MetadataItem> m_results;
    QFutureWatcher<Gathering> *m_watcher = nullptr;
    QFileSystemWatcher *m_fileWatcher = nullptr;
    QTimer m_batchTimer;
    QTimer m_abandonTimer;
    Clock m_clock;
};

// Recently used files from the freedesktop recently-used list: files with a
// use date that were used or added since the start of the day a week ago and
// whose type is a document, picture, sound, movie, text or archive. A date
// that has not come (hasCome) counts for nothing.
class RecentlyUsedQuery : public MetadataQuery
{
    Q_OBJECT
public:
    static constexpr int days = 7;
    explicit RecentlyUsedQuery(QString listPath = {}, QObject *parent = nullptr);

    static bool isContentType(const QString &mimeType);

protected:
    bool canStart() const override;
    std::function<Gathering()> gatherer() const override;

private:
    QString m_listPath;
};

// Folders added since the start of the day a week ago, up to two levels below
// the given folders (the added date is the folder's birth time where the file
// system records one, else its status change time).
class AddedFoldersQuery : public MetadataQuery
{
    Q_OBJECT
public:
    static constexpr int days = 7;
    static constexpr int depth = 2;
    explicit AddedFoldersQuery(QStringList scopes, QObject *parent = nullptr);

protected:
    bool canStart() const override { return true; }
    std::function<Gathering()> gatherer() const override;

private:
    QStringList m_scopes;
};

// The folders visited in Corvanthel, as the disk has them now: one result for
// each visited path that exists, without dates (the visits carry those).
// Gathered again on refresh().
class VisitedFoldersQuery : public MetadataQuery
{
    Q_OBJECT
public:
    using PathsFunction = std::function<QStringList()>;
    // The paths are taken on the GUI thread when a gathering starts.
    explicit VisitedFoldersQuery(PathsFunction paths, QObject *parent = nullptr);

protected:
    bool canStart() const override { return true; }
    std::function<Gathering()> gatherer() const override;

private:
    PathsFunction m_paths;
};
