/*
 * Builds the hidden names that downloads are written under, counts what has arrived on disk, and
 * opens or makes folders below a root one step at a time. Names are measured in encoded bytes, not
 * characters, because the file system's limit is in bytes, and one helper cuts both kinds of
 * hidden name to fit. heldPath() builds paths that lead through an open descriptor, and
 * displayText() turns them back into real folder paths for messages.
 */
#include "services/remote/LocalDownloadTarget.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <QCryptographicHash>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// "." + as much of name as fits whole characters + suffix.
QString fitted(const QString &name, const QString &suffix)
{
    // The 1 is the leading dot. For scratchName() the suffix takes 1 + 36 + 9 = 46 bytes, which
    // leaves 255 - 1 - 46 = 208 for the name.
    const qsizetype room = nameMax - 1 - nativeSize(suffix);
    QString kept;
    qsizetype used = 0;
    for (qsizetype i = 0; i < name.size();) {
        // A character stored as a surrogate pair is measured and kept as one unit, since half a
        // pair can't be encoded by itself.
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

const QString downloadSuffix = QStringLiteral(".download");
constexpr qsizetype uuidLength = 36;

}

QString LocalDownloadTarget::temporaryName(const QString &name)
{
    // The dot and the suffix add 10 bytes, so a name of up to 245 bytes stays whole. The result
    // depends on the name alone, so asking again gives the same temporary name, unlike
    // scratchName().
    const QString plain = QLatin1Char('.') + name + downloadSuffix;
    if (nativeSize(plain) <= nameMax)
        return plain;
    // Keep as much of the name as fits whole characters, then 16 digest digits.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(NativePath::encode(name), QCryptographicHash::Sha256).toHex().left(16));
    // The digest covers the whole name, so two long names that agree in the part kept, at most 255
    // - 1 - 26 = 228 bytes, still get different results.
    return fitted(name, QLatin1Char('~') + digest + downloadSuffix);
}

QString LocalDownloadTarget::scratchName(const QString &name)
{
    return fitted(name, QLatin1Char('~') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + downloadSuffix);
}

bool LocalDownloadTarget::isScratchName(const QString &name)
{
    // The shortest name let through has 2 + 36 + 9 = 47 characters, with nothing between dot and
    // tilde. There the uuid starts at index 2 and the tilde is read at index 1, so the lookups
    // below stay in range.
    if (!name.startsWith(u'.') || !name.endsWith(downloadSuffix) || name.size() < 2 + uuidLength + downloadSuffix.size())
        return false;
    const qsizetype at = name.size() - downloadSuffix.size() - uuidLength;
    if (name.at(at - 1) != u'~')
        return false;
    const QString uuid = name.mid(at, uuidLength);
    const QUuid read = QUuid::fromString(uuid);
    // Parsing takes lower-case digits too; writing the uuid out again and comparing accepts only
    // the upper-case form that scratchName() produces.
    return !read.isNull() && read.toString(QUuid::WithoutBraces).toUpper() == uuid;
}

namespace {

QByteArray heldPrefix()
{
    // Spelled with the process id because /proc/self would lead a program started from here to its
    // own descriptors.
    return "/proc/" + QByteArray::number(::getpid()) + "/fd/";
}

}

QString LocalDownloadTarget::heldPath(int descriptor, const QString &name)
{
    return NativePath::decode(heldPrefix() + QByteArray::number(descriptor)) + u'/' + name;
}

QString LocalDownloadTarget::displayText(const QString &path)
{
    const QByteArray encoded = NativePath::encode(path);
    const QByteArray prefix = heldPrefix();
    if (!encoded.startsWith(prefix))
        return NativePath::displayText(path);
    // Splits "/proc/77/fd/12/a/b" into the link "/proc/77/fd/12" and the rest "/a/b". If the link
    // now reads "/srv/new", the text shown is "/srv/new/a/b".
    const qsizetype slash = encoded.indexOf('/', prefix.size());
    const QByteArray link = slash < 0 ? encoded : encoded.left(slash);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
    // readlink cuts a long target without saying so, hence a full buffer counts as a failure. A
    // target without a leading slash, such as a pipe's, is no folder path.
    if (length <= 0 || length >= target.size() || target.at(0) != '/')
        return NativePath::displayText(path);
    target.truncate(length);
    return NativePath::displayText(NativePath::decode(target + (slash < 0 ? QByteArray() : encoded.mid(slash))));
}

QString LocalDownloadTarget::temporaryPath(const QString &path)
{
    return PathText::child(PathText::parent(path), temporaryName(PathText::lastComponent(path)));
}

qint64 LocalDownloadTarget::itemSize(const QString &path)
{
    return filesIn(path).bytes;
}

LocalDownloadTarget::Files LocalDownloadTarget::filesIn(const QString &path)
{
    const fs::path root = nativePath(path);
    std::error_code error;
    // The status is that of the item itself, so a link passed as path is not followed and counts
    // as nothing.
    const fs::file_status status = fs::symlink_status(root, error);
    if (error)
        return {};
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(root, error);
        return error ? Files{} : Files{1, qint64(size)};
    }
    if (!fs::is_directory(status))
        return {};
    Files found;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // An error while moving on ends the walk and keeps the counts so far, whereas an error on one
    // entry skips only that entry. Linked folders are not entered.
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (!fs::is_regular_file(it->symlink_status(entryError)) || entryError)
            continue;
        const std::uintmax_t size = it->file_size(entryError);
        if (entryError)
            continue;
        ++found.files;
        found.bytes += qint64(size);
    }
    return found;
}

int LocalDownloadTarget::openContainedFolder(const QString &root, const QString &path, bool make, QString *failure)
{
    const QString base = PathText::withoutTrailingSlashes(root);
    const QString target = PathText::withoutTrailingSlashes(path);
    const auto failed = [failure](const QString &text) {
        if (failure)
            *failure = text;
        return -1;
    };
    const QString outside = QStringLiteral("The folder ") + displayText(path) + QStringLiteral(" leads outside the download folder.");
    // The added slash keeps out neighbours that merely begin alike: with base "/a/dl", "/a/dl/x"
    // passes and "/a/dl2/x" does not.
    if (target != base && !target.startsWith(base + u'/'))
        return failed(outside);
    // The folder above root as named (through a held descriptor where the
    // path leads through one), then root and every folder below it, each
    // made and opened relative to the one above it, never through a link.
    const QByteArray parent = NativePath::encode(PathText::parent(base));
    // O_PATH asks for no read permission on the folder and is enough for the relative calls below.
    // From here on, at is the one descriptor held, and each way out closes it or hands it to the
    // caller.
    int at = ::open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return failed(QStringLiteral("Couldn't read the download folder ") + displayText(PathText::parent(base)));
    QStringList parts{PathText::lastComponent(base)};
    // For base "/a/dl" and target "/a/dl/x/y" the parts are "dl", "x" and "y", opened in turn
    // below "/a".
    if (target != base)
        parts += target.mid(base.size() + 1).split(u'/', Qt::SkipEmptyParts);
    QString made = PathText::parent(base);
    for (const QString &part : std::as_const(parts)) {
        made = PathText::child(made, part);
        const QByteArray name = NativePath::encode(part);
        // The check on the beginning compares text only, so "/a/dl/../x" gets past it and is
        // stopped here.
        if (part == QLatin1String("..") || part == QLatin1String(".")) {
            ::close(at);
            return failed(outside);
        }
        // EEXIST is accepted whatever the item is; the openat below turns down anything but a real
        // folder.
        if (make && ::mkdirat(at, name.constData(), 0777) != 0 && errno != EEXIST) {
            ::close(at);
            return failed(QStringLiteral("Couldn't create the folder ") + displayText(made));
        }
        const int next = ::openat(at, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept before close() can overwrite errno. If the open failed, at becomes -1 while the
        // folder above is closed, so the return below leaves nothing open.
        const int code = errno;
        ::close(std::exchange(at, next));
        if (at < 0)
            return failed(code == ENOTDIR || code == ELOOP ? outside
                                                           : QStringLiteral("Couldn't create the folder ") + displayText(made));
    }
    return at;
}

std::optional<QString> LocalDownloadTarget::makeContainedFolders(const QString &root, const QString &path)
{
    QString failure;
    const int folder = openContainedFolder(root, path, true, &failure);
    if (folder < 0)
        return failure;
    ::close(folder);
    return std::nullopt;
}
