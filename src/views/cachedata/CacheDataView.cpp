/*
 * Fills a sheet of three cache rows and keeps their figures in step with the stores behind them.
 * The two folder-size rows are read and cleared within one call, so refreshSizes() can follow a
 * removal directly. The opened-file row works through detached coroutines, whose results come back
 * to setOpenedFiles() and openedFilesClearFinished(). A generation number, raised by each clear,
 * decides whether a returning measurement may still be shown, and a count of running clears
 * decides when the folder may be opened.
 */
#include "views/cachedata/CacheDataView.h"

#include "platform/DesktopLaunch.h"
#include "platform/DetachedTask.h"
#include "platform/FileManagerReveal.h"
#include "services/local/FolderSizeStore.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "views/cachedata/CacheRowView.h"
#include "views/widgets/InsetList.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/SymbolIcons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// A missing file counts as zero bytes, so a row whose file was just deleted shows no size.
qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

}

// The sheet borrows these stores and never deletes them. They must outlive not only the sheet but
// also the tasks it starts, which keep using the opened-file cache after the sheet is gone.
CacheDataView::Stores CacheDataView::Stores::shared()
{
    return {&FolderSizeStore::shared(), &RemoteFolderSizeStore::shared(), &RemoteFileCache::shared()};
}

QString CacheDataView::entriesText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" entries");
}

// Zero takes the plural as well: an empty cache reads "0 files".
QString CacheDataView::filesText(int count)
{
    return count == 1 ? QStringLiteral("1 file") : QString::number(count) + QStringLiteral(" files");
}

CacheDataView::CacheDataView(Stores stores, QWidget *parent)
    : QDialog(parent)
    , m_stores(stores)
{
    setObjectName(QStringLiteral("cacheDataView"));
    setWindowTitle(QString::fromUtf8(title));
    setFixedSize(fixedSize);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    auto *symbol = new QLabel;
    symbol->setPixmap(SymbolIcons::icon(QStringLiteral("internaldrive")).pixmap(QSize(22, 22), devicePixelRatioF()));
    header->setSpacing(8);
    header->addWidget(symbol);
    auto *heading = new QLabel(QString::fromUtf8(title));
    heading->setObjectName(QStringLiteral("cacheDataTitle"));
    QFont headline = heading->font();
    headline.setWeight(QFont::DemiBold);
    heading->setFont(headline);
    header->addWidget(heading);
    header->addStretch(1);
    stack->addLayout(header);
    stack->addWidget(divider());

    auto *list = new InsetList;
    // The functions ask the store for its path at the moment of the click. They may hold the
    // sheet's pointer because the rows end up inside it and are destroyed with it.
    m_localRow = new CacheRowView(
        QStringLiteral("Local Folder Sizes"),
        [this] { revealFile(m_stores.localFolderSizes->filePath()); }, [this] { clearLocalFolderSizes(); });
    m_localRow->setObjectName(QStringLiteral("localFolderSizesRow"));
    m_remoteRow = new CacheRowView(
        QStringLiteral("Remote Folder Sizes"),
        [this] { revealFile(m_stores.remoteFolderSizes->filePath()); }, [this] { clearRemoteFolderSizes(); });
    m_remoteRow->setObjectName(QStringLiteral("remoteFolderSizesRow"));
    m_openedFilesRow = new CacheRowView(
        QStringLiteral("Opened Remote Files"), [this] { showOpenedFilesFolder(); }, [this] { clearOpenedFiles(); });
    m_openedFilesRow->setObjectName(QStringLiteral("openedFilesRow"));
    list->addRow(m_localRow);
    list->addRow(m_remoteRow);
    list->addRow(m_openedFilesRow);

    auto *inset = new QWidget;
    auto *insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(12, 12, 12, 12);
    insetLayout->addWidget(list);
    insetLayout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A list of three rows with nothing to scroll to by key: no Tab stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(inset);
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns the background filling of its widget on.
    inset->setAutoFillBackground(false);
    ScrollerStyler::style(scroll);
    stack->addWidget(scroll, 1);
    stack->addWidget(divider());

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    stack->addLayout(footer);

    // The rows must exist by now, as these calls write into them. Zeros go in first because the
    // real figures of the opened files come only with the measurement.
    setOpenedFiles({});
    refreshSizes();
    loadOpenedFiles();
}

// The call returns at once and does not wait for the sheet to close. The returned pointer is dead
// once the sheet has closed, so a caller that keeps it needs a QPointer.
CacheDataView *CacheDataView::present(QWidget *window)
{
    auto *sheet = new CacheDataView(Stores::shared(), window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Without a window to be modal to, the sheet blocks the whole application instead.
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->show();
    return sheet;
}

void CacheDataView::refreshSizes()
{
    m_localCacheSize = fileSize(m_stores.localFolderSizes->filePath());
    m_localCacheEntries = m_stores.localFolderSizes->count();
    m_remoteCacheSize = fileSize(m_stores.remoteFolderSizes->filePath());
    m_remoteCacheEntries = m_stores.remoteFolderSizes->count();
    m_localRow->setSubtitle(entriesText(m_localCacheEntries));
    m_localRow->setSize(m_localCacheSize);
    m_remoteRow->setSubtitle(entriesText(m_remoteCacheEntries));
    m_remoteRow->setSize(m_remoteCacheSize);
}

// The generation is handed over as it stands now, so the task can later tell whether a clear came
// in between.
void CacheDataView::loadOpenedFiles()
{
    ++m_measurementsRunning;
    startDetached(measure(this, m_stores.openedFiles, m_openedFilesGeneration),
                  QStringLiteral("Measuring opened remote files failed"));
}

QCoro::Task<> CacheDataView::measure(QPointer<CacheDataView> self, RemoteFileCache *cache, int generation)
{
    const RemoteFileCache::Usage usage = co_await cache->usage();
    // The sheet may have been deleted during the wait, so no member is touched before this check.
    if (!self)
        co_return;
    // The count falls for an outdated result too, otherwise isLoadingOpenedFiles() would stay true
    // after a clear.
    --self->m_measurementsRunning;
    // A measurement started at generation 0 and overtaken by a clear finds 1 here, and its figures
    // from before the clear are dropped.
    if (self->m_openedFilesGeneration == generation)
        self->setOpenedFiles(usage);
}

void CacheDataView::setOpenedFiles(RemoteFileCache::Usage usage)
{
    m_openedFiles = usage;
    m_openedFilesRow->setSubtitle(filesText(usage.files));
    m_openedFilesRow->setSize(usage.bytes);
    Q_EMIT openedFilesChanged();
}

void CacheDataView::revealFile(const QString &path)
{
    FileManagerReveal::showItems({path});
}

// The figures are read back, not set to zero, so a file that could not be deleted goes on showing
// its size.
void CacheDataView::clearLocalFolderSizes()
{
    m_stores.localFolderSizes->removeAll();
    QFile::remove(m_stores.localFolderSizes->filePath());
    refreshSizes();
}

void CacheDataView::clearRemoteFolderSizes()
{
    m_stores.remoteFolderSizes->removeAll();
    QFile::remove(m_stores.remoteFolderSizes->filePath());
    refreshSizes();
}

void CacheDataView::showOpenedFilesFolder()
{
    // A clear still deleting the folder would take a folder made now with it.
    if (m_clearsRunning > 0) {
        // A flag and not a count: several clicks during a clear open the folder once.
        m_openFolderAfterClear = true;
        return;
    }
    openOpenedFilesFolder();
}

void CacheDataView::openOpenedFilesFolder()
{
    const QString root = RemoteFileCache::rootDirectory();
    // The folder may not exist, as after a clear, and the file manager needs something to open. An
    // existing folder is left as it is.
    QDir().mkpath(root);
    DesktopLaunch::open(QUrl::fromLocalFile(root), QStringLiteral("Couldn't Open the Folder"), window());
}

// The generation goes up before anything else, so that a measurement already running cannot bring
// the old figures back. The row shows zeros at once, ahead of the deletion on disk.
void CacheDataView::clearOpenedFiles()
{
    ++m_openedFilesGeneration;
    ++m_clearsRunning;
    setOpenedFiles({});
    startDetached(clear(this, m_stores.openedFiles), QStringLiteral("Clearing opened remote files failed"));
}

QCoro::Task<> CacheDataView::clear(QPointer<CacheDataView> self, RemoteFileCache *cache)
{
    co_await cache->clearAll();
    // The deletion runs to its end without the sheet; only the report back needs it.
    if (self)
        self->openedFilesClearFinished();
}

// With two clears overlapping, the first to finish lowers the count from 2 to 1 and returns. The
// second brings it to 0, opens the folder if that was asked for, and sends the one signal for
// both.
void CacheDataView::openedFilesClearFinished()
{
    if (--m_clearsRunning > 0)
        return;
    if (m_openFolderAfterClear) {
        m_openFolderAfterClear = false;
        openOpenedFilesFolder();
    }
    Q_EMIT openedFilesCleared();
}
