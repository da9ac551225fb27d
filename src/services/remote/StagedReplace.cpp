#include "services/remote/StagedReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/DetachedTask.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/ReplaceSteps.h"

#include <QDate>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <utility>

using Record = ReplaceJournal::Record;


QString StagedReplace::versionOf(const RemoteFileItem &item)
{
    // A link or a shortcut is itself, whatever it leads to.
    const QString kind = item.isSymlink ? QStringLiteral("link") : item.isDirectory ? QStringLiteral("folder") : QStringLiteral("file");
    const QString mark = !item.version.isEmpty() ? QStringLiteral("version ") + item.version
        : item.modifiedDate                      ? QStringLiteral("modified ") + QString::number(*item.modifiedDate)
                                                 : QStringLiteral("undated");
    return kind + u' ' + QString::number(item.size) + u' ' + mark;
}

namespace {

// "Dec 12 12:51" or "Dec 12 2019" against "2019-12-12 12:51:07.123456789 +0000", both as the server's "ls" printed them.
bool agreesToTheMinute(const QString &shortTime, const QString &fullTime)
{
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
                                    QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
                                    QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QStringList earlier = shortTime.split(u' ', Qt::SkipEmptyParts);
    const QStringList full = fullTime.split(u' ', Qt::SkipEmptyParts);
    if (earlier.size() != 3 || full.size() != 3)
        return false;
    const QDate date = QDate::fromString(full.at(0), Qt::ISODate);
    bool dayOk = false;
    if (!date.isValid() || months.indexOf(earlier.at(0)) + 1 != date.month() || earlier.at(1).toInt(&dayOk) != date.day() || !dayOk)
        return false;
    if (earlier.at(2).contains(u':'))
        return earlier.at(2).size() == 5 && full.at(1).startsWith(earlier.at(2) + u':');
    return earlier.at(2) == QString::number(date.year());
}

// Where a version holds the part a rename of the item itself moves: a
// local file's change time, the last change Drive notes of a file without
// content of its own. Always its last part.
QStringView withoutChange(QStringView version)
{
    const qsizetype at = version.lastIndexOf(QLatin1String(" changed "));
    return at < 0 ? version : version.left(at);
}

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

bool StagedReplace::readsAs(const RemoteFileItem &item, const QString &version)
{
    if (version.endsWith(coarseVersionMark))
        return false;
    const QString now = versionOf(item);
    if (now == version)
        return true;
    const QLatin1String modified(" modified ");
    const qsizetype earlierAt = version.lastIndexOf(modified);
    const qsizetype nowAt = now.lastIndexOf(modified);
    if (earlierAt < 0 || nowAt < 0 || !version.contains(QLatin1String(" version inode "))
        || QStringView(version).left(earlierAt) != QStringView(now).left(nowAt))
        return false;
    return agreesToTheMinute(version.mid(earlierAt + modified.size()), now.mid(nowAt + modified.size()));
}

bool StagedReplace::isSameItem(const RemoteFileItem &item, const QString &version)
{
    if (version.isEmpty())
        return false;
    if (readsAs(item, version))
        return true;
    const QString now = versionOf(item);
    return agreesButForChange(version, now) || now.startsWith(version + u' ');
}

bool StagedReplace::agreesButForChange(const QString &version, const QString &other)
{
    return withoutChange(version) == withoutChange(other);
}

void StagedReplace::tellLeftAlone(const Record &record, const QString &where)
{
    // Of this run only: the record ends with the settle, so no later run hears of it again.
    static QSet<QString> told;
    if (told.contains(record.id))
        return;
    told.insert(record.id);
    const QString item = itemText(record);
    LOG_WARN(QStringLiteral("A settle left part of the replace of ") + NativePath::displayText(record.target)
             + QStringLiteral(" alone: it was changed on its server by someone else. ") + where);
    // What was changed, and when, is for where to say: it may be only the
    // hidden copy beside the item, and a change may have come before the
    // interruption as well as after it.
    AlertRequest request{AlertRequest::Style::warning,
                         QStringLiteral("The Interrupted Replace of “") + item
                             + QStringLiteral("” Met Changes Made Elsewhere"),
                         QStringLiteral("A replace of “") + item + QStringLiteral("” in “") + folderText(record)
                             + QStringLiteral("” was interrupted. Part of what it was working on was changed on the "
                                              "server from another window, connection or program, and was left as it "
                                              "is.\n\n")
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

bool StagedReplace::isLostConnection()
{
    try {
        throw;
    } catch (const AppError &error) {
        return error.kind() == ErrorKind::disconnected;
    } catch (...) {
        return false;
    }
}

QString StagedReplace::whenSettledText(bool lostConnection, bool sessionEnded)
{
    if (sessionEnded)
        return QStringLiteral("the next time the connection is opened.");
    return lostConnection ? QStringLiteral("as soon as the connection is back.")
                          : QStringLiteral("once that no longer stands in the way; the program tries again each time it "
                                           "connects.");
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
    ReplaceSteps::Settled settled;
    std::exception_ptr refused;
    if (record.method == ReplaceJournal::Method::beside) {
        settled = co_await ReplaceSteps::settleBeside(backend, record, stop);
    } else {
        try {
            settled = co_await ReplaceSteps::settleInPlace(backend, record, stop);
        } catch (const ReplaceSteps::CopyRefused &) {
            refused = std::current_exception();
        }
    }
    if (refused) {
        co_await finish(owner);
        std::rethrow_exception(refused);
    }
    const std::optional<QString> &where = settled.leftAlone;
    if (where && leftAlone)
        *leftAlone = where;
    else if (where)
        tellLeftAlone(record, *where);
    // A staged copy this settle kept is the user's now: no sweep may take it.
    if (settled.stagedGone)
        co_await ReplaceRecovery::rememberStaged(backend, record);
    co_await finish(owner);
    LOG_INFO(QStringLiteral("Settled the record of ") + NativePath::displayText(record.target));
}
