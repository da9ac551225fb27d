#pragma once

#include "models/FileItem.h"

#include <QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The folder sizes one file list shows: a bounded memory of measured sizes
// keyed by folder path, which folders are being measured, and the progress of
// folders whose subfolders are measured one by one. Views read it
// synchronously; the table redraws through onChange and onReloadAll.
// Measuring goes through the shared FileSizeCalculator, which works off the
// GUI thread and persists every result; sizes found in the persisted cache
// are used while the folder's date from the listing still matches.
// GUI thread only.
class FolderSizeManager : public QObject
{
    Q_OBJECT
public:
    struct Progress
    {
        int done = 0;
        int total = 0;
        bool operator==(const Progress &other) const = default;
    };

    static constexpr int maxSizeEntries = 2000;

    explicit FolderSizeManager(QObject *parent = nullptr);
    ~FolderSizeManager() override;

    const QHash<QString, qint64> &sizes() const { return m_sizes; }
    const QSet<QString> &calculating() const { return m_calculating; }
    const QHash<QString, Progress> &subfolderProgress() const { return m_subfolderProgress; }
    // Stored paths, oldest first: the eviction order.
    const QList<QString> &sizeOrder() const { return m_sizeOrder; }

    // Called after one path's size or state changed, and after an
    // invalidation dropped sizes. The table sets them to redraw cells.
    std::function<void(const QString &path)> onChange;
    std::function<void()> onReloadAll;

    // Remembers a size; beyond maxSizeEntries the oldest stored path goes.
    // An existing path keeps its place in the order. Calls no callback.
    void setSize(qint64 size, const QString &path);
    void removeSize(const QString &path);
    // Moves the sizes of a renamed folder and of everything below it; every
    // manager does so when the notification hub reports a moved path.
    void renamePaths(const QString &oldPath, const QString &newPath);
    // Forgets the sizes of folders and of everything below them (removed
    // paths), in one pass over the sizes.
    void removePaths(const QStringList &paths);

    // The size to show: remembered, else a still valid persisted one (which
    // is then remembered), else nothing.
    std::optional<qint64> size(const FileItem &item);
    // The same without storing anything: sorting never changes what the views observe.
    std::optional<qint64> cachedSize(const FileItem &item) const;

    // Measures one folder in the background, unless it is known or being measured.
    void calculateSize(const FileItem &item);
    // Measures each direct subfolder in turn, reporting progress, then adds
    // the folder's own files.
    void calculateSubfolderSizes(const FileItem &item);
    // Forgets everything known about a folder, the persisted size included, and measures it again.
    void recalculate(const FileItem &item);
    // The measurement itself: remembered, else the calculator's cache, else
    // measured. A measurement that fails leaves the folder unknown (not
    // measuring) and throws.
    QCoro::Task<qint64> runCalculation(QString path);

    // After a reload: forgets the listed folders that are not being measured.
    void invalidate(const QList<FileItem> &items);
    // Forgets every remembered size, as a new manager knows none; folders
    // being measured still get theirs when the measurement ends.
    void forgetAll();

Q_SIGNALS:
    void sizesChanged();
    void calculatingChanged();
    void subfolderProgressChanged();

private:
    void setCalculating(const QString &path, bool calculating);
    void setSubfolderProgress(const QString &path, std::optional<Progress> progress);
    void notifyChange(const QString &path);
    // The persisted size when the listing's date of the folder still matches it.
    static std::optional<qint64> persistedSize(const FileItem &item);
    // Started through the detaching helper, which logs and shows a failure.
    QCoro::Task<> measure(QString path);
    QCoro::Task<> measureSubfolders(FileItem item);
    QCoro::Task<> measureAgain(FileItem item);

    QHash<QString, qint64> m_sizes;
    QSet<QString> m_calculating;
    QHash<QString, Progress> m_subfolderProgress;
    QList<QString> m_sizeOrder;
};
