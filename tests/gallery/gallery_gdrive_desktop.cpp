#include "GalleryRegistry.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "views/gdrive/GoogleDriveDesktopConnectionSheet.h"
#include "views/gdrive/GoogleDriveInstallSteps.h"

#include <QDir>

namespace {

ModelContext &galleryStore()
{
    static ModelContainer container(QDir::homePath() + QStringLiteral("/gallery-gdrive-desktop.sqlite"));
    static ModelContext context(container);
    return context;
}

const GalleryPage sheetPage({QStringLiteral("gdrive-desktop-sheet"), QSize(480, 180), [] {
                                 QDir().mkpath(GoogleDriveDesktopFolder::cloudStoragePath()
                                               + QStringLiteral("/GoogleDrive-ada.lovelace@example.com"));
                                 return static_cast<QWidget *>(new GoogleDriveDesktopConnectionSheet(galleryStore(), nullptr));
                             }});

const GalleryPage installStepsPage({QStringLiteral("gdrive-desktop-install-steps"), QSize(480, 420), [] {
                                        return static_cast<QWidget *>(new GoogleDriveInstallSteps({}, [](const QUrl &) {}));
                                    }});

}
