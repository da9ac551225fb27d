#pragma once

#include <QString>

// An ETag as a version compares it. Servers send one with its quotes or
// without them (a listing may leave them off where a HEAD keeps them), so
// what names the content is what the quotes hold. A request that names an
// ETag (a condition) sends it as the server gave it.
namespace S3ETag {

inline QString unquoted(const QString &etag)
{
    if (etag.size() >= 2 && etag.startsWith(u'"') && etag.endsWith(u'"'))
        return etag.mid(1, etag.size() - 2);
    return etag;
}

}
