/*
 * copyItemMerging walks source and target together and picks one of three ways for each item: copy
 * it whole where nothing is in the way, descend when both sides are folders, or build a
 * replacement and swap it in. With a root given, each level first checks through
 * requireParentInside where the write would really land. Failures leave as exceptions, so the
 * entries merged before one stay in place.
 */
#include "services/gdrive/MergingCopy.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/local/FileCopier.h"
#include "services/local/FileCopyPlan.h"
#include "services/local/FileOperationError.h"

#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Only a time-out is translated, because it alone has a Drive error that names the item; other
// errors pass through unchanged.
void copyWhole(const QString &source, const QString &target, const std::atomic_bool *stop)
{
    try {
        const FileCopyPlan plan = FileCopyPlan::make(source);
        FileCopyPlan::executeRemovingPartialCopy(plan, source, target, {}, stop);
    } catch (const FileOperationError &error) {
        if (error.code() == ETIMEDOUT)
            throw GoogleDriveError::desktopTimedOut(PathText::lastComponent(source));
        throw;
    }
}

// The names are gathered and the folder closed before the caller descends, so a deep tree doesn't
// hold one open folder per level.
QStringList entriesOf(const QString &folder)
{
    DIR *directory = ::opendir(NativePath::encode(folder).constData());
    if (!directory)
        throw FileCopier::copyError(errno, folder);
    QStringList names;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        // Following "." or ".." would make the merge recurse into the same folder or climb out of
        // it.
        if (name != "." && name != "..")
            names << NativePath::decode(name);
    }
    ::closedir(directory);
    return names;
}

}

QString MergingCopy::canonicalPath(const QString &path)
{
    // realpath fails unless the whole path exists, which is why requireParentInside resolves the
    // parent: the target itself may not be there yet.
    char resolved[PATH_MAX];
    if (!::realpath(NativePath::encode(path).constData(), resolved))
        return {};
    return NativePath::decode(QByteArray(resolved));
}

void MergingCopy::requireParentInside(const QString &path, const QString &canonicalRoot)
{
    const QString parent = canonicalPath(PathText::parent(path));
    // The added slash keeps siblings out: for the root "/data/Drive", "/data/Drive/a" passes and
    // "/data/Drive2" doesn't. The root "/" needs its own case, since "//" starts no canonical
    // path. An empty root or parent is refused.
    const bool inside = !canonicalRoot.isEmpty() && !parent.isEmpty()
        && (parent == canonicalRoot || parent.startsWith(canonicalRoot + QLatin1Char('/')) || canonicalRoot == QLatin1String("/"));
    if (!inside)
        throw FileOperationError(QLatin1Char('"') + PathText::lastComponent(path)
                                     + QStringLiteral("\" is reached through a link that leads outside the Drive folder, "
                                                      "so it was left alone."),
                                 EXDEV);
}

void MergingCopy::copyItemMerging(const QString &source, const QString &target, const QString &insideRoot,
                                  const std::atomic_bool *stop)
{
    if (stop && stop->load())
        throw FileOperationError(QStringLiteral("The copy was stopped."), ECANCELED);
    if (!insideRoot.isEmpty())
        requireParentInside(target, insideRoot);
    const QByteArray nativeTarget = NativePath::encode(target);
    struct stat targetInfo;
    // stat follows links, so it also fails for a link whose destination is gone.
    // FileCopier::exists is therefore asked as well before the place is taken to be free.
    const bool targetFollowed = ::stat(nativeTarget.constData(), &targetInfo) == 0;
    if (!targetFollowed && !FileCopier::exists(target)) {
        copyWhole(source, target, stop);
        return;
    }
    struct stat sourceInfo;
    const bool sourceIsFolder = ::stat(NativePath::encode(source).constData(), &sourceInfo) == 0 && S_ISDIR(sourceInfo.st_mode);
    // A link to a folder counts as a folder on both sides. If the target's link leads outside
    // insideRoot, the check on the first child refuses it, before anything is written there.
    if (sourceIsFolder && targetFollowed && S_ISDIR(targetInfo.st_mode)) {
        for (const QString &name : entriesOf(source))
            copyItemMerging(PathText::child(source, name), PathText::child(target, name), insideRoot, stop);
        return;
    }
    // The replacement is complete beside the earlier item before the two change places.
    const QString temporary = PathText::child(PathText::parent(target),
                                              QStringLiteral(".corvanthel-copy-")
                                                  + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The copy gets a unique name in the target's own folder, so it can't collide with another
    // item there. The earlier item isn't touched until this has succeeded.
    copyWhole(source, temporary, stop);
    try {
        FileCopier::replaceItem(target, temporary);
    } catch (...) {
        // If the swap fails, the finished copy would stay behind under its temporary name, so it
        // is removed before the error goes on.
        FileCopier::removeTree(temporary);
        throw;
    }
}
