#pragma once

#include "platform/AppError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

// What a sync application says about the items of a cloud-synced folder.
// Linux has no system service for cloud items, so the state lives in
// "user." extended attributes under one prefix, written by the sync
// application (or a test's simulator): whether the item is synced at all,
// its download status and errors, uploads, conflicts and whether a file's
// content is only in the cloud. A folder without these attributes is a
// plain folder: nothing in it is cloud-only. Nothing here asks for content
// to be fetched or dropped: no service on Linux would ever carry such a
// request out, so callers answer those commands as unsupported at once.
// Every read is fresh; nothing is cached. Callable from any thread;
// the calls block on the file system, so callers keep them off the GUI thread.
namespace CloudItemProvider {

inline constexpr char attributePrefix[] = "user.corvanthel.cloud.";

enum class DownloadingStatus { notDownloaded, downloaded, current };

struct Values
{
    bool isUbiquitous = false;
    std::optional<DownloadingStatus> downloadingStatus;
    bool isDownloading = false;
    std::optional<bool> isUploaded;
    bool isUploading = false;
    bool hasUnresolvedConflicts = false;
    std::optional<QString> downloadingError;
    std::optional<QString> uploadingError;

    bool operator==(const Values &other) const = default;
};

// The full attribute name of one key ("dataless" → "user.corvanthel.cloud.dataless").
QByteArray attributeName(const char *key);

// The item's own values (a link's, not its target's; links carry none).
Values values(const QByteArray &path);
// A regular file whose content is only in the cloud.
bool isDataless(const QByteArray &path);

// The value of an attribute ("user." + name on Linux), following links: the
// size is probed, then the value read; when it grew in between it is read
// once more at its new size. Absent, empty or unreadable gives nothing.
std::optional<QByteArray> attribute(const QByteArray &path, const QByteArray &name);

// Tests only: a stand-in for getxattr(2); an empty function puts the real one back.
using GetAttribute = std::function<ssize_t(const char *path, const char *name, void *value, size_t size)>;
void setGetAttribute(GetAttribute replacement);

}
