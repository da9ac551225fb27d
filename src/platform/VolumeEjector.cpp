/*
 * Turns a mounted volume into the list of programs that eject it and runs them from a coroutine.
 * eject finds the volume by its mount point, lets commands choose the steps and hands them to run,
 * which starts a program only after the one before it ended well. An empty list means "not
 * ejectable", so isEjectable and eject decide by the same rule. Failures reach the caller as
 * AppError.
 */
#include "platform/VolumeEjector.h"

#include "platform/AppError.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>

#include <chrono>

namespace {

// A mount that the user's desktop made for a drive, or a drive the kernel
// calls removable (memory cards, most USB sticks).
bool isRemovableDrive(const Volumes::Volume &volume)
{
    if (!volume.device.startsWith(QLatin1String("/dev/")))
        return false;
    if (volume.rootPath.startsWith(QLatin1String("/media/")) || volume.rootPath.startsWith(QLatin1String("/run/media/")))
        return true;
    // A partition's flag is on its disk: /sys/class/block/sdb1 lies inside …/block/sdb.
    const QString block = QFileInfo(QStringLiteral("/sys/class/block/") + QFileInfo(volume.device).fileName())
                              .canonicalFilePath();
    // canonicalFilePath is empty when the entry doesn't exist. Going on would look for
    // "/removable" at the root of the file system.
    if (block.isEmpty())
        return false;
    // The first file that opens decides. For sdb1, …/sdb/sdb1/removable doesn't exist, so
    // …/sdb/sdb1/../removable is read, which is the flag of sdb.
    for (const QString &flag : {block + QStringLiteral("/removable"), block + QStringLiteral("/../removable")}) {
        QFile file(flag);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll().trimmed() == "1";
    }
    return false;
}

// Relies on the separate channels that run sets: error output wins and normal output is the
// fallback. When both are empty, run reports the exit code instead.
QString outputText(QProcess &process)
{
    QString text = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (text.isEmpty())
        text = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return text;
}

}

QList<VolumeEjector::Command> VolumeEjector::commands(const Volumes::Volume &volume)
{
    // The root file system gets no steps. As the path must begin with "/", umount can't take it
    // for an option.
    if (!volume.rootPath.startsWith(QLatin1Char('/')) || volume.rootPath == QLatin1String("/"))
        return {};
    if (Volumes::isNetworkType(volume.fileSystemType))
        return {{QStringLiteral("umount"), {volume.rootPath}}};
    if (isRemovableDrive(volume)) {
        // Unmounting comes first, because udisks refuses to power off a drive that is still in
        // use.
        return {{QStringLiteral("udisksctl"), {QStringLiteral("unmount"), QStringLiteral("-b"), volume.device}},
                {QStringLiteral("udisksctl"), {QStringLiteral("power-off"), QStringLiteral("-b"), volume.device}}};
    }
    return {};
}

bool VolumeEjector::isEjectable(const Volumes::Volume &volume)
{
    return !commands(volume).isEmpty();
}

// The list is taken by value, so the coroutine's frame owns it across each co_await, even when the
// caller's list is gone.
QCoro::Task<> VolumeEjector::run(QList<Command> steps)
{
    using namespace std::chrono_literals;
    for (const Command &step : steps) {
        // Looked up first: a program that is not there would otherwise be waited for.
        if (QStandardPaths::findExecutable(step.program).isEmpty()) {
            throw AppError(QStringLiteral("The program “%1” couldn’t be started: it isn’t installed.").arg(step.program),
                           ErrorKind::unsupported);
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        if (!co_await qCoro(process).start(step.program, step.arguments, QIODevice::ReadOnly)) {
            throw AppError(QStringLiteral("The program “%1” couldn’t be started: %2")
                               .arg(step.program, process.errorString()),
                           ErrorKind::unsupported);
        }
        // A dead network server can keep an unmount waiting for minutes.
        if (!co_await qCoro(process).waitForFinished(2min)) {
            // The limit holds for each step, so two steps may take up to four minutes. The killed
            // program gets a second to end before process goes out of scope.
            process.kill();
            process.waitForFinished(1000);
            throw AppError(QStringLiteral("“%1” didn’t finish in time.").arg(step.program));
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            const QString said = outputText(process);
            throw AppError(said.isEmpty() ? QStringLiteral("“%1” ended with code %2.")
                                                .arg(step.program, QString::number(process.exitCode()))
                                          : said);
        }
    }
}

QCoro::Task<> VolumeEjector::eject(QString mountPoint)
{
    // The volume list stats each mount point: kept off the GUI thread.
    QFuture<QList<Volumes::Volume>> reading = QtConcurrent::run(&Volumes::mounted);
    const QList<Volumes::Volume> volumes = co_await reading;
    QList<Command> steps;
    for (const Volumes::Volume &volume : volumes) {
        // The comparison is exact: "/media/usb/" with a trailing slash doesn't find "/media/usb".
        if (volume.rootPath == mountPoint) {
            steps = commands(volume);
            break;
        }
    }
    // Covers both cases: no volume at this path, and a volume for which commands has no steps.
    if (steps.isEmpty())
        throw AppError(QStringLiteral("No volume that can be ejected is mounted at “%1”.").arg(mountPoint),
                       ErrorKind::notFound);
    co_await run(std::move(steps));
}
