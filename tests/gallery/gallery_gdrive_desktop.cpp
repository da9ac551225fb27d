/*
 * Shows the connection sheet for the Google Drive desktop folder in two states, and the install
 * steps on their own. Both sheets use one store, made when first asked for. The first page creates
 * an account folder, builds the sheet and waits until it has stopped discovering. The second
 * replaces the open call of FileProbe with one that blocks on the cloud storage folder, and puts
 * it back when the sheet is destroyed.
 */
#include "GalleryRegistry.h"
#include "HeldCalls.h"
#include "TestWaits.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "platform/FileProbe.h"
#include "platform/NativePath.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "views/gdrive/GoogleDriveDesktopConnectionSheet.h"
#include "views/gdrive/GoogleDriveInstallSteps.h"

#include <QDir>

#include <memory>

namespace {

ModelContext &galleryStore()
{
    // The context is built on the container, so the container comes first; statics are destroyed
    // in reverse order, which ends the context before it.
    static ModelContainer container(QDir::homePath() + QStringLiteral("/gallery-gdrive-desktop.sqlite"));
    static ModelContext context(container);
    return context;
}

const GalleryPage sheetPage({QStringLiteral("gdrive-desktop-sheet"), QSize(480, 180),
                             [] {
                                 // The folder has to exist before the sheet starts looking.
                                 // mkpath() also makes the missing parents and succeeds if the
                                 // folder is already there, so a repeated build does no harm.
                                 QDir().mkpath(GoogleDriveDesktopFolder::cloudStoragePath()
                                               + QStringLiteral("/GoogleDrive-ada.lovelace@example.com"));
                                 return static_cast<QWidget *>(new GoogleDriveDesktopConnectionSheet(galleryStore(), nullptr));
                             },
                             [](QWidget *sheet) {
                                 // Keeps events running while it checks again and again, so the
                                 // discovery can finish; the check fails if that takes too long.
                                 QTRY_VERIFY(!static_cast<GoogleDriveDesktopConnectionSheet *>(sheet)->isDiscovering());
                             }});

// Before the look for account folders has answered (a dead mount holds it
// here until the page is closed).
const GalleryPage lookingPage({QStringLiteral("gdrive-desktop-sheet-looking"), QSize(480, 180), [] {
                                   // Shared by the open hook and the destroyed handler, so it
                                   // lives until both have let go of it.
                                   auto held = std::make_shared<HeldCalls>();
                                   const QByteArray storage = NativePath::encode(GoogleDriveDesktopFolder::cloudStoragePath());
                                   FileProbe::setOpen([held, storage](const char *path, int flags) {
                                       // Compares the bytes of the path, not the pointers. Only
                                       // the storage folder itself is held; other paths go
                                       // straight on to the system's open.
                                       if (storage == path)
                                           held->enter();
                                       return ::open(path, flags);
                                   });
                                   auto *sheet = new GoogleDriveDesktopConnectionSheet(galleryStore(), nullptr);
                                   QObject::connect(sheet, &QObject::destroyed, [held] {
                                       // Lets the held call go on before the hook is taken away,
                                       // so no call is left waiting once the page is gone.
                                       held->release();
                                       FileProbe::setOpen({});
                                   });
                                   return static_cast<QWidget *>(sheet);
                               }});

// The link callback ignores its URL, so the page cannot open a browser.
const GalleryPage installStepsPage({QStringLiteral("gdrive-desktop-install-steps"), QSize(480, 420), [] {
                                        return static_cast<QWidget *>(new GoogleDriveInstallSteps({}, [](const QUrl &) {}));
                                    }});

}
