#include "services/remote/LocalDownloadTarget.h"

#include "platform/PathText.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

namespace {

// The longest name most Linux file systems take, in bytes.
constexpr qsizetype nameMax = 255;

std::optional<struct stat> linkStatus(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

}

QString LocalDownloadTarget::temporaryName(const QString &name)
{
    const QString plain = QLatin1Char('.') + name + QStringLiteral(".download");
    if (plain.toUtf8().size() <= nameMax)
        return plain;
    // Keep as much of the name as fits whole characters, then 16 digest digits.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString suffix = QLatin1Char('~') + digest + QStringLiteral(".download");
    const qsizetype room = nameMax - 1 - suffix.toUtf8().size();
    QString kept;
    qsizetype used = 0;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype width = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const qsizetype bytes = name.mid(i, width).toUtf8().size();
        if (used + bytes > room)
            break;
        kept += name.mid(i, width);
        used += bytes;
        i += width;
    }
    return QLatin1Char('.') + kept + suffix;
}

QString LocalDownloadTarget::temporaryPath(const QString &path)
{
    return PathText::child(PathText::parent(path), temporaryName(PathText::lastComponent(path)));
}

qint64 LocalDownloadTarget::itemSize(const QString &path)
{
    const std::optional<struct stat> info = linkStatus(path);
    if (!info)
        return 0;
    if (S_ISREG(info->st_mode))
        return info->st_size;
    if (!S_ISDIR(info->st_mode))
        return 0;
    qint64 total = 0;
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const std::optional<struct stat> entry = linkStatus(entries.next());
        if (entry && S_ISREG(entry->st_mode))
            total += entry->st_size;
    }
    return total;
}
