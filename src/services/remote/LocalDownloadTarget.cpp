#include "services/remote/LocalDownloadTarget.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <QCryptographicHash>

#include <filesystem>

#include <sys/stat.h>

namespace {

// The longest name most Linux file systems take, in bytes.
constexpr qsizetype nameMax = 255;

namespace fs = std::filesystem;

fs::path nativePath(const QString &path)
{
    return fs::path(NativePath::encode(path).toStdString());
}

qsizetype nativeSize(const QString &text)
{
    return NativePath::encode(text).size();
}

}

QString LocalDownloadTarget::temporaryName(const QString &name)
{
    const QString plain = QLatin1Char('.') + name + QStringLiteral(".download");
    if (nativeSize(plain) <= nameMax)
        return plain;
    // Keep as much of the name as fits whole characters, then 16 digest digits.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(NativePath::encode(name), QCryptographicHash::Sha256).toHex().left(16));
    const QString suffix = QLatin1Char('~') + digest + QStringLiteral(".download");
    const qsizetype room = nameMax - 1 - nativeSize(suffix);
    QString kept;
    qsizetype used = 0;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype width = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const qsizetype bytes = nativeSize(name.mid(i, width));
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
    const fs::path root = nativePath(path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    if (error)
        return 0;
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(root, error);
        return error ? 0 : qint64(size);
    }
    if (!fs::is_directory(status))
        return 0;
    qint64 total = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (!fs::is_regular_file(it->symlink_status(entryError)) || entryError)
            continue;
        const std::uintmax_t size = it->file_size(entryError);
        if (!entryError)
            total += qint64(size);
    }
    return total;
}

bool LocalDownloadTarget::makeFolders(const QString &path)
{
    const fs::path folder = nativePath(path);
    std::error_code error;
    fs::create_directories(folder, error);
    return fs::is_directory(fs::status(folder, error));
}

std::optional<QString> LocalDownloadTarget::makeContainedFolders(const QString &root, const QString &path)
{
    if (!makeFolders(path))
        return QStringLiteral("Couldn't create the folder ") + NativePath::displayText(path);
    std::error_code error;
    const fs::path canonicalRoot = fs::canonical(nativePath(root), error);
    if (error)
        return QStringLiteral("Couldn't read the download folder ") + NativePath::displayText(root);
    const fs::path canonical = fs::canonical(nativePath(path), error);
    if (error)
        return QStringLiteral("Couldn't read the folder ") + NativePath::displayText(path);
    const fs::path relative = canonical.lexically_relative(canonicalRoot);
    if (relative.empty() || *relative.begin() == "..")
        return QStringLiteral("The folder ") + NativePath::displayText(path)
            + QStringLiteral(" leads outside the download folder.");
    return std::nullopt;
}
