// Google Drive over the web API: the sign-in sheet of a saved connection and a
// pane connected to a small Drive served by the fake Google on 127.0.0.1.
#include "GalleryRegistry.h"

#include "DriveFixture.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "services/gdrive/GoogleDriveSession.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/PaneConnector.h"
#include "views/gdrive/GoogleDriveConnectionSheet.h"
#include "views/pane/FileBrowserPane.h"

#include <QCoroTask>
#include <QDir>
#include <QTest>

namespace {

// Marks the folders added to the Drive, and also the target of the shortcut, which points to one.
const QString folderType = QStringLiteral("application/vnd.google-apps.folder");

// The Drive lives as long as the gallery: the pane keeps listing from it
// while it is shown in both themes.
struct GalleryDrive
{
    // Members are built in this order and destroyed in reverse: the context needs the container,
    // and the connection is inserted into the context. Moving one of them up would use a member
    // that is not built yet.
    DriveFixture fixture;
    ModelContainer container{QDir::homePath() + QStringLiteral("/gallery-gdrive-web.sqlite")};
    ModelContext context{container};
    // The context takes ownership of the connection, so this reference is good for as long as the
    // context holds it.
    GoogleDriveConnection &connection = *context.insert(std::make_unique<GoogleDriveConnection>(
        QStringLiteral("Work Drive"), QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace")));

    GalleryDrive()
    {
        // The fixture takes over the uuid of the saved connection before storeRefreshToken() runs
        // at the end, so both speak of the same connection by then.
        fixture.uuid = connection.uuid();
        FakeGoogleServer &drive = *fixture.server;
        drive.add(QStringLiteral("projects"), QStringLiteral("Projects"), folderType, QStringLiteral("root"));
        drive.add(QStringLiteral("photos"), QStringLiteral("Photos 2026"), folderType, QStringLiteral("root"));
        // add() returns the new entry, which lets the flag be cleared in the same statement. The
        // spreadsheet and the document are marked as having no size, unlike the two files below,
        // which get real bytes.
        drive.add(QStringLiteral("budget"), QStringLiteral("Budget"), QStringLiteral("application/vnd.google-apps.spreadsheet"),
                  QStringLiteral("root"))
            .sized = false;
        drive.add(QStringLiteral("plan"), QStringLiteral("Roadmap"), QStringLiteral("application/vnd.google-apps.document"),
                  QStringLiteral("root"))
            .sized = false;
        // 184320 bytes are 180 × 1024, so the size is a round 180 in units of 1024.
        drive.add(QStringLiteral("paper"), QStringLiteral("analytical-engine.pdf"), QStringLiteral("application/pdf"),
                  QStringLiteral("root"), QByteArray(184320, 'p'));
        drive.add(QStringLiteral("notes"), QStringLiteral("notes.txt"), QStringLiteral("text/plain"), QStringLiteral("root"),
                  QByteArray(2100, 'n'));
        // The target is named by its id, "projects", which was added above, and not by its shown
        // name.
        drive.addShortcut(QStringLiteral("shared"), QStringLiteral("Shared designs"), QStringLiteral("root"),
                          QStringLiteral("projects"), folderType);
        fixture.storeRefreshToken();
    }
};

GalleryDrive &galleryDrive()
{
    // Made when the first of the two pages is built and then shared, so the sheet and the pane
    // show the same connection.
    static GalleryDrive drive;
    return drive;
}

// Passes the stored connection along with its context, so the sheet opens for that connection and
// not for a new one.
const GalleryPage sheetPage({QStringLiteral("gdrive-web-sheet"), QSize(480, 260), [] {
                                 GalleryDrive &drive = galleryDrive();
                                 return static_cast<QWidget *>(
                                     new GoogleDriveConnectionSheet(drive.context, &drive.connection));
                             }});

// The pane is attached to its session while it is built. The step afterwards keeps events running
// for 600 ms, so that a listing has time to arrive and be drawn.
const GalleryPage panePage({QStringLiteral("gdrive-web-pane"), QSize(760, 420),
                            [] {
                                GalleryDrive &drive = galleryDrive();
                                auto *pane = new FileBrowserPane(new BrowserPaneState(
                                    PanePosition::right, new LocalFileService(QDir::homePath(), false, std::nullopt),
                                    BrowseMode::remote));
                                // waitFor() runs an event loop until the session has been created,
                                // so attach() gets the finished session and not a pending task.
                                pane->connector()->attach(QCoro::waitFor(GoogleDriveSession::create(&drive.connection)));
                                return static_cast<QWidget *>(pane);
                            },
                            [](QWidget *) { QTest::qWait(600); }});

}
