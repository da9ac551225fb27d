/*
 * Looks at local items through stat and fills in one record per URL, in the order given. An item
 * that can't be found still gets its record, with the reason in it, so the results match the URLs
 * by position.
 */
#include "services/remote/LocalUploadSource.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <sys/stat.h>

#include <cerrno>

LocalUploadSource LocalUploadSource::probe(const QUrl &url)
{
    LocalUploadSource source;
    source.path = NativePath::pathFromUrl(url);
    source.name = PathText::lastComponent(source.path);
    const QByteArray native = NativePath::encode(source.path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        // A link that leads nowhere is still there, with nothing to measure.
        source.exists = ::lstat(native.constData(), &info) == 0;
        source.error = source.exists ? 0 : errno;
        return source;
    }
    source.exists = true;
    source.isFolder = S_ISDIR(info.st_mode);
    source.isRegularFile = S_ISREG(info.st_mode);
    source.size = source.isFolder ? 0 : qint64(info.st_size);
    // Two seconds and 500,000,000 nanoseconds give 2000 + 500 = 2500; fractions of a millisecond
    // are dropped.
    source.modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    return source;
}

QList<LocalUploadSource> LocalUploadSource::probeAll(const QList<QUrl> &urls)
{
    QList<LocalUploadSource> sources;
    sources.reserve(urls.size());
    for (const QUrl &url : urls)
        sources.append(probe(url));
    return sources;
}
