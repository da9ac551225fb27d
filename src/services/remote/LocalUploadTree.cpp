/*
 * Lists what lies below a folder to be uploaded, finds local names that would become one name on
 * the server, and words the errors for such clashes and for items left unsent. The walk stops at
 * its first error and keeps what it had gathered, so the error text is what tells a partial
 * listing from a complete one.
 */
#include "services/remote/LocalUploadTree.h"

#include "platform/NativePath.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/StagedReplace.h"

#include <QHash>

#include <filesystem>

LocalUploadTree LocalUploadTree::below(const QString &folder)
{
    namespace fs = std::filesystem;
    LocalUploadTree tree;
    const fs::path base(NativePath::encode(folder).toStdString());
    std::error_code error;
    // Without the option to skip, a folder that may not be read is an error, so it can't go
    // missing from the upload unnoticed. Links to folders are not entered.
    fs::recursive_directory_iterator it(base, fs::directory_options::none, error);
    const fs::recursive_directory_iterator end;
    while (!error && it != end) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        // Below "/a/b", the entry "/a/b/c/d.txt" is kept as "c/d.txt". A folder is listed before
        // the folders inside it.
        const QString relative = NativePath::decode(QByteArray::fromStdString(it->path().lexically_relative(base).generic_string()));
        // The status is not taken through links, so links and special files such as sockets land
        // in neither list.
        if (fs::is_regular_file(status))
            tree.files.append(relative);
        else if (fs::is_directory(status))
            tree.folders.append(relative);
        it.increment(error);
    }
    if (error)
        tree.error = QString::fromStdString(error.message());
    return tree;
}

std::optional<LocalUploadTree::Clash> LocalUploadTree::firstClash(
    const QStringList &names, const std::function<QString(const QString &)> &remoteName)
{
    // Maps each server name to the local name that first produced it. The search ends at the first
    // repeat, so further clashes go unreported.
    QHash<QString, QString> byRemote;
    for (const QString &name : names) {
        const QString remote = remoteName(name);
        const auto seen = byRemote.constFind(remote);
        if (seen != byRemote.cend())
            return Clash{*seen, name, remote};
        byRemote.insert(remote, name);
    }
    return std::nullopt;
}

RemoteError LocalUploadTree::clashError(const Clash &clash)
{
    // Equal names mean that the same name was given twice; unequal ones differ locally but come
    // out of remoteName the same.
    const QString text = clash.first == clash.second
        ? QStringLiteral("Two of the items are named \u201C") + NativePath::displayText(clash.first)
            + QStringLiteral("\u201D: the second would replace the first on the server. Upload them separately.")
        : QStringLiteral("\u201C") + NativePath::displayText(clash.first) + QStringLiteral("\u201D and \u201C")
            + NativePath::displayText(clash.second) + QStringLiteral("\u201D would both be named \u201C")
            + clash.remote
            + QStringLiteral("\u201D on the server, which can\u2019t keep names that aren\u2019t UTF-8 apart. "
                             "Rename one of them and try again.");
    return RemoteError(text, ErrorKind::exists);
}

QString LocalUploadTree::unsentText(const QStringList &unsent)
{
    return ReplaceSteps::namesInOrderText(unsent)
        + (unsent.size() == 1 ? QStringLiteral(" wasn’t uploaded.") : QStringLiteral(" weren’t uploaded."));
}

// The cause's kind is passed on, so code that acts on the kind treats this error like the cause
// itself.
RemoteError LocalUploadTree::unsentError(const AppError &cause, const QStringList &unsent)
{
    // A server's words often end without a full stop ("… (HTTP 503, SlowDown)").
    return RemoteError(StagedReplace::sentence(cause.userMessage()) + QLatin1Char(' ') + unsentText(unsent), cause.kind());
}
