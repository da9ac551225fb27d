// The sheets that add an SFTP or S3 connection, as the picker's tiles open them.
#include "GalleryRegistry.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "views/remote/S3ConnectionSheet.h"
#include "views/remote/SFTPConnectionSheet.h"

#include <QDir>

namespace {

ModelContext &sheetStore()
{
    // Both sheets share this container. It is static because the returned reference has to stay
    // valid while a sheet uses it.
    static ModelContainer container(QDir::homePath() + QStringLiteral("/gallery-connection-sheets.sqlite"));
    return container.mainContext();
}

// Each call builds a new sheet, and no second callback follows, so the page shows the sheet as
// constructed.
const GalleryPage sftpPage({QStringLiteral("sftp-sheet"), QSize(480, 360),
                            [] { return static_cast<QWidget *>(new SFTPConnectionSheet(sheetStore(), nullptr)); },
                            {}});

const GalleryPage s3Page({QStringLiteral("s3-sheet"), QSize(520, 520),
                          [] { return static_cast<QWidget *>(new S3ConnectionSheet(sheetStore(), nullptr)); }, {}});

}
