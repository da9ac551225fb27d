// The image viewer window: where it opens, stepping with the buttons and the
// arrow keys without wrapping, the counter, a file that is no image, a load
// overtaken by a later one, remote images fetched through the folder
// backend and the remote image source, and the local images shown joining
// the recently-used list.
#include "FolderBackend.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TestImages.h"

#include "platform/RecentlyUsedList.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteImageSource.h"
#include "views/viewer/ImageViewerModel.h"
#include "views/viewer/ImageViewerWindow.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/ToolbarButton.h"

#include <QApplication>
#include <QTemporaryDir>

// The tests open a window on some of the images in m_images, steer it with keys and clicks, and
// read the outcome from the window and its model. Each image has a width of its own, so the width
// of the decoded image tells which one is shown. Index, counter and title follow a step at once,
// while the picture arrives later and is waited for.
class TestImageViewer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<QUrl> m_images; // 30×10, 40×10 and 50×10 pixels

    // A source ID makes the request a remote one; without it the URLs are plain local files. The
    // caller owns the window, so it still exists after being closed and can be questioned then.
    std::unique_ptr<ImageViewerWindow> open(const QList<QUrl> &urls, int start,
                                            std::optional<QUuid> source = std::nullopt)
    {
        ImageViewerRequest request;
        request.urls = urls;
        request.startIndex = start;
        request.remoteSourceID = source;
        auto window = std::make_unique<ImageViewerWindow>(request);
        // Has to come before show(), which would otherwise maximize the window the first time.
        window->setFillsScreenOnFirstShow(false);
        window->resize(ImageViewerWindow::defaultSize);
        window->show();
        window->activateWindow();
        return window;
    }

    static bool shows(ImageViewerWindow *window, int width)
    {
        // Both conditions are needed: right after a step the previous image can still be on show,
        // so the state alone would pass too early.
        return QTest::qWaitFor(
            [&] { return window->areaState() == ImageViewerWindow::AreaState::shown && window->model()->image().width() == width; },
            TestWaits::limit);
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (int i = 0; i < 3; ++i) {
            const QString file = m_dir.filePath(QStringLiteral("image%1.png").arg(i));
            // Gives widths of 30, 40 and 50 for the indexes 0, 1 and 2.
            QVERIFY(TestImages::writeImage(file, 30 + 10 * i, 10));
            m_images << QUrl::fromLocalFile(file);
        }
    }

    void startIsClampedIntoTheList_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("counter");
        // A start outside the list goes to its nearest end: −3 becomes 0, and 7 in a list of three
        // becomes 2. An empty list keeps index 0 but counts "0 of 0".
        QTest::newRow("before the first") << 3 << -3 << 0 << "1 of 3";
        QTest::newRow("past the end") << 3 << 7 << 2 << "3 of 3";
        QTest::newRow("in range") << 3 << 1 << 1 << "2 of 3";
        QTest::newRow("single image") << 1 << 0 << 0 << "1 of 1";
        QTest::newRow("empty list") << 0 << 4 << 0 << "0 of 0";
    }

    void startIsClampedIntoTheList()
    {
        QFETCH(int, count);
        QFETCH(int, start);
        QFETCH(int, index);
        QFETCH(QString, counter);
        const auto window = open(m_images.mid(0, count), start);
        QCOMPARE(window->model()->index(), index);
        QCOMPARE(window->counterText(), counter);
        QCOMPARE(window->findChild<SecondaryLabel *>(QStringLiteral("imageCounter"))->text(), counter);
        QCOMPARE(window->previousButton()->isEnabled(), index > 0);
        // With an empty list this asks for 0 < −1, so the next button is disabled like the
        // previous one. The last of three gives 2 < 2, disabled as well.
        QCOMPARE(window->nextButton()->isEnabled(), index < count - 1);
        // With no image there is no file name to show, so the title falls back to a general one.
        QCOMPARE(window->windowTitle(), count ? m_images.at(index).fileName() : QStringLiteral("Image Viewer"));
        if (count)
            QVERIFY(shows(window.get(), 30 + 10 * index));
    }

    void arrowsAndButtonsStepWithoutWrapping()
    {
        const auto window = open(m_images, 0);
        QVERIFY(shows(window.get(), 30));
        QTest::keyClick(window.get(), Qt::Key_Left);
        // Already at the first image: the index stays at 0 and does not wrap round to 2.
        QCOMPARE(window->model()->index(), 0);
        QTest::keyClick(window.get(), Qt::Key_Right);
        QCOMPARE(window->model()->index(), 1);
        QCOMPARE(window->counterText(), QStringLiteral("2 of 3"));
        QCOMPARE(window->windowTitle(), QStringLiteral("image1.png"));
        QVERIFY(window->previousButton()->isEnabled() && window->nextButton()->isEnabled());
        QVERIFY(shows(window.get(), 40));

        QTest::mouseClick(window->nextButton(), Qt::LeftButton);
        QCOMPARE(window->model()->index(), 2);
        QVERIFY(!window->nextButton()->isEnabled());
        // The button is disabled by now, but the key still reaches the window, so the end of the
        // list has to be respected there too.
        QTest::keyClick(window.get(), Qt::Key_Right);
        QCOMPARE(window->model()->index(), 2);
        // A modifier makes the arrow someone else's shortcut.
        QTest::keyClick(window.get(), Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(window->model()->index(), 2);
        QTest::mouseClick(window->previousButton(), Qt::LeftButton);
        QCOMPARE(window->model()->index(), 1);
        QVERIFY(shows(window.get(), 40));

        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
    }

    void aFileThatIsNoImageShowsTheFailureUntilTheNextDecodes()
    {
        const QString text = m_dir.filePath(QStringLiteral("notes.png"));
        QVERIFY(TestFiles::write(text, "plain words, no picture"));
        // The text file stands at both ends, so the failure is met once on opening and once when
        // stepping away from a good image.
        const auto window = open({QUrl::fromLocalFile(text), m_images.at(2), QUrl::fromLocalFile(text)}, 0);
        QTRY_COMPARE(window->areaState(), ImageViewerWindow::AreaState::failed);
        QVERIFY(window->findChild<QWidget *>(QStringLiteral("imageFailure"))->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("notes.png"));

        // Locally the placeholder stays up until the next image is decoded: no spinner in between.
        QList<ImageViewerWindow::AreaState> states;
        const auto record = [&] { states << window->areaState(); };
        // States are recorded as the model reports its changes. Polling could miss a spinner that
        // was up for a moment.
        connect(window->model(), &ImageViewerModel::imageChanged, this, record);
        connect(window->model(), &ImageViewerModel::loadFailedChanged, this, record);
        QTest::keyClick(window.get(), Qt::Key_Right);
        QVERIFY(shows(window.get(), 50));
        QVERIFY(!states.contains(ImageViewerWindow::AreaState::loading));
        // The lambda writes to a local list, while the connection's context is the test object,
        // which lives on. Cutting it here keeps later signals away from a list that is destroyed
        // before the window.
        disconnect(window->model(), nullptr, this, nullptr);
        QTest::keyClick(window.get(), Qt::Key_Right);
        QTRY_COMPARE(window->areaState(), ImageViewerWindow::AreaState::failed);
    }

    void onlyTheLastPositionReachedPublishes()
    {
        const auto window = open(m_images, 0);
        // Goes from 0 to 1, 2 and back to 1 without waiting, so loads for several positions may be
        // running at the same time.
        QTest::keyClick(window.get(), Qt::Key_Right);
        QTest::keyClick(window.get(), Qt::Key_Right);
        QTest::keyClick(window.get(), Qt::Key_Left);
        QVERIFY(shows(window.get(), 40));
        // Leaves time for an overtaken load, such as the 50 pixel image at index 2, to finish; the
        // width is then checked once more.
        QTest::qWait(200);
        QCOMPARE(window->model()->image().width(), 40);
        QCOMPARE(window->model()->index(), 1);
    }

    void remoteImagesComeThroughTheirSource()
    {
        QTemporaryDir server;
        QVERIFY(QDir().mkpath(server.filePath(QStringLiteral("pics"))));
        QList<RemoteFileItem> items;
        for (int i = 0; i < 3; ++i) {
            RemoteFileItem item;
            item.name = QStringLiteral("shot%1.png").arg(i);
            // The path is also the place below the server directory, which is how the file is
            // written to where the backend will look for it.
            item.id = item.path = QStringLiteral("/pics/") + item.name;
            item.modifiedDate = 1'000'000;
            if (i != 1) // the second one is gone from the server
                QVERIFY(TestImages::writeImage(server.path() + item.path, 60 + i, 20));
            items << item;
        }
        auto backend = std::make_shared<FolderBackend>(server.path());
        // Small chunks with a pause between them stretch the transfer, so that the window can
        // still be caught in its loading state after opening.
        backend->chunkDelay = std::chrono::milliseconds(20);
        backend->chunkSize = 64;
        auto service = std::make_shared<RemoteFileService>(backend, PanePosition::left);
        auto source = std::make_shared<RemoteImageSource>(items, service);
        // The request carries just the ID of the source, so the source has to be registered before
        // the window is opened.
        RemoteImageSource::registerSource(source);

        ImageViewerWindow *window = nullptr;
        {
            ImageViewerRequest request;
            request.urls = source->urls();
            request.startIndex = 0;
            request.remoteSourceID = source->id();
            window = openImageViewerWindow(request);
        }
        // Becomes null when the window is deleted, which makes the deletion visible without
        // touching the dead window.
        QPointer<ImageViewerWindow> alive(window);
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(window->model()->remoteSource(), source);
        QCOMPARE(window->windowTitle(), QStringLiteral("shot0.png"));
        // Not fetched yet: the spinner, then the picture.
        QCOMPARE(window->areaState(), ImageViewerWindow::AreaState::loading);
        QVERIFY(shows(window, 60));
        QVERIFY(source->hasFetched(0));

        QTest::keyClick(window, Qt::Key_Right);
        // The missing file ends in a failure, yet the source stays usable: the next step still
        // brings the third image, 62 pixels wide.
        QTRY_COMPARE(window->areaState(), ImageViewerWindow::AreaState::failed);
        QTest::keyClick(window, Qt::Key_Right);
        QVERIFY(shows(window, 62));

        window->close(); // the window deletes itself and closes its source
        QTRY_VERIFY(!alive);
        QVERIFY(source->isClosed());
        // The test still holds the source through its shared pointer, so this shows that closing
        // has removed it from the registry, not merely that it was destroyed.
        QCOMPARE(RemoteImageSource::lookup(source->id()), nullptr);
        // Workers may still be finishing when the source is closed, so their number is waited for.
        QTRY_COMPARE(source->workerCount(), 0);
        QTest::qWait(100);
    }

    // A source that is gone (closed, or never registered): the listed files are decoded where they are.
    void aRequestNamingNoSourceDecodesItsFilesDirectly()
    {
        // A fresh UUID matches no registered source. The model then has none and reads the URLs as
        // local files, so the absent one fails like any unreadable image.
        const auto window = open({m_images.at(1), QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("absent.png")))}, 0,
                                 QUuid::createUuid());
        QCOMPARE(window->model()->remoteSource(), nullptr);
        QVERIFY(shows(window.get(), 40));
        QTest::keyClick(window.get(), Qt::Key_Right);
        QTRY_COMPARE(window->areaState(), ImageViewerWindow::AreaState::failed);
    }

    // What the user looked at shows up in Recents and in other programs' recent
    // lists; a file that could not be shown, or the local copy a remote viewer
    // decodes, does not.
    void localImagesShownJoinTheRecentlyUsedList()
    {
        const auto listed = [] {
            // Entries are written in the background; reading without this could miss one that is
            // still on its way.
            RecentlyUsedList::waitForPendingWrites();
            QStringList paths;
            for (const RecentlyUsedList::Bookmark &bookmark : RecentlyUsedList::read().bookmarks)
                paths << bookmark.path;
            return paths;
        };
        const QString broken = m_dir.filePath(QStringLiteral("broken picture.png"));
        QVERIFY(TestFiles::write(broken, "no picture here"));
        const auto window = open({m_images.at(0), QUrl::fromLocalFile(broken), m_images.at(2)}, 0);
        QVERIFY(shows(window.get(), 30));
        QTest::keyClick(window.get(), Qt::Key_Right);
        QTRY_COMPARE(window->areaState(), ImageViewerWindow::AreaState::failed);
        QTest::keyClick(window.get(), Qt::Key_Right);
        QVERIFY(shows(window.get(), 50));
        // Adding an entry follows the showing of the image, so both are polled for. The broken
        // file was visited between the two, so an entry for it should be there as well by now if
        // one had been made.
        QTRY_VERIFY(listed().contains(m_images.at(0).toLocalFile()) && listed().contains(m_images.at(2).toLocalFile()));
        QVERIFY(!listed().contains(broken));
        const auto entry = [] (const QString &path) {
            for (const RecentlyUsedList::Bookmark &bookmark : RecentlyUsedList::read().bookmarks) {
                if (bookmark.path == path)
                    return bookmark;
            }
            // An empty bookmark stands for a path that is not listed; its MIME type then fails the
            // comparison instead of the lookup.
            return RecentlyUsedList::Bookmark();
        };
        QCOMPARE(entry(m_images.at(2).toLocalFile()).mimeType, QStringLiteral("image/png"));

        const QString copy = m_dir.filePath(QStringLiteral("fetched copy.png"));
        QVERIFY(TestImages::writeImage(copy, 70, 10));
        // The file is local and decodes like the others. What sets it apart is the source ID in
        // the request, which marks it as a copy of something remote.
        const auto remote = open({QUrl::fromLocalFile(copy)}, 0, QUuid::createUuid());
        QVERIFY(shows(remote.get(), 70));
        QVERIFY(!listed().contains(copy));
    }

    void firstShowFillsTheScreenOnceAndDoubleClickToggles()
    {
        ImageViewerRequest request;
        request.urls = m_images;
        // Built without the open() helper, which switches off the filling of the screen that is
        // tested here.
        ImageViewerWindow window(request);
        // Gives the window a normal size to return to when the double click ends the maximized
        // state.
        window.resize(ImageViewerWindow::defaultSize);
        window.show();
        QTRY_VERIFY(window.isMaximized());
        QTest::mouseDClick(window.imageArea(), Qt::LeftButton, {}, QPoint(2, 2));
        QTRY_VERIFY(!window.isMaximized());
        window.hide();
        window.show();
        QTest::qWait(50);
        // The second show must keep the state the user chose by double click; the screen is filled
        // on the first show and not again.
        QVERIFY(!window.isMaximized());
        QTest::mouseDClick(window.imageArea(), Qt::LeftButton, {}, QPoint(2, 2));
        QTRY_VERIFY(window.isMaximized());
        QTest::qWait(100);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestImageViewer)
#include "tst_image_viewer.moc"
