#include "services/pane/TypedPathTarget.h"

#include "platform/FileProbe.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <dirent.h>

#include <QStringList>

namespace {

// The names of a folder's entries; empty when it can't be read.
QStringList entryNames(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(NativePath::encode(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        names.append(NativePath::decode(QByteArrayView(entry->d_name)));
    ::closedir(dir);
    return names;
}

}

std::optional<TypedPathTarget> TypedPathTarget::probe(const QString &absolutePath)
{
    struct statx info {};
    // Follows links: a link to a folder opens as the folder.
    if (FileProbe::statx(AT_FDCWD, NativePath::encode(absolutePath).constData(), 0, STATX_TYPE, &info) != 0)
        return std::nullopt;
    return TypedPathTarget{storedLetterCase(absolutePath), S_ISDIR(info.stx_mode)};
}

QString TypedPathTarget::storedLetterCase(const QString &absolutePath)
{
    QString stored;
    for (const QString &name : absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString folder = stored.isEmpty() ? QStringLiteral("/") : stored;
        const QStringList names = entryNames(folder);
        QString chosen = name;
        if (!names.contains(name)) {
            QStringList sameLetters;
            for (const QString &candidate : names) {
                if (candidate.compare(name, Qt::CaseInsensitive) == 0)
                    sameLetters.append(candidate);
            }
            // Two stored names that differ only in case: the typed one is not ours to guess.
            if (sameLetters.size() == 1)
                chosen = sameLetters.first();
        }
        stored = PathText::child(folder, chosen);
    }
    return stored.isEmpty() ? QStringLiteral("/") : stored;
}
