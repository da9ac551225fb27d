#pragma once

#include "services/remote/RemoteFileCache.h"

#include <QDialog>
#include <QPointer>

class CacheRowView;
class FolderSizeStore;
class RemoteFolderSizeStore;

// The "Cache Data" sheet: the three caches kept on disk (local folder
// sizes, remote folder sizes, opened remote files) with the size each takes,
// a button to show each in the file manager and one to clear it. The
// figures are read when the sheet opens and after each Clear; the opened
// files are measured off the GUI thread, so that row shows zeros until the
// measurement comes back. Nothing here asks for confirmation.
class CacheDataView : public QDialog
{
    Q_OBJECT
public:
    struct Stores
    {
        FolderSizeStore *localFolderSizes;
        RemoteFolderSizeStore *remoteFolderSizes;
        RemoteFileCache *openedFiles;

        static Stores shared();
    };

    static constexpr auto title = "Cache Data";
    static constexpr QSize fixedSize{400, 360};

    explicit CacheDataView(Stores stores, QWidget *parent = nullptr);
    // Opens a sheet on the window (window-modal, gone once closed).
    static CacheDataView *present(QWidget *window);

    // " entries" has no singular form; files do: "1 file", "2 files".
    static QString entriesText(qsizetype count);
    static QString filesText(int count);

    qint64 localCacheSize() const { return m_localCacheSize; }
    qsizetype localCacheEntries() const { return m_localCacheEntries; }
    qint64 remoteCacheSize() const { return m_remoteCacheSize; }
    qsizetype remoteCacheEntries() const { return m_remoteCacheEntries; }
    RemoteFileCache::Usage openedFiles() const { return m_openedFiles; }
    // A measurement of the opened files has not come back yet.
    bool isLoadingOpenedFiles() const { return m_measurementsRunning > 0; }

    CacheRowView *localRow() const { return m_localRow; }
    CacheRowView *remoteRow() const { return m_remoteRow; }
    CacheRowView *openedFilesRow() const { return m_openedFilesRow; }

    // Reads the two folder-size figures again (cheap: one file size and one count each).
    void refreshSizes();
    // Measures the opened-file cache in the background.
    void loadOpenedFiles();

    void revealFile(const QString &path);
    void clearLocalFolderSizes();
    void clearRemoteFolderSizes();
    void showOpenedFilesFolder();
    void clearOpenedFiles();

Q_SIGNALS:
    // The opened files' figures changed (a measurement came back, or a Clear).
    void openedFilesChanged();
    // A clear of the opened files has finished on disk.
    void openedFilesCleared();

private:
    void setOpenedFiles(RemoteFileCache::Usage usage);
    void openOpenedFilesFolder();
    void openedFilesClearFinished();
    // Static, so they outlive a sheet that closes while they run.
    static QCoro::Task<> measure(QPointer<CacheDataView> self, RemoteFileCache *cache, int generation);
    static QCoro::Task<> clear(QPointer<CacheDataView> self, RemoteFileCache *cache);

    Stores m_stores;
    qint64 m_localCacheSize = 0;
    qsizetype m_localCacheEntries = 0;
    qint64 m_remoteCacheSize = 0;
    qsizetype m_remoteCacheEntries = 0;
    RemoteFileCache::Usage m_openedFiles;
    // A measurement that started before the last Clear is not shown.
    int m_openedFilesGeneration = 0;
    int m_measurementsRunning = 0;
    int m_clearsRunning = 0;
    bool m_openFolderAfterClear = false;

    CacheRowView *m_localRow;
    CacheRowView *m_remoteRow;
    CacheRowView *m_openedFilesRow;
};
