// The details panel for a photo, for several items and for a volume, and
// the image viewer over the same photo.
#include "GalleryRegistry.h"
#include "TestWaits.h"

#include "services/local/FolderSizeManager.h"
#include "views/details/FileDetailsLoader.h"
#include "views/details/FileDetailsPanel.h"
#include "services/local/DirectoryListing.h"
#include "views/details/VolumeStorageDetails.h"
#include "views/local/FileListView.h"
#include "views/viewer/ImageViewerWindow.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

QTemporaryDir &detailsFolder()
{
    // Made on first use and kept until the process exits, since destroying the QTemporaryDir
    // removes the files. All pages here that need files share this one folder.
    static QTemporaryDir dir = [] {
        QTemporaryDir made;
        writeGallerySamples(made.path(), {
                                             {"Holiday", -1, 86400 * 4},
                                             {"Receipts", -1, 86400 * 20},
                                             {"itinerary.pdf", 184000, 7200},
                                             {"packing list.txt", 2300, 3600},
                                         });
        // A landscape: sky, sun and two hills.
        QImage photo(1200, 800, QImage::Format_RGB32);
        QPainter painter(&photo);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, 800);
        sky.setColorAt(0, QColor(58, 110, 190));
        // The last colour is reached at 0.7 of 800, which is y = 560, the height where the far
        // hill starts at the left edge. Below that the gradient keeps this colour.
        sky.setColorAt(0.7, QColor(250, 196, 140));
        painter.fillRect(photo.rect(), sky);
        // Without a pen the sun and the hills are filled shapes with no outline.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 226, 120));
        painter.drawEllipse(QPointF(860, 330), 90, 90);
        QPainterPath far;
        far.moveTo(0, 560);
        // The curve is the ridge, running from the left edge to the right one. The two lines after
        // it go down to the bottom corners, so the fill covers everything below the ridge.
        far.cubicTo(300, 420, 600, 640, 1200, 500);
        far.lineTo(1200, 800);
        far.lineTo(0, 800);
        painter.setBrush(QColor(70, 120, 90));
        painter.drawPath(far);
        QPainterPath near;
        near.moveTo(0, 700);
        near.cubicTo(400, 600, 800, 760, 1200, 660);
        near.lineTo(1200, 800);
        near.lineTo(0, 800);
        painter.setBrush(QColor(40, 84, 60));
        // Drawn after the far hill so that it covers the lower part of it.
        painter.drawPath(near);
        // Painting has to end before the image is saved, while the painter is still in scope.
        painter.end();
        // The pages below look the photo up by this name, and the suffix selects the PNG format.
        photo.save(made.filePath(QStringLiteral("sunset over the hills.png")));
        return made;
    }();
    return dir;
}

// The name has to match an entry made in detailsFolder(), and the first call creates that folder.
FileItem sample(const QString &name)
{
    return FileItem::fromPath(detailsFolder().filePath(name));
}

// Serves two kinds of page: one where the page is the panel itself and one where the panel lies
// somewhere inside it. It waits until a preview exists and none is being generated, because either
// condition alone could hold too early. The result is dropped, so after the time limit the page
// goes on without a preview.
void waitForPreview(QWidget *page)
{
    auto *panel = qobject_cast<FileDetailsPanel *>(page);
    if (!panel)
        panel = page->findChild<FileDetailsPanel *>();
    (void)QTest::qWaitFor([panel] { return !panel->loader()->preview().isNull() && !panel->loader()->isGeneratingPreview(); },
                    TestWaits::limit);
}

const GalleryPage filePage({QStringLiteral("details-panel-file"), QSize(300, 620),
                            [] {
                                // The photo also appears in other pages, so the cache is emptied
                                // to make this page generate its preview whatever ran before.
                                FileDetailsLoader::clearPreviewCache();
                                auto *panel = new FileDetailsPanel(nullptr);
                                panel->setCurrentFolder(detailsFolder().path());
                                panel->setItems({sample(QStringLiteral("sunset over the hills.png"))});
                                return panel;
                            },
                            waitForPreview});

const GalleryPage selectionPage({QStringLiteral("details-panel-selection"), QSize(300, 420),
                                 [] {
                                     auto *box = new QWidget;
                                     auto *sizes = new FolderSizeManager(box);
                                     // 734003200 bytes is 700 * 1024 * 1024. Holiday thus has a
                                     // known size before the panel sees it, while Receipts is
                                     // given none here.
                                     sizes->setSize(734003200, detailsFolder().filePath(QStringLiteral("Holiday")));
                                     auto *layout = new QVBoxLayout(box);
                                     layout->setContentsMargins(0, 0, 0, 0);
                                     auto *panel = new FileDetailsPanel(sizes, box);
                                     // The lookup finds nothing, so no size stored elsewhere can
                                     // enter the picture. It is set before the items for which it
                                     // could be asked.
                                     panel->setStoredSizeLookup([](const QString &) { return std::nullopt; });
                                     panel->setItems({sample(QStringLiteral("Holiday")), sample(QStringLiteral("Receipts")),
                                                      sample(QStringLiteral("itinerary.pdf")),
                                                      sample(QStringLiteral("packing list.txt"))});
                                     layout->addWidget(panel);
                                     return box;
                                 },
                                 {}});

const GalleryPage volumePage({QStringLiteral("details-panel-volume"), QSize(300, 560),
                              [] {
                                  auto *panel = new QWidget;
                                  panel->setAutoFillBackground(true);
                                  auto *layout = new QVBoxLayout(panel);
                                  layout->setContentsMargins(0, 0, 0, 0);
                                  auto *volume = new VolumeStorageDetails(panel);
                                  // Fixed figures, so the picture is the same on every machine.
                                  VolumeStorageInfo info{QStringLiteral("System"), QStringLiteral("ext4"), true,
                                                         512'110'190'592, 187'340'000'000, 187'340'000'000};
                                  DiskUsageTool::Entry tool{QString(), QStringLiteral("Disk Usage Analyzer"), QString(), {}};
                                  // The figures and the tool entry are handed over directly, so
                                  // the page does not depend on the disks or programs of the
                                  // machine.
                                  volume->applyResult(info, tool);
                                  layout->addWidget(volume);
                                  return panel;
                              },
                              {}});

// A viewer window at the page's size over sample files, grabbed once its area reached `state`.
GalleryPageInfo viewerPage(const QString &name, QSize size, QStringList files, int start, ImageViewerWindow::AreaState state)
{
    // This function runs while the page constants are initialized, so it only stores data. The
    // sample folder and the window are first touched inside the callbacks, which capture by value
    // because they outlive the arguments.
    return {name, size,
            [files, start] {
                ImageViewerRequest request;
                for (const QString &file : files)
                    request.urls << QUrl::fromLocalFile(detailsFolder().filePath(file));
                // The index counts within the files as listed: in the first viewer page, 1 is the
                // photo between the PDF and the text file.
                request.startIndex = start;
                auto *window = new ImageViewerWindow(request);
                // Keeps the window at the page's size instead of letting it fill the screen when
                // first shown.
                window->setFillsScreenOnFirstShow(false);
                return window;
            },
            [state](QWidget *page) {
                // The cast relies on the builder above having returned this type. The wait ends at
                // the wanted state or at the time limit, and the outcome is not checked.
                auto *window = static_cast<ImageViewerWindow *>(page);
                (void)QTest::qWaitFor([window, state] { return window->areaState() == state; }, TestWaits::limit);
            }};
}

const GalleryPage imageShown(viewerPage(QStringLiteral("image-viewer"), QSize(760, 540),
                                        {QStringLiteral("itinerary.pdf"), QStringLiteral("sunset over the hills.png"),
                                         QStringLiteral("packing list.txt")},
                                        1, ImageViewerWindow::AreaState::shown));
// The PDF is the only file and the expected state is failed. Waiting for shown here would run
// until the time limit.
const GalleryPage imageFailed(viewerPage(QStringLiteral("image-viewer-failure"), QSize(520, 360),
                                         {QStringLiteral("itinerary.pdf")}, 0, ImageViewerWindow::AreaState::failed));

}

namespace {

// The panel in its place beside the local table.
const GalleryPage listWithPanel({QStringLiteral("details-panel-in-list"), QSize(900, 520),
                                 [] {
                                     auto *list = new FileListView(false, {});
                                     // The listing goes in before the selection, because a name
                                     // can only be selected once its row exists.
                                     list->setListing(DirectoryListing::read(detailsFolder().path(), true).items,
                                                      detailsFolder().path());
                                     list->selectFileNames({QStringLiteral("sunset over the hills.png")});
                                     list->setDetailsPanelWidth(ValueBinding::constant(300));
                                     // Switched on last, when the photo is selected and the width
                                     // is bound. waitForPreview() then finds the panel as a child
                                     // of the list.
                                     list->setShowDetailsPanel(true);
                                     return list;
                                 },
                                 waitForPreview});

}
