#pragma once

#include "services/local/FolderSizeStore.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// Measures how many bytes local folders hold: the logical size, the sum of
// the lengths of all entries below the folder that are not folders, hidden
// entries neither counted nor descended, links counted as themselves, a file
// with several names counted once, other file systems mounted below left out.
// Recent results stay in memory (the first 2000 in, first out), results in
// the folder-size store are reused while the folder's modification date has
// not moved, and a folder is measured at most once at a time: callers
// asking meanwhile share that measurement. Lives on the GUI thread; the
// measuring, and every look at a folder's date, runs on worker threads.
class FileSizeCalculator : public QObject
{
    Q_OBJECT
public:
    // A measurement gives up when stop is asked for; its figure is then thrown away.
    using Measure = std::function<qint64(const QString &folderPath, std::stop_token stop)>;

    static constexpr qsizetype maxCacheEntries = 2000;

    static FileSizeCalculator &shared();

    // measure defaults to directorySize; tests pass their own to watch it.
    explicit FileSizeCalculator(std::shared_ptr<FolderSizeStore> store, Measure measure = {},
                                QObject *parent = nullptr);
    ~FileSizeCalculator() override;

    // Puts a size into the memory cache.
    void remember(qint64 size, const QString &folderPath);
    // The folder's size, measured when nothing valid is known. A folder
    // that cannot be read measures 0; a measurement that breaks down throws
    // what broke it, to every caller sharing it, and keeps nothing.
    QCoro::Task<qint64> size(QString folderPath);
    // A size only if one is known without measuring. The folder's date, which
    // a stored size is checked against, is read on a worker: the folder may
    // be on a slow mount.
    QCoro::Task<std::optional<qint64>> cachedSize(QString folderPath);
    // Moves the known sizes of a folder and of everything below it, in
    // memory and on disk; the shared calculator does so when the
    // notification hub reports a moved path.
    void renameFolder(const QString &oldPath, const QString &newPath);
    // Forgets the sizes of folders and of everything below them, in memory
    // and on disk (removed paths), in one pass over each.
    void forgetFolders(const QStringList &folderPaths);
    // Forgets one folder's size (not those of its subfolders or parents), or
    // every size when no folder is given, which also empties the cache file.
    void invalidate(const std::optional<QString> &folderPath = std::nullopt);

    FolderSizeStore &persistentStore() const { return *m_store; }
    bool isMeasuring(const QString &folderPath) const;

    // Stops the walks of every measurement under way, and of any started
    // later, at once; their figures are not kept. The calculator does so when
    // it goes, the shared one also when the application quits.
    void stopMeasurements();

    // The measurement itself, started on the calling thread, which folder
    // readers of a pool of its own join on a large tree: one directory read
    // per folder and one look at each entry. It stays on the folder's file
    // system, as mounted file systems below it are not part of the folder,
    // and counts a file with several names once. Returns 0 once stop is asked for.
    static qint64 directorySize(const QString &folderPath, std::stop_token stop = {});

private:
    struct Measured
    {
        qint64 size = 0;
        std::optional<qint64> modifiedAt; // the folder's date before the measurement
        std::exception_ptr failure;
    };
    struct Measurement
    {
        QFuture<Measured> result;
        quint64 serial = 0;
    };

    std::shared_ptr<FolderSizeStore> m_store;
    std::stop_source m_stop;
    Measure m_measure;
    QHash<QString, qint64> m_cache;
    QList<QString> m_cacheOrder;
    QHash<QString, Measurement> m_inFlight;
    quint64 m_nextSerial = 0;
};
