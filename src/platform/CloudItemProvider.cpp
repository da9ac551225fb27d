/*
 * Reads extended attributes by two separate routes. values() and isDataless() ask for the item's
 * own attributes with lgetxattr, while attribute() follows links and goes through getAttribute(),
 * the one call a replacement can take over. That replacement is the only shared state, and a mutex
 * guards it.
 */
#include "platform/CloudItemProvider.h"

#include <QVarLengthArray>

#include <cerrno>
#include <mutex>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

std::mutex replacementMutex;
CloudItemProvider::GetAttribute replacement;

ssize_t getAttribute(const char *path, const char *name, void *value, size_t size)
{
    {
        // Held during the replacement's call too, so it cannot be swapped while it runs; it must
        // not call attribute() or setGetAttribute() itself, as the mutex is not recursive. The
        // real call below runs without the lock.
        const std::lock_guard lock(replacementMutex);
        if (replacement)
            return replacement(path, name, value, size);
    }
    return ::getxattr(path, name, value, size);
}

// A link's own attribute; "user." attributes are never set on links, so links read as plain.
std::optional<QByteArray> ownAttribute(const QByteArray &path, const char *key)
{
    const QByteArray name = CloudItemProvider::attributeName(key);
    char buffer[512];
    // Values up to 512 bytes need just this call. Only a longer one fails with ERANGE and goes on
    // to the size query below.
    const ssize_t length = ::lgetxattr(path.constData(), name.constData(), buffer, sizeof buffer);
    if (length >= 0)
        return QByteArray(buffer, length);
    if (errno != ERANGE)
        return std::nullopt;
    const ssize_t size = ::lgetxattr(path.constData(), name.constData(), nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    QByteArray value(size, '\0');
    // A value that grew since the size query fails here and counts as absent; one that shrank is
    // cut to the bytes read.
    const ssize_t read = ::lgetxattr(path.constData(), name.constData(), value.data(), size_t(size));
    if (read < 0)
        return std::nullopt;
    value.truncate(read);
    return value;
}

bool flag(const QByteArray &path, const char *key)
{
    // Only the single byte "1" counts as set: "true", "0" and an absent attribute all give false.
    return ownAttribute(path, key) == QByteArray("1");
}

std::optional<QString> text(const QByteArray &path, const char *key)
{
    const std::optional<QByteArray> value = ownAttribute(path, key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return QString::fromUtf8(*value);
}

}

QByteArray CloudItemProvider::attributeName(const char *key)
{
    return QByteArray(attributePrefix) + key;
}

CloudItemProvider::Values CloudItemProvider::values(const QByteArray &path)
{
    Values values;
    values.isUbiquitous = flag(path, "ubiquitous");
    // Without this mark the other attributes are not read and keep their defaults, so a plain item
    // costs one attribute read.
    if (!values.isUbiquitous)
        return values;
    // An unknown status leaves the field empty, the same as an absent one.
    if (const std::optional<QByteArray> status = ownAttribute(path, "downloading-status")) {
        if (*status == "not-downloaded")
            values.downloadingStatus = DownloadingStatus::notDownloaded;
        else if (*status == "downloaded")
            values.downloadingStatus = DownloadingStatus::downloaded;
        else if (*status == "current")
            values.downloadingStatus = DownloadingStatus::current;
    }
    values.isDownloading = flag(path, "downloading");
    // Three outcomes: absent stays empty, "1" is true, any other value is false.
    if (const std::optional<QByteArray> uploaded = ownAttribute(path, "uploaded"))
        values.isUploaded = *uploaded == "1";
    values.isUploading = flag(path, "uploading");
    values.hasUnresolvedConflicts = flag(path, "conflict");
    values.downloadingError = text(path, "downloading-error");
    values.uploadingError = text(path, "uploading-error");
    return values;
}

bool CloudItemProvider::isDataless(const QByteArray &path)
{
    struct stat info;
    // lstat does not follow links, so a link to a regular file gives false, as does a path that
    // cannot be examined.
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return flag(path, "dataless");
}

std::optional<QByteArray> CloudItemProvider::attribute(const QByteArray &path, const QByteArray &name)
{
    const QByteArray fullName = QByteArrayLiteral("user.") + name;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t size = getAttribute(path.constData(), fullName.constData(), nullptr, 0);
        if (size <= 0)
            return std::nullopt;
        QByteArray value(size, '\0');
        // A failure must set errno, by a replacement too, because only ERANGE leads to the second
        // attempt.
        const ssize_t read = getAttribute(path.constData(), fullName.constData(), value.data(), size_t(size));
        if (read >= 0) {
            // If 10 bytes were probed and 7 read, 7 are kept, without the zero padding.
            value.truncate(std::min<ssize_t>(read, size));
            return value;
        }
        // Grown since the size was asked: one more try at the new size.
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

void CloudItemProvider::setGetAttribute(GetAttribute newReplacement)
{
    const std::lock_guard lock(replacementMutex);
    replacement = std::move(newReplacement);
}
