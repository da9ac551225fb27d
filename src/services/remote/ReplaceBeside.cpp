#include "services/remote/StagedReplace.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/ReplaceSteps.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// A replace on a server that renames: the new item is written beside the
// old one under a hidden name, the old one is moved aside, the new one is
// renamed into place, and the old one goes.

using namespace ReplaceSteps;
using Step = ReplaceJournal::Step;

namespace {

// The visible name an old item is kept under where a settle cannot put it
// back: "proj (before replace)", "notes (before replace).txt", numbered
// where the folder already has the name.
QString keptName(const QString &name, bool isDirectory, const QSet<QString> &taken)
{
    const qsizetype dot = isDirectory ? -1 : name.lastIndexOf(u'.');
    const bool hasSuffix = dot > 0 && dot < name.size() - 1;
    const QString stem = hasSuffix ? name.left(dot) : name;
    const QString suffix = hasSuffix ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString mark = n == 1 ? QStringLiteral(" (before replace)")
                                    : QStringLiteral(" (before replace ") + QString::number(n) + u')';
        if (!taken.contains(stem + mark + suffix))
            return stem + mark + suffix;
    }
}

}

// Acts only on what the listing proves to be the replace's own: the staged
// copy by its hidden name (and its version, once whole), the old item set
// aside by its version, the new item in place by its version. The old item
// goes only once the new one reads back under the name; where someone else's
// item has the name, or the old one cannot be proven, the old one is kept
// under a visible name beside it. A record of an earlier version, which
// holds no versions, proves only its hidden names.
QCoro::Task<std::optional<QString>> ReplaceSteps::settleBeside(std::shared_ptr<RemoteBackend> backend, Record record,
                                                               std::shared_ptr<RemoteCancellation> stop)
{
    const std::optional<QList<RemoteFileItem>> folderItems = co_await listFolderOf(backend, record);
    if (!folderItems)
        co_return std::nullopt;
    const QList<RemoteFileItem> &listed = *folderItems;
    const QString oldVersion = expectedAt(record.oldVersions, record.aside).isEmpty()
        ? expectedAt(record.oldVersions, record.target)
        : expectedAt(record.oldVersions, record.aside);
    const QString newVersion = expectedAt(record.newVersions, record.target);
    const QString stagedVersion = expectedAt(record.newVersions, record.staged);
    const bool versioned = !record.oldVersions.isEmpty() || !record.newVersions.isEmpty();
    const std::optional<RemoteFileItem> target = entryAt(listed, record.target, newVersion);
    const std::optional<RemoteFileItem> staged = entryAt(listed, record.staged, stagedVersion);
    const std::optional<RemoteFileItem> aside = entryAt(listed, record.aside, oldVersion);
    const bool partial = StagedReplace::isPartialUpload(record);
    const QString item = quotedName(record.target);
    const QString folder = QStringLiteral("“") + StagedReplace::folderText(record) + QStringLiteral("”");
    QStringList told;

    // First the copy of the new item, which a settle never puts in place:
    // once the old one is dealt with, nothing is left to fail.
    if (staged) {
        if (stagedVersion.isEmpty() || isVersion(staged, stagedVersion)) {
            refuseAfterStop(*backend, stop);
            co_await deleteIfThere(backend, record.staged, staged->isDirectory);
        } else {
            told << QStringLiteral("The hidden ") + quotedName(record.staged)
                    + QStringLiteral(" beside it was changed too and is left as it is.");
        }
    }
    if (aside) {
        const bool asideIsOld = !versioned || isVersion(aside, oldVersion);
        if (!target && asideIsOld) {
            refuseAfterStop(*backend, stop);
            co_await backend->rename(record.aside, record.target, aside->isDirectory);
        } else if (target && isVersion(target, newVersion) && asideIsOld) {
            // The new item is proven in place: the old one is of no use any more.
            refuseAfterStop(*backend, stop);
            co_await deleteIfThere(backend, record.aside, aside->isDirectory);
        } else {
            QSet<QString> taken;
            for (const RemoteFileItem &each : listed)
                taken.insert(each.name);
            const QString kept =
                PathText::child(PathText::parent(record.target),
                                keptName(PathText::lastComponent(record.target), aside->isDirectory, taken));
            refuseAfterStop(*backend, stop);
            co_await backend->rename(record.aside, kept, aside->isDirectory);
            told << QStringLiteral("The old ") + item + QStringLiteral(" is kept as ") + quotedName(kept)
                    + QStringLiteral(" in ") + folder + QStringLiteral(".");
            if (target)
                told << item + QStringLiteral(" is left as it was found there.");
        }
    } else if (!partial && !target) {
        told << QStringLiteral("The old ") + item + QStringLiteral(" is no longer in ") + folder
                + QStringLiteral(", so it couldn’t be put back, and the new one wasn’t put in its place. Copy the new ")
                + item + QStringLiteral(" again where it is needed.");
    } else if (!partial && !isVersion(target, newVersion) && !isVersion(target, oldVersion) && versioned) {
        told << item + QStringLiteral(" is left as it was found there.");
    }

    if (told.isEmpty())
        co_return std::nullopt;
    co_return told.join(u' ');
}

QCoro::Task<> StagedReplace::beside(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                                    RemoteBackend::ProgressCallback progress)
{
    // The session's stop as the replace began: a Disconnect replaces it with a fresh one.
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    const QString folder = PathText::parent(replaced.path);
    const QString unique = uniqueSuffix();
    Record record = newRecord(*backend, replaced, ReplaceJournal::Method::beside);
    record.step = Step::writing;
    record.staged = PathText::child(folder, QLatin1String(stagingPrefix) + unique);
    record.aside = PathText::child(folder, QLatin1String(replacedPrefix) + unique);
    // The old item as the replace found it, under its name and once moved aside.
    const QString oldVersion = versionOf(replaced);
    record.oldVersions = {{record.target, oldVersion}, {record.aside, oldVersion}};
    QFuture<bool> looking = QtConcurrent::run(&isLocalFolder, NativePath::pathFromUrl(localUrl));
    const bool isDirectory = co_await looking;
    const ReplaceJournal::Owner owner = co_await startRecord(record);
    const std::function<QCoro::Task<>()> writing = [backend, localUrl, record, progress, stop]() -> QCoro::Task<> {
        refuseAfterStop(*backend, stop);
        co_await backend->upload(localUrl, record.staged, progress);
    };
    co_await stepOrUndo(backend, record, owner, false, writing);
    // The new item as written, under its hidden name and once in place: the
    // swap starts only once the record can tell it from anyone else's.
    const auto written = std::make_shared<QString>();
    const std::function<QCoro::Task<>()> reading = [backend, record, written, stop]() -> QCoro::Task<> {
        *written = co_await versionAt(backend, record.staged);
        refuseAfterStop(*backend, stop);
    };
    co_await stepOrUndo(backend, record, owner, false, reading);
    Record swapping = record;
    swapping.newVersions = {{record.staged, *written}, {record.target, *written}};
    co_await saveOrUndo(backend, swapping, record, owner, false);
    const std::function<QCoro::Task<>()> swap = [backend, replaced, swapping, isDirectory, stop]() -> QCoro::Task<> {
        refuseAfterStop(*backend, stop);
        co_await backend->rename(replaced.path, swapping.aside, replaced.isDirectory);
        refuseAfterStop(*backend, stop);
        co_await backend->rename(swapping.staged, replaced.path, isDirectory);
    };
    co_await stepOrUndo(backend, swapping, owner, true, swap);
    swapping.step = Step::removingOld;
    co_await finishOrLater(backend, swapping, owner);
}
