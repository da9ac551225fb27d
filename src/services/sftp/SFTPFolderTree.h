#pragma once

#include "services/sftp/SFTPListing.h"
#include "services/sftp/SSHError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The local side of a folder's copy over SFTP: what an upload sends, read
// as scp -r sends it, and the folders and links a download makes before its
// files arrive. Paths keep their bytes (platform/NativePath). Touches the
// disk: call it off the GUI thread.
namespace SFTPFolderTree {

// A folder an upload makes: its path and the mode it ends with.
struct Folder
{
    QString path;
    uint mode = 0755;
};

// Files by the folder they go into ("" for the root), folders in the order
// their first file came.
class FolderFiles
{
public:
    void add(const QString &folder, const QString &file);
    const QList<std::pair<QString, QStringList>> &folders() const { return m_folders; }

private:
    QList<std::pair<QString, QStringList>> m_folders;
    QHash<QString, qsizetype> m_index;
};

// relative below root; root itself for "".
QString below(const QString &root, const QString &relative);

// A local folder to upload: its folders, parents first ("" for the folder
// itself), and what goes into each of them.
struct Upload
{
    QList<Folder> folders; // paths relative to the folder
    FolderFiles files; // the local paths of the files
};

// The folder at root as scp -r sends it to target, read without following
// a link but to see where it leads: scp sends a link as the file it leads
// to and refuses any other; other special files it leaves out (it would
// wait on a fifo for ever), and so does this, naming them in the log.
// Throws the upload's failure for an item it can't read or send; nothing
// when root is no folder.
std::optional<Upload> readUpload(const QString &root, const QString &target);

// Makes the folders and links of a downloaded tree below root (which it
// makes too) and lists the files to fetch. Each folder and link is made
// relative to the one above it, reached without following a link, so a
// folder of root renamed meanwhile is never made again by its old name.
FolderFiles prepareDownload(const QString &root, const QList<SFTPListing::TreeEntry> &entries);

// The failure of a download whose server sent a name that would leave its folder.
SSHError unsafeName(const QString &name);

}
