#include "services/gdrive/GoogleDriveDesktopFolder.h"

#include "models/AppInfo.h"
#include "platform/Collation.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"

#include <QDir>

#include <algorithm>

#include <fcntl.h>

QString GoogleDriveDesktopFolder::accountEmail() const
{
    return PathText::lastComponent(m_path).mid(namePrefix.size());
}

QString GoogleDriveDesktopFolder::cloudStoragePath()
{
    return QDir::homePath() + QStringLiteral("/Library/CloudStorage");
}

QList<GoogleDriveDesktopFolder> GoogleDriveDesktopFolder::discoverAll()
{
    const QString storage = cloudStoragePath();
    const DirectoryReader::FileDescriptor folder(
        ::open(NativePath::encode(storage).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return {};
    QStringList names;
    DirectoryReader::forEachEntry(folder.get(), [&](const char *name, unsigned char) {
        names << NativePath::decode(QByteArray(name));
    });
    QList<GoogleDriveDesktopFolder> found;
    for (const QString &name : std::as_const(names)) {
        if (!name.startsWith(namePrefix))
            continue;
        const QString path = storage + QLatin1Char('/') + name;
        if (!FileCopier::exists(path + QLatin1Char('/') + ignoreMarker))
            found << GoogleDriveDesktopFolder(path);
    }
    std::stable_sort(found.begin(), found.end(), [](const GoogleDriveDesktopFolder &a, const GoogleDriveDesktopFolder &b) {
        return Collation::localizedStandardCompare(a.accountEmail(), b.accountEmail()) < 0;
    });
    return found;
}

QUrl GoogleDriveDesktopFolder::installerURL()
{
    static const QUrl url = [] {
        QUrl page = AppInfo::websiteURL();
        page.setPath(QStringLiteral("/help/google-drive-for-desktop"));
        return page;
    }();
    return url;
}
