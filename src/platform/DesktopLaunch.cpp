#include "platform/DesktopLaunch.h"

#include "platform/AppError.h"
#include "platform/DetachedTask.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace {

std::function<QString(const QUrl &)> &standIn()
{
    // Shared by setStandIn() and openUrl() with no lock, so both belong on the same thread.
    static std::function<QString(const QUrl &)> opener;
    return opener;
}

// A web address may be signed: only its scheme and host reach the log.
QString shownInLog(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.scheme() + QStringLiteral("://") + url.host();
}

// Takes its parameters by value: the frame needs its own copies while openUrl() is suspended and
// open() has already returned. An exception from opened is reported like a failed launch.
QCoro::Task<> openOrThrow(QUrl url, std::function<void()> opened)
{
    const QString reason = co_await DesktopLaunch::openUrl(url);
    if (!reason.isEmpty())
        throw AppError(reason);
    if (opened)
        opened();
}

} // namespace

QString DesktopLaunch::openerFailureText(int exitCode)
{
    switch (exitCode) {
    case 2:
        return QStringLiteral("It doesn’t exist, or can’t be read.");
    case 3:
        return QStringLiteral("No program that opens it is installed.");
    case 4:
        return QStringLiteral("The program chosen to open it failed.");
    // Code 1, for one, lands here and keeps its number in the text. So would 0, which is why
    // openUrl() handles success before calling.
    default:
        return QStringLiteral("The desktop couldn’t open it (xdg-open ended with code %1).").arg(exitCode);
    }
}

void DesktopLaunch::setStandIn(std::function<QString(const QUrl &)> opener)
{
    standIn() = std::move(opener);
}

QCoro::Task<QString> DesktopLaunch::openUrl(QUrl url)
{
    if (standIn())
        co_return standIn()(url);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        co_return QStringLiteral("No program could be started for it: xdg-open isn’t installed.");
    // Parented to the application: an opener still hosting its program is
    // ended with the application, the program it started is not.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setStandardOutputFile(QProcess::nullDevice());
    // What xdg-open prints may carry a signed address: never read, never logged.
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    // The encoded form keeps a file name's bytes and a web address's escapes as they are.
    const QStringList arguments{QString::fromLatin1(url.toEncoded())};
    // The application owns the process and may destroy it while this coroutine is suspended, so
    // the guard is checked after each wait before process is touched.
    QPointer<QProcess> guard(process);
    if (!co_await qCoro(process).start(opener, arguments, QIODevice::ReadOnly)) {
        // Copied out first: the text goes with the process deleted on the next line.
        const QString error = guard ? guard->errorString() : QString();
        delete guard.data();
        co_return QStringLiteral("xdg-open couldn’t be started: ") + error;
    }
    if (!guard)
        co_return QString();
    if (!co_await qCoro(process).waitForFinished(verdictTimeLimit)) {
        // Still without a verdict, the process object has to outlive this coroutine, so it deletes
        // itself once the program ends.
        if (guard)
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return QString();
    }
    if (!guard)
        co_return QString();
    // An exit code means something only after a normal exit, so a crash is told apart first.
    const bool crashed = process->exitStatus() != QProcess::NormalExit;
    const int code = process->exitCode();
    process->deleteLater();
    if (crashed)
        co_return QStringLiteral("The desktop couldn’t open it: xdg-open stopped unexpectedly.");
    co_return code == 0 ? QString() : openerFailureText(code);
}

void DesktopLaunch::open(const QUrl &url, const QString &title, QObject *window, std::function<void()> opened,
                         std::source_location where)
{
    startDetached(openOrThrow(url, std::move(opened)), QStringLiteral("Failed to open ") + shownInLog(url),
                  DetachedFailureReport{title, window}, where);
}

QString DesktopLaunch::startProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Success means only that the program started; how it ends later is not seen here.
    if (!process.startDetached())
        return QStringLiteral("“%1” couldn’t be started: %2").arg(QFileInfo(program).fileName(), process.errorString());
    return {};
}

void DesktopLaunch::reportFailure(const QString &description, const QString &title, const QString &reason,
                                  QObject *window, std::source_location where)
{
    // The detaching helper is the one place a failure is logged and shown.
    auto failed = [](QString reason) -> QCoro::Task<> {
        throw AppError(reason);
        // Never reached, but it makes the lambda a coroutine: without it the throw would leave
        // reportFailure() itself instead of being kept in the task.
        co_return;
    };
    startDetached(failed(reason), description, DetachedFailureReport{title, window}, where);
}
