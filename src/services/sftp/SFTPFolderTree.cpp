/*
 * Prepares whole folders for transfer in both directions. readUpload walks a local folder and
 * returns its folders with their modes, and its files grouped by parent. prepareDownload takes a
 * server's listing, makes the folders and links on disk, and returns the files still to be
 * fetched, grouped the same way, after checking on disk where each would land. Both log the
 * special files they skip and throw on other trouble; when prepareDownload throws, whatever it
 * made by then stays on disk.
 */
#include "services/sftp/SFTPFolderTree.h"

#include "platform/AppLogger.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/DirectoryWalker.h"
#include "services/local/FileCopier.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/sftp/SSHClient.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SFTPFolderTree {

namespace {

QString parentOf(const QString &relative)
{
    // "a/b/c" gives "a/b", and "c" gives the empty string, which stands for the root folder
    // throughout.
    return relative.contains(u'/') ? relative.section(u'/', 0, -2) : QString();
}

}

void FolderFiles::add(const QString &folder, const QString &file)
{
    // The index holds positions in m_folders, so folders keep the order in which they first
    // appear. The size is taken before the append and is therefore the new entry's position.
    auto found = m_index.constFind(folder);
    if (found == m_index.cend()) {
        found = m_index.insert(folder, m_folders.size());
        m_folders.append({folder, {}});
    }
    m_folders[*found].second.append(file);
}

QString below(const QString &root, const QString &relative)
{
    return relative.isEmpty() ? root : root + u'/' + relative;
}

std::optional<Upload> readUpload(const QString &root, const QString &target)
{
    const QByteArray rootBytes = NativePath::encode(root);
    struct stat info;
    // stat follows links, so a root that is a link to a folder is accepted. A missing root or a
    // plain file gives nullopt, not an error.
    if (::stat(rootBytes.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    const auto unreadable = [&target](const QString &item, int code) {
        return SSHError::unsentUploadItem(target, item,
                                          QStringLiteral("couldn\u2019t be read: ") + QString::fromLocal8Bit(std::strerror(code)));
    };
    Upload tree;
    // The mask keeps the permission and sticky bits and drops setuid and setgid: 02755 becomes
    // 0755. The root comes first, under the empty path.
    tree.folders.append({QString(), uint(info.st_mode & 01777)});
    QStringList skipped;
    const int error = DirectoryWalker::walk(rootBytes.toStdString(), true, [&](const DirectoryWalker::Entry &entry) {
        const QByteArray relativeBytes(entry.relativePath.data(), qsizetype(entry.relativePath.size()));
        const QString relative = NativePath::decode(relativeBytes);
        if (entry.error != 0)
            throw unreadable(relative, entry.error);
        // Built from the raw bytes of the walk, so the calls below use the name exactly as the
        // disk has it.
        const QByteArray path = rootBytes + '/' + relativeBytes;
        struct stat item;
        if (entry.isDirectory) {
            if (::lstat(path.constData(), &item) != 0)
                throw unreadable(relative, errno);
            tree.folders.append({relative, uint(item.st_mode & 01777)});
            return;
        }
        if (entry.isSymlink) {
            // Looks at the link's target, since a link to a regular file is uploaded as a file. A
            // link that leads nowhere or to something else fails the whole upload, while a socket
            // or FIFO met directly is only skipped.
            if (::stat(path.constData(), &item) != 0)
                throw unreadable(relative, errno);
            if (!S_ISREG(item.st_mode))
                throw SSHError::unsentUploadItem(target, relative, QStringLiteral("is not a regular file"));
        } else if (::lstat(path.constData(), &item) != 0) {
            if (errno == ENOENT)
                return; // gone meanwhile
            throw unreadable(relative, errno);
        } else if (!S_ISREG(item.st_mode)) {
            skipped.append(NativePath::displayText(relative));
            return;
        }
        // The key is the folder relative to root, but the value is the full local path;
        // prepareDownload stores relative paths instead.
        tree.files.add(parentOf(relative), NativePath::decode(path));
    });
    // An error of the walk as a whole has no entry to name, so the root folder's name is given.
    if (error != 0)
        throw unreadable(PathText::lastComponent(root), error);
    if (!skipped.isEmpty())
        LOG_INFO(QStringLiteral("Not uploaded, as they are neither files, folders nor links: ") + skipped.join(QStringLiteral(", ")));
    return tree;
}

SSHError unsafeName(const QString &name)
{
    return SSHError::commandFailed(QStringLiteral("The server sent an unsafe name, \u201C%1\u201D, so nothing was downloaded.")
                                       .arg(SSHClient::displayName(NativePath::displayText(name))));
}

FolderFiles prepareDownload(const QString &root, const QList<SFTPListing::TreeEntry> &entries)
{
    // An existing root fails with EEXIST, so the download starts in a folder that was empty when
    // made.
    if (::mkdir(NativePath::encode(root).constData(), 0755) != 0)
        throw SSHError::commandFailed(FileCopier::copyErrorText(errno, LocalDownloadTarget::displayText(root)));
    // The folder of relative below root, open; throws where it can't be reached so.
    const auto folderOf = [&root](const QString &relative, bool make) {
        QString failure;
        const int folder = LocalDownloadTarget::openContainedFolder(root, below(root, relative), make, &failure);
        if (folder < 0)
            throw SSHError::commandFailed(failure);
        return DirectoryReader::FileDescriptor(folder);
    };
    FolderFiles files;
    QStringList skipped;
    for (const SFTPListing::TreeEntry &entry : entries) {
        switch (entry.kind) {
        case SFTPListing::TreeEntry::Kind::folder:
            // Called only to make the folder; the returned descriptor closes at the end of the
            // statement.
            folderOf(entry.path, true);
            break;
        case SFTPListing::TreeEntry::Kind::link: {
            // A link stays a link: what it points to may lie outside the
            // folder, or be the folder itself.
            const DirectoryReader::FileDescriptor folder = folderOf(parentOf(entry.path), false);
            // Made relative to the open folder, so its path isn't looked up a second time.
            // symlinkat never replaces an existing name, so a duplicate entry throws. The target
            // text is written as the server sent it.
            if (::symlinkat(NativePath::encode(entry.linkTarget).constData(), folder.get(),
                            NativePath::encode(PathText::lastComponent(entry.path)).constData()) != 0)
                throw SSHError::commandFailed(
                    FileCopier::copyErrorText(errno, LocalDownloadTarget::displayText(root + u'/' + entry.path)));
            break;
        }
        case SFTPListing::TreeEntry::Kind::file:
            files.add(parentOf(entry.path), entry.path);
            break;
        case SFTPListing::TreeEntry::Kind::other:
            skipped.append(NativePath::displayText(entry.path));
            break;
        }
    }
    if (!skipped.isEmpty())
        LOG_INFO(QStringLiteral("Not copied, as they are neither files, folders nor links: ") + skipped.join(QStringLiteral(", ")));
    // The last word on where the files go is the disk's, not the listing's:
    // every folder a file lands in is reached from root through folders
    // alone, and no file's place is taken yet (by a link above all), so
    // nothing scp writes can leave root.
    for (const auto &[folder, names] : files.folders()) {
        // Checked only after the whole listing is on disk, because a link listed after a file can
        // still take that file's place.
        const DirectoryReader::FileDescriptor at(
            LocalDownloadTarget::openContainedFolder(root, below(root, folder), false, nullptr));
        if (!at.isValid())
            throw unsafeName(folder);
        for (const QString &name : names) {
            struct stat info;
            // Success means the name is taken, and an error other than ENOENT leaves it unknown;
            // both refuse the download. Without AT_SYMLINK_NOFOLLOW a dangling link would read as
            // ENOENT and pass as a free place.
            if (::fstatat(at.get(), NativePath::encode(PathText::lastComponent(name)).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                || errno != ENOENT)
                throw unsafeName(name);
        }
    }
    return files;
}

}
