#include "services/remote/StagedReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/DetachedTask.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/ReplaceSteps.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <utility>

using Record = ReplaceJournal::Record;


QString StagedReplace::versionOf(const RemoteFileItem &item)
{
    const QString kind = item.isDirectory ? QStringLiteral("folder") : item.isSymlink ? QStringLiteral("link") : QStringLiteral("file");
    const QString mark = !item.version.isEmpty() ? QStringLiteral("version ") + item.version
        : item.modifiedDate                      ? QStringLiteral("modified ") + QString::number(*item.modifiedDate)
                                                 : QStringLiteral("undated");
    return kind + u' ' + QString::number(item.size) + u' ' + mark;
}

namespace {

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

void StagedReplace::tellLeftAlone(const Record &record, const QString &where)
{
    // Of this run only: the record ends with the settle, so no later run hears of it again.
    static QSet<QString> told;
    if (told.contains(record.id))
        return;
    told.insert(record.id);
    const QString item = itemText(record);
    LOG_WARN(QStringLiteral("A settle left part of ") + NativePath::displayText(record.target)
             + QStringLiteral(" alone: it changed on its server since the replace. ") + where);
    AlertRequest request{AlertRequest::Style::warning,
                         QStringLiteral("“") + item + QStringLiteral("” Was Changed Since Its Replace Was Interrupted"),
                         QStringLiteral("A replace of “") + item + QStringLiteral("” in “") + folderText(record)
                             + QStringLiteral("” was interrupted, and since then “") + item
                             + QStringLiteral("” was changed on the server, from another window, connection or "
                                              "program. What was changed there was left as it is.\n\n")
                             + where,
                         {QStringLiteral("OK")},
                         -1};
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of a replace left alone"));
}

bool StagedReplace::isPartialUpload(const Record &record)
{
    return record.method == ReplaceJournal::Method::beside && record.aside.isEmpty();
}

QString StagedReplace::itemText(const Record &record)
{
    return NativePath::displayText(PathText::lastComponent(record.target));
}

QString StagedReplace::folderText(const Record &record)
{
    return NativePath::displayText(PathText::parent(record.target));
}

QString StagedReplace::earlierText(const Record &record)
{
    return (isPartialUpload(record) ? QStringLiteral("an earlier upload of “") : QStringLiteral("an earlier replace of “"))
        + itemText(record) + QStringLiteral("” in “") + folderText(record) + QStringLiteral("”");
}

QString StagedReplace::unwrittenText(const ReplaceJournal::WriteError &error, const QString &subject)
{
    return subject + QStringLiteral(" couldn’t be written in “") + ReplaceJournal::folder() + QStringLiteral("” (")
        + error.detail() + QStringLiteral(")");
}

QString StagedReplace::sentence(QString cause)
{
    if (!cause.isEmpty() && !cause.endsWith(u'.'))
        cause += u'.';
    return cause;
}

QCoro::Task<ReplaceJournal::Owner> StagedReplace::begin(Record record)
{
    // Handed over outside the future: a future's result may outlive the
    // wait for it, and with it a copy of the lock the replace lets go of.
    const auto owned = std::make_shared<std::pair<ReplaceJournal::Owner, std::exception_ptr>>();
    QFuture<void> owning = QtConcurrent::run([record, owned] {
        try {
            owned->first = ReplaceJournal::own(record.id);
            ReplaceJournal::save(record);
        } catch (...) {
            if (owned->first)
                ReplaceJournal::finish(std::exchange(owned->first, nullptr));
            owned->second = std::current_exception();
        }
    });
    co_await owning;
    if (owned->second)
        std::rethrow_exception(owned->second);
    co_return std::exchange(owned->first, nullptr);
}

QCoro::Task<> StagedReplace::save(Record record)
{
    QFuture<std::exception_ptr> saving = QtConcurrent::run([record] {
        try {
            ReplaceJournal::save(record);
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr failure = co_await saving;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> StagedReplace::finish(ReplaceJournal::Owner owner)
{
    QFuture<void> finishing = QtConcurrent::run([owner] { ReplaceJournal::finish(owner); });
    co_await finishing;
}

QCoro::Task<> StagedReplace::settle(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner,
                                    std::shared_ptr<std::optional<QString>> leftAlone)
{
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    std::optional<QString> where;
    std::exception_ptr refused;
    if (record.method == ReplaceJournal::Method::beside) {
        where = co_await ReplaceSteps::settleBeside(backend, record, stop);
    } else {
        try {
            where = co_await ReplaceSteps::settleInPlace(backend, record, stop);
        } catch (const ReplaceSteps::CopyRefused &) {
            refused = std::current_exception();
        }
    }
    if (refused) {
        co_await finish(owner);
        std::rethrow_exception(refused);
    }
    if (where && leftAlone)
        *leftAlone = where;
    else if (where)
        tellLeftAlone(record, *where);
    co_await ReplaceRecovery::rememberStaged(backend, record);
    co_await finish(owner);
    LOG_INFO(QStringLiteral("Settled the record of ") + NativePath::displayText(record.target));
}
