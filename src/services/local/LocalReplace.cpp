#include "services/local/LocalReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/remote/StagedReplace.h"

#include <cerrno>
#include <tuple>

#include <sys/stat.h>

namespace LocalReplace {

namespace {

// Adds what the open folder holds to shape, below relative, never through
// a link and not into another volume (a replace leaves those alone).
void readTree(int folder, dev_t device, const QString &relative, ReplaceSteps::ItemShape &shape)
{
    QList<QByteArray> names;
    DirectoryReader::forEachEntry(folder, [&names](const char *name, unsigned char) { names.append(QByteArray(name)); });
    for (const QByteArray &name : std::as_const(names)) {
        struct stat info;
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile: the next read says so
        const QString path = relative.isEmpty() ? NativePath::decode(name) : PathText::child(relative, NativePath::decode(name));
        if (!S_ISDIR(info.st_mode)) {
            shape.files.insert(path);
            shape.versions.insert(path, versionOf(info));
            continue;
        }
        shape.folders.insert(path);
        if (info.st_dev != device)
            continue;
        const DirectoryReader::FileDescriptor inner(DirectoryReader::openFolderAt(folder, name.constData()));
        if (inner.isValid())
            readTree(inner.get(), device, path, shape);
    }
}

// Whether two statuses are of one item, unchanged but for what a rename of
// it moves (its change time): the swap renames the old item.
bool sameButForChange(const struct stat &before, const struct stat &now)
{
    return before.st_mode == now.st_mode && before.st_dev == now.st_dev && before.st_ino == now.st_ino
        && before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec
        && before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// Of the old folder at aside (now: its tree, read after the swap), removes
// what still reads as in oldFiles and oldFolders, entry by entry.
OldTreeRemoval::Kept removeUnchanged(const QString &aside, const ReplaceSteps::ItemShape &now,
                                     const QHash<QString, QString> &oldFiles, const QSet<QString> &oldFolders)
{
    OldTreeRemoval::Judged judged = OldTreeRemoval::judge(now, oldFiles);
    OldTreeRemoval::Kept &kept = judged.kept;
    FileCopier::TreeRemoval removal(aside);
    using Result = FileCopier::TreeRemoval::Result;
    for (const QString &relative : std::as_const(judged.unchanged)) {
        const QString expected = oldFiles.value(relative);
        const Result result = removal.removeFile(relative, [&expected](const struct stat &info) {
            return versionOf(info) == expected;
        });
        if (result == Result::removed)
            ++kept.removed;
        else
            (result == Result::changed ? kept.changed : kept.left).append(relative);
    }
    OldTreeRemoval::OldFolders folders(now, oldFolders, kept);
    while (const std::optional<QString> folder = folders.next()) {
        const Result result = removal.removeFolder(*folder);
        if (result != Result::removed)
            folders.keep(*folder, result == Result::changed  ? kept.folders
                                      : result == Result::unreadable ? kept.unread
                                                                     : kept.left);
    }
    OldTreeRemoval::finish(kept, now, oldFolders);
    return kept;
}

// Gives what is left of the old item at aside a visible name beside the new
// one at destination; where it can't, it stays where it is.
QString keepVisible(const QString &aside, const QString &destination, bool isDirectory)
{
    const QString folder = PathText::parent(destination);
    QSet<QString> taken;
    const DirectoryReader::FileDescriptor listed(DirectoryReader::openFolderAt(AT_FDCWD, NativePath::encode(folder).constData()));
    if (listed.isValid())
        DirectoryReader::forEachEntry(listed.get(), [&taken](const char *name, unsigned char) {
            taken.insert(NativePath::decode(QByteArray(name)));
        });
    for (;;) {
        const QString kept = PathText::child(folder, OldTreeRemoval::keptName(PathText::lastComponent(destination), isDirectory, taken));
        try {
            FileCopier::placeItem(aside, kept);
            return kept;
        } catch (const FileOperationError &error) {
            if (error.code() != EEXIST) {
                LOG_WARN(QStringLiteral("What a replace kept of the old item couldn't be named, left at ") + aside);
                return aside;
            }
            taken.insert(PathText::lastComponent(kept));
        }
    }
}

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

QString versionOf(const struct stat &info)
{
    return QStringLiteral("%1 %2:%3 %4 %5.%6 %7.%8")
        .arg(QString::number(info.st_mode & S_IFMT, 8), QString::number(info.st_dev), QString::number(info.st_ino),
             QString::number(info.st_size), QString::number(info.st_mtim.tv_sec), QString::number(info.st_mtim.tv_nsec),
             QString::number(info.st_ctim.tv_sec), QString::number(info.st_ctim.tv_nsec));
}

QString version(const QString &path)
{
    struct stat info;
    if (::lstat(NativePath::encode(path).constData(), &info) != 0)
        return {};
    return versionOf(info);
}

std::optional<ReplaceSteps::ItemShape> tree(const QString &path)
{
    struct stat info;
    const QByteArray native = NativePath::encode(path);
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    ReplaceSteps::ItemShape shape;
    const DirectoryReader::FileDescriptor folder(DirectoryReader::openFolderAt(AT_FDCWD, native.constData()));
    if (folder.isValid())
        readTree(folder.get(), info.st_dev, QString(), shape);
    return shape;
}

bool Answered::operator==(const Answered &other) const
{
    const auto shapeOf = [](const std::optional<ReplaceSteps::ItemShape> &shape) {
        return shape ? std::optional(std::tie(shape->files, shape->folders, shape->versions)) : std::nullopt;
    };
    return version == other.version && shapeOf(tree) == shapeOf(other.tree);
}

Answered read(const QString &path)
{
    return {version(path), tree(path)};
}

bool Outcome::keptChanges() const
{
    return !kept.changed.isEmpty() || !kept.added.isEmpty() || !kept.folders.isEmpty();
}

Outcome replace(const QString &destination, const QString &replacement, const Answered &answered)
{
    // The old item just before the swap: a file's own version moves with
    // the swap (its change time), the rest of it is what proves it.
    struct stat before;
    const bool wasThere = ::lstat(NativePath::encode(destination).constData(), &before) == 0;
    const QString aside = FileCopier::swapItem(destination, replacement);
    Outcome outcome;
    struct stat now;
    if (aside.isEmpty() || ::lstat(NativePath::encode(aside).constData(), &now) != 0)
        return outcome; // gone meanwhile: nothing of it is left to remove
    outcome.isDirectory = S_ISDIR(now.st_mode);
    if (outcome.isDirectory && answered.tree) {
        ReplaceSteps::ItemShape shape = tree(aside).value_or(ReplaceSteps::ItemShape{});
        shape.folders.insert(QString());
        QSet<QString> oldFolders = answered.tree->folders;
        oldFolders.insert(QString());
        outcome.kept = removeUnchanged(aside, shape, answered.tree->versions, oldFolders);
    } else if (!outcome.isDirectory && wasThere && versionOf(before) == answered.version && sameButForChange(before, now)) {
        FileCopier::TreeRemoval removal(aside);
        using Result = FileCopier::TreeRemoval::Result;
        const Result result = removal.removeFile(QString(), [&before](const struct stat &info) {
            return sameButForChange(before, info);
        });
        if (result != Result::removed)
            (result == Result::changed ? outcome.kept.changed : outcome.kept.left).append(QString());
    } else {
        // Another item of its name, or another version: kept whole.
        outcome.kept.changed.append(QString());
    }
    if (!outcome.kept.isEmpty())
        outcome.keptPath = keepVisible(aside, destination, outcome.isDirectory);
    return outcome;
}

QCoro::Task<> tell(QString destination, Outcome outcome)
{
    if (outcome.keptPath.isEmpty())
        co_return;
    const OldTreeRemoval::Kept &kept = outcome.kept;
    const QString name = ReplaceSteps::quotedName(destination);
    const QString folder = QStringLiteral("“") + NativePath::displayText(PathText::parent(destination)) + QStringLiteral("”");
    QString where;
    if (outcome.isDirectory) {
        where = OldTreeRemoval::keptTreeText(destination, kept, outcome.keptPath);
    } else {
        const QString why = !kept.changed.isEmpty() ? QString()
            : !kept.unproven.isEmpty()
            ? QStringLiteral(" can’t be told from a changed version: ") + StagedReplace::doubtText(kept.doubts.value(QString()), 1)
                + QStringLiteral(".")
            : QStringLiteral(" couldn’t be deleted.");
        where = QStringLiteral("The old ") + name + (why.isEmpty() ? QStringLiteral(" is") : why + QStringLiteral(" It is"))
            + QStringLiteral(" kept as ") + ReplaceSteps::quotedName(outcome.keptPath) + QStringLiteral(" in ") + folder
            + QStringLiteral(".");
    }
    AlertRequest request;
    if (outcome.keptChanges()) {
        LOG_WARN(QStringLiteral("A replace kept what was changed of the old item since it was asked about: ")
                 + NativePath::displayText(outcome.keptPath));
        request = OldTreeRemoval::changedBeforeReplaceAlert(
            destination, QStringLiteral("since it was listed here, from another window or program"), where);
    } else {
        // Nobody is known to have changed anything: what is kept is what
        // can't be proven unchanged, or what couldn't be deleted or read.
        LOG_WARN(QStringLiteral("A replace kept what it couldn't prove unchanged or couldn't delete of the old item: ")
                 + NativePath::displayText(outcome.keptPath));
        const QString item = NativePath::displayText(PathText::lastComponent(destination));
        request = {AlertRequest::Style::warning,
                   (outcome.isDirectory ? QStringLiteral("Part of the Old “") : QStringLiteral("The Old “")) + item
                       + QStringLiteral("” Was Kept"),
                   name + QStringLiteral(" in ") + folder + QStringLiteral(" was replaced, but ")
                       + (outcome.isDirectory ? QStringLiteral("not all of the old ") + name + QStringLiteral(" was deleted.")
                                              : QStringLiteral("the old ") + name + QStringLiteral(" was not deleted."))
                       + QStringLiteral("\n\n") + where,
                   {QStringLiteral("OK")},
                   -1};
    }
    QCoro::Task<> shown = showAlert(std::move(request));
    co_await std::move(shown);
}

}
