// The details panel as the file list shows it: which page it picks, what the
// loader fills in for a real file, and that a selection that moved on never
// shows the facts of the item it left; the volume block over the real root
// volume, and its disk-usage button.
#include "OpenedUrls.h"
#include "ScopedMotion.h"
#include "TestHome.h"
#include "TestImages.h"

#include "TestFiles.h"

#include "models/FileDateFormatter.h"
#include "platform/DiskUsageTool.h"
#include "platform/Formatting.h"
#include "platform/ThumbnailCache.h"
#include "services/local/FolderSizeManager.h"
#include "views/details/FileDetailsLoader.h"
#include "views/details/FileDetailsPanel.h"
#include "views/details/FilePreviewButton.h"
#include "views/details/StorageUsageBar.h"
#include "views/details/VolumeStorageDetails.h"
#include "views/local/FileListView.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QVariantAnimation>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

// stateChanged carries the new state as its first argument. Going through the recorded signals
// also finds a run that has already ended, which asking the animation for its state now would
// miss. An empty spy gives false.
bool everRan(const QSignalSpy &states)
{
    for (const QList<QVariant> &change : states) {
        if (change.first().value<QAbstractAnimation::State>() == QAbstractAnimation::Running)
            return true;
    }
    return false;
}

// The tests share the files that initTestCase writes into m_dir. Some drive a whole panel through
// setItems and setCurrentFolder, others take the loader or the volume block alone to control the
// order of events. Results that arrive later are polled for, while plain comparisons right after a
// call also require that the change was made within that call.
class TestDetailsPanel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Waits until a load that touches the preview has ended.
    static bool settled(FileDetailsLoader *loader)
    {
        // The flag is also down before a load has begun its preview. These 20 ms of event loop let
        // a load just started raise it, so that it is not taken for one that has ended.
        QTest::qWait(20);
        // Gives false when the time runs out, so callers have to check the result.
        return QTest::qWaitFor([loader] { return !loader->isGeneratingPreview(); }, TestWaits::limit);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestImages::writeImage(path(QStringLiteral("wide.png")), 300, 100));
        QVERIFY(TestImages::writeImage(path(QStringLiteral("tall.png")), 60, 120));
        // Orientation 6 means a quarter turn when shown: the 40 × 20 pixels stored here have to
        // come out as 20 × 40.
        QVERIFY(TestImages::writeJpegWithOrientation(path(QStringLiteral("turned.jpg")), 40, 20, 6));
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
    }

    // Qt Test runs this before each test function and each data row. The preview cache is static
    // and outlives the panels, so without this a file used by an earlier test could come from
    // memory and upset the counts of reads.
    void init() { FileDetailsLoader::clearPreviewCache(); }

    void aNewPreviewFadesIn_data() { ScopedMotion::addRows(); }

    // A new preview fades in over 0.2 s, easing in and out, unless motion is
    // reduced; then it is simply there.
    void aNewPreviewFadesIn()
    {
        QFETCH(QString, motion);
        QFETCH(bool, moves);
        // Made before the panel and kept until the test returns, so that the panel is built and
        // its fade decided under the motion setting of this row.
        const ScopedMotion scoped(motion);
        FileDetailsPanel panel(nullptr);
        panel.resize(280, 600);
        panel.show();
        FilePreviewButton *button = panel.previewButton();
        QCOMPARE(button->fade()->duration(), 200);
        QCOMPARE(button->fade()->easingCurve().type(), QEasingCurve::InOutQuad);
        // Attached before the items are set, or the start of the fade could go unrecorded.
        QSignalSpy states(button->fade(), &QAbstractAnimation::stateChanged);
        panel.setItems({FileItem::fromPath(path(QStringLiteral("turned.jpg")))});
        QTRY_VERIFY(!panel.loader()->preview().isNull());
        // Checks both directions: a row with motion must have seen the fade run, a row without it
        // must not have seen it run at all.
        QCOMPARE(everRan(states), moves);
        // An animation that never ran is Stopped as well, so this holds at once when motion is
        // reduced.
        QTRY_COMPARE(button->fade()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(button->look(), FilePreviewButton::Look::preview);
    }

    void theUsageBarMovesWithASpring_data() { ScopedMotion::addRows(); }

    // New figures move the bar's shares with a critically damped spring of
    // response 0.5 s (settled, to the eye, after about half a second), unless
    // motion is reduced; the first figures are simply shown.
    void theUsageBarMovesWithASpring()
    {
        QFETCH(QString, motion);
        QFETCH(bool, moves);
        const ScopedMotion scoped(motion);
        // Its curve once made Qt print "QEasingCurve: Invalid curve type" for every bar.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QEasingCurve")));
        // Built after the warning check is in place, because a warning printed while the bar is
        // being constructed has to count too.
        StorageUsageBar bar;
        QSignalSpy states(bar.animation(), &QAbstractAnimation::stateChanged);
        // 200 used of 1000 gives a share of 0.2. The empty spy shows that the first figures start
        // no animation, not even a very short one.
        bar.setFigures(1000, 200, 0);
        QVERIFY(states.isEmpty());
        QCOMPARE(bar.shownUsed(), 0.2);

        // The shares to reach are 600 / 1000 = 0.6 for used, and (600 + 100) / 1000 = 0.7 for used
        // and purgeable together.
        bar.setFigures(1000, 600, 100);
        QCOMPARE(everRan(states), moves);
        QCOMPARE(bar.animation()->duration(), StorageUsageBar::moveMs);
        // No event loop has run since the figures were set, so a moving bar must still be short of
        // its target. With reduced motion it may already be there, hence the condition.
        if (moves)
            QVERIFY(bar.shownUsed() < 0.6);
        QTRY_COMPARE(bar.animation()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(bar.shownUsed(), 0.6);
        QCOMPARE(bar.shownUsedAndPurgeable(), 0.7);

        // The spring's own course: from rest, without overshoot, 99% there near 0.53 s.
        QCOMPARE(StorageUsageBar::springProgress(0.0), 0.0);
        // The argument is the elapsed fraction of moveMs, from 0 to 1, not seconds. The curve has
        // to arrive at 1 at its end, or the bar would stop short of its figures.
        QCOMPARE(StorageUsageBar::springProgress(1.0), 1.0);
        double previous = 0;
        // A hundred even steps: no value may fall below the one before it or rise above 1, which
        // rules out both swinging back and overshoot.
        for (int step = 1; step <= 100; ++step) {
            const double now = StorageUsageBar::springProgress(step / 100.0);
            QVERIFY(now >= previous && now <= 1.0);
            previous = now;
        }
        // Seconds are turned into a fraction of the duration first. For a critically damped spring
        // of response 0.5 s the angular frequency is 2π / 0.5, so at 0.25 s the exponent is π and
        // the progress 1 − (1 + π)e^−π, about 0.82. At 0.53 s the same formula gives about 0.990,
        // just over the limit below.
        const double atHalf = StorageUsageBar::springProgress(0.25 / (StorageUsageBar::moveMs / 1000.0));
        QVERIFY2(atHalf > 0.8 && atHalf < 0.9, qPrintable(QString::number(atHalf)));
        QVERIFY(StorageUsageBar::springProgress(0.53 / (StorageUsageBar::moveMs / 1000.0)) > 0.99);
    }

    void picksThePageForTheSubject()
    {
        // Declared before the panel that is given its address, so it is destroyed after it.
        FolderSizeManager sizes;
        FileDetailsPanel panel(&sizes);
        panel.resize(280, 600);
        panel.show();
        QCOMPARE(panel.page(), FileDetailsRules::Page::noSelection);

        // Nothing selected in "/": the volume block once the folder's own item is read.
        panel.setCurrentFolder(QStringLiteral("/"));
        // The page and the figures are waited for separately: the page can change to the volume
        // block before the figures for it have been read.
        QTRY_COMPARE(panel.page(), FileDetailsRules::Page::volume);
        QCOMPARE(panel.volumeDetails()->volume(), QStringLiteral("/"));
        QTRY_COMPARE(panel.volumeDetails()->state(), VolumeStorageDetails::State::shown);
        QVERIFY(panel.volumeDetails()->info()->total > 0);

        // Several items: the summary; one: its details; the shown folder described when the selection empties.
        panel.setCurrentFolder(m_dir.path());
        // One image and one folder whose size nobody has set. The title counts both items, the
        // caption just the folder.
        panel.setItems({FileItem::fromPath(path(QStringLiteral("wide.png"))), FileItem::fromPath(path(QStringLiteral("folder")))});
        QCOMPARE(panel.page(), FileDetailsRules::Page::summary);
        QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("summaryTitle"))->text(), QStringLiteral("2 items selected"));
        QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("summaryCaption"))->text(),
                 QStringLiteral("1 folder size not calculated yet"));

        panel.setItems({FileItem::fromPath(path(QStringLiteral("folder")))});
        QCOMPARE(panel.page(), FileDetailsRules::Page::details);
        QCOMPARE(panel.factText(QStringLiteral("Kind")), QStringLiteral("Folder"));
        // Two dashes stand for a size that is not known. This is kept apart from a known size of
        // zero, which reads 0 KB further down.
        QCOMPARE(panel.factText(QStringLiteral("Size")), QStringLiteral("--"));
        QCOMPARE(panel.factText(QStringLiteral("Where")), m_dir.path());
        // factText gives nullopt for a row the panel does not have, as opposed to an empty text. A
        // folder has no dimensions row.
        QCOMPARE(panel.factText(QStringLiteral("Dimensions")), std::nullopt);
        // The row follows the list's folder sizes as they change.
        sizes.setSize(0, path(QStringLiteral("folder")));
        // The comparison follows without any waiting, so the panel has to take the new size over
        // while this signal is being delivered.
        Q_EMIT sizes.sizesChanged();
        QCOMPARE(panel.factText(QStringLiteral("Size")), QStringLiteral("0 KB"));

        panel.setItems({});
        // The folder's own item is read asynchronously, so there may be no subject yet on the
        // first tries; it is checked before its id is used. This folder is not the root of a
        // volume, so the details page is expected, not the volume block.
        QTRY_VERIFY(panel.subject() && panel.subject()->id == m_dir.path());
        QCOMPARE(panel.page(), FileDetailsRules::Page::details);
        // With neither items nor a folder there is nothing left to describe, and the page changes
        // at once.
        panel.setCurrentFolder(std::nullopt);
        QCOMPARE(panel.page(), FileDetailsRules::Page::noSelection);
        QTest::qWait(50);
    }

    void describesAnImageWithItsTurnedDimensions()
    {
        FileDetailsPanel panel(nullptr);
        panel.resize(280, 600);
        panel.show();
        const FileItem turned = FileItem::fromPath(path(QStringLiteral("turned.jpg")));
        panel.setItems({turned});
        FileDetailsLoader *loader = panel.loader();
        // The tooltip comes from the item's name, so it is right before anything has been loaded.
        QCOMPARE(panel.previewButton()->toolTip(), QStringLiteral("Open turned.jpg"));
        QTRY_VERIFY(!loader->preview().isNull());
        QVERIFY(settled(loader));
        QCOMPARE(panel.factText(QStringLiteral("Dimensions")), QStringLiteral("20 × 40 px"));
        QCOMPARE(loader->preview().size(), QSize(20, 40)); // turned, and never enlarged to the box
        // Not every file system reports a creation time. The test therefore asks that the row is
        // there exactly when the loader found a date, not that there is one.
        QVERIFY(panel.factText(QStringLiteral("Created")).has_value() == loader->creationDate().has_value());
        QCOMPARE(panel.previewButton()->look(), FilePreviewButton::Look::preview);

        // The same unchanged file again: from memory, without decoding.
        panel.setItems({FileItem::fromPath(path(QStringLiteral("folder")))});
        // The old preview has to be gone before the image is selected again. Otherwise the wait
        // for a preview further down could be met by the one left over.
        QTRY_VERIFY(loader->preview().isNull());
        QCOMPARE(panel.previewButton()->look(), FilePreviewButton::Look::icon);
        // Taken just before the image is selected again; an equal count afterwards proves that the
        // preview came from the cache.
        const int reads = FileDetailsLoader::previewReads();
        panel.setItems({turned});
        QTRY_VERIFY(!loader->preview().isNull());
        QVERIFY(!loader->isGeneratingPreview());
        QCOMPARE(FileDetailsLoader::previewReads(), reads);
    }

    // The list reloading the same item with a new date keeps what was loaded,
    // while the rows taken from the item follow it; a click opens the item.
    void aReloadedItemKeepsItsLoadAndTheButtonOpensIt()
    {
        FileDetailsPanel panel(nullptr);
        panel.resize(280, 600);
        panel.show();
        FileItem wide = FileItem::fromPath(path(QStringLiteral("wide.png")));
        panel.setItems({wide});
        QVERIFY(QTest::qWaitFor([&] { return !panel.loader()->preview().isNull(); }, TestWaits::limit));
        QVERIFY(settled(panel.loader()));
        const int reads = FileDetailsLoader::previewReads();
        // The cache key identifies the image data itself. A second decoding would give an equal
        // picture with another key, so comparing keys also catches a needless reload.
        const qint64 preview = panel.loader()->preview().cacheKey();
        // Deliberately not the size on disk. The file stays untouched and just the item changes,
        // here and by one minute (60,000 ms) in its date, which shows that these rows are taken
        // from the item.
        wide.size = 123456;
        *wide.modificationDate += 60'000;
        panel.setItems({wide});
        // Nothing is expected to happen, so there is no event to wait for; the pause gives an
        // unwanted reload time to show itself.
        QTest::qWait(150);
        QCOMPARE(FileDetailsLoader::previewReads(), reads);
        QCOMPARE(panel.loader()->preview().cacheKey(), preview);
        QCOMPARE(panel.factText(QStringLiteral("Size")), Formatting::byteCount(123456));
        QCOMPARE(panel.factText(QStringLiteral("Modified")), FileDateFormatter::string(*wide.modificationDate));

        OpenedUrls opened;
        // File URLs now go to the slot named "open" of this object instead of the desktop. The
        // handler has to be unset before the object goes out of scope.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        QTest::mouseClick(panel.previewButton(), Qt::LeftButton, {}, QPoint(4, 4)); // beside the picture
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // Comparing the whole list also rules out that one click opens the file twice.
        QCOMPARE(opened.urls, QList<QUrl>{wide.path()});
    }

    // A load that was overtaken writes nothing: the facts shown are always
    // those of the item selected last, however the loads interleave.
    void aSelectionThatMovedOnNeverShowsTheItemItLeft()
    {
        FileDetailsLoader loader;
        const FileItem wide = FileItem::fromPath(path(QStringLiteral("wide.png")));
        const FileItem tall = FileItem::fromPath(path(QStringLiteral("tall.png")));
        const FileItem folder = FileItem::fromPath(path(QStringLiteral("folder")));

        // QCoro tasks start running when they are created, so both loads are under way before
        // either is waited for.
        QCoro::Task<> first = loader.load(wide);
        QCoro::Task<> second = loader.load(tall);
        QCoro::waitFor(std::move(second));
        // The overtaken load is waited for last. A late write of its 300 × 100 result would have
        // happened by the time the facts are compared with those of the 60 × 120 image.
        QCoro::waitFor(std::move(first));
        QCOMPARE(loader.pixelSize(), std::optional(QSizeF(60, 120)));
        QCOMPARE(loader.preview().size(), QSize(60, 120));

        // Moving to a folder during the pause: the image is never decoded.
        FileDetailsLoader::clearPreviewCache();
        const int reads = FileDetailsLoader::previewReads();
        QCoro::Task<> image = loader.load(wide);
        // The flag goes up while the load is still in its pause before decoding. The folder has to
        // be selected within that pause for the read count to stay the same.
        QVERIFY(QTest::qWaitFor([&] { return loader.isGeneratingPreview(); }, TestWaits::limit));
        QCoro::waitFor(loader.load(folder));
        QCoro::waitFor(std::move(image));
        QCOMPARE(FileDetailsLoader::previewReads(), reads);
        QVERIFY(loader.preview().isNull());
        QCOMPARE(loader.pixelSize(), std::nullopt);
        // The overtaken load must not leave the flag up, or the loader would seem busy for a
        // folder that has no preview to wait for.
        QVERIFY(!loader.isGeneratingPreview());

        // A reset drops a running load the same way.
        QCoro::Task<> dropped = loader.load(tall);
        // Here no other item takes over, so the loader has to end up empty, even after the dropped
        // task has run to its end.
        loader.reset();
        QCoro::waitFor(std::move(dropped));
        QCOMPARE(loader.pixelSize(), std::nullopt);
        QVERIFY(loader.preview().isNull());
    }

    void otherFilesShowACurrentThumbnailElseTheirIcon()
    {
        const QString document = path(QStringLiteral("report.pdf"));
        QVERIFY(TestImages::writeImage(path(QStringLiteral("ignored.png")), 2, 2));
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement. The item is made after this, so that it carries the file's date.
        QVERIFY(QFile(document).open(QIODevice::WriteOnly));
        const FileItem item = FileItem::fromPath(document);
        FileDetailsLoader loader;
        QCoro::waitFor(loader.load(item));
        QVERIFY(loader.preview().isNull());

        const QString entry = ThumbnailCache::entryPath(document, "large");
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
        QImage thumbnail(200, 256, QImage::Format_ARGB32);
        thumbnail.fill(Qt::white);
        // Thumb::MTime holds whole seconds while the item's date is in milliseconds, hence the
        // division: 5,999 ms would be written as 5. The entry counts as current when this matches
        // the file's modification time.
        QVERIFY(TestImages::writePngWithText(entry, thumbnail,
                                             {{"Thumb::MTime", QByteArray::number(*item.modificationDate / 1000)}}));
        QCoro::waitFor(loader.load(item));
        QCOMPARE(loader.preview().size(), QSize(200, 256));
        // The size of the thumbnail must not be passed off as the dimensions of the document.
        QCOMPARE(loader.pixelSize(), std::nullopt);
    }

    void fileListFeedsThePanelItsSelection()
    {
        FileListView list(false, {});
        list.resize(900, 500);
        list.show();
        const QList<FileItem> items = {FileItem::fromPath(path(QStringLiteral("wide.png"))),
                                       FileItem::fromPath(path(QStringLiteral("tall.png")))};
        list.setListing(items, m_dir.path());
        // The panel is not built until it is first asked for. It then has to pick up the selection
        // that was made before it existed.
        QCOMPARE(list.detailsPanel(), nullptr);
        list.setSelection({items.at(1).id});
        list.setShowDetailsPanel(true);
        FileDetailsPanel *panel = list.detailsPanel();
        QVERIFY(panel);
        QCOMPARE(panel->subject()->id, items.at(1).id);
        list.setSelection({items.at(0).id, items.at(1).id});
        QCOMPARE(panel->page(), FileDetailsRules::Page::summary);

        // Hidden, it loads nothing; shown again, it describes the selection of now.
        list.setShowDetailsPanel(false);
        list.setSelection({items.at(0).id});
        // One item is selected by now, yet the hidden panel still has the summary of the two
        // before.
        QCOMPARE(panel->page(), FileDetailsRules::Page::summary);
        list.setShowDetailsPanel(true);
        // Hiding keeps the panel, so a pointer to it stays good across hiding and showing.
        QCOMPARE(list.detailsPanel(), panel);
        QCOMPARE(panel->subject()->id, items.at(0).id);
        QTRY_VERIFY(settled(panel->loader()));
    }

    void storageSettingsOpenTheDiskUsageToolOrHide()
    {
        VolumeStorageDetails details;
        details.resize(280, 600);
        details.setVolume(QStringLiteral("/"));
        // Asked before the fake tool is installed, as the machine may have a real one. The
        // button's hidden state can be checked just when it has none.
        const bool systemHasTool = DiskUsageTool::find().has_value();
        // Connected before the block is shown, since showing it is what starts the reading.
        QSignalSpy refreshed(&details, &VolumeStorageDetails::refreshed);
        details.show();
        QTRY_COMPARE(refreshed.count(), 1);
        if (!systemHasTool)
            QVERIFY(details.storageSettingsButton()->isHidden());

        // A tool installed for this user: the button shows and starts it with its arguments.
        const QString marker = path(QStringLiteral("tool-ran"));
        const QString script = path(QStringLiteral("fake-usage-tool"));
        QFile program(script);
        QVERIFY(program.open(QIODevice::WriteOnly));
        // The script writes its arguments to the marker file, one to a line, so the file proves
        // both that the tool ran and what it was given.
        program.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + marker.toUtf8() + "\"\n");
        program.close();
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QVERIFY(QDir().mkpath(applications));
        // The user's applications directory comes before the system's, so an entry of this name
        // takes the place of an installed one.
        QFile entry(applications + QStringLiteral("/org.gnome.baobab.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // %U is the place for URLs in a desktop entry. None are passed, so it has to vanish and
        // leave --all as the sole argument.
        entry.write("[Desktop Entry]\nType=Application\nName=Fake Usage\nExec=" + script.toUtf8() + " --all %U\n");
        entry.close();

        details.hide();
        details.show(); // showing again reads again
        QTRY_COMPARE(refreshed.count(), 2);
        QVERIFY(!details.storageSettingsButton()->isHidden());
        QCOMPARE(details.storageSettingsButton()->toolTip(), QStringLiteral("Open Storage in Fake Usage"));
        details.storageSettingsButton()->click();
        // The tool is a separate process, so its file may be absent or still empty at first.
        QTRY_COMPARE(TestFiles::read(marker), QByteArray("--all\n"));
        // The entry lies outside m_dir and would not go away with it.
        QVERIFY(QFile::remove(entry.fileName()));
    }

    void unavailableAndShownStates()
    {
        VolumeStorageDetails details;
        details.resize(280, 400);
        // Hands over a result directly, without showing the block or reading a volume. The first
        // argument is the volume's figures, the second the disk usage tool.
        details.applyResult(std::nullopt, std::nullopt);
        QCOMPARE(details.state(), VolumeStorageDetails::State::unavailable);
        // Of 1000 bytes 200 are free, which leaves 800 used. The last two figures are equal, so
        // nothing is purgeable and that row is hidden.
        VolumeStorageInfo info{QStringLiteral("Data"), QStringLiteral("ext4"), true, 1000, 200, 200};
        details.applyResult(info, std::nullopt);
        QCOMPARE(details.state(), VolumeStorageDetails::State::shown);
        QCOMPARE(details.findChild<QLabel *>(QStringLiteral("volumeSubtitle"))->text(), QStringLiteral("ext4 · Encrypted"));
        QCOMPARE(details.findChild<QLabel *>(QStringLiteral("ofTotal"))->text(), QStringLiteral("of 1 KB"));
        // Each legend row is found by its object name and has a label called "value". The name
        // must match a row, as findChild gives null otherwise.
        const auto legend = [&](const char *row) {
            return details.findChild<QWidget *>(QLatin1String(row))->findChild<QLabel *>(QStringLiteral("value"))->text();
        };
        QCOMPARE(legend("Used"), QStringLiteral("800 bytes"));
        QCOMPARE(legend("Free"), QStringLiteral("200 bytes"));
        // isHidden tells whether the widget itself was hidden. isVisible would be false for every
        // row here, because the block is never shown.
        QVERIFY(details.findChild<QWidget *>(QStringLiteral("Purgeable"))->isHidden());
        QVERIFY(details.storageSettingsButton()->isHidden());
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestDetailsPanel)
#include "tst_details_panel.moc"
