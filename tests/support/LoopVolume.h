#pragma once

#include "TestWaits.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>

// Runs a system program to its end; empty when it succeeded, else what went wrong.
inline QString runProgram(const QString &name, const QStringList &arguments, QByteArray *output = nullptr)
{
    // The administrator's programs, also where PATH leaves their folders out.
    QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (program.isEmpty())
        return name + QStringLiteral(" is missing (scripts/bootstrap installs it)");
    QProcess process;
    process.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel : QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(TestWaits::limit))
        return program + QStringLiteral(" did not run: ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = process.readAll();
    return {};
}

// A file system made by a mkfs program (with its arguments, the image
// last) in a sparse image, loop-mounted on a folder while the object lives.
// error says why it could not be made.
class LoopVolume
{
public:
    LoopVolume(QString image, QString mountPoint, const QString &mkfs, QStringList arguments, qint64 size = qint64(256) << 20)
        : m_image(std::move(image))
        , m_mountPoint(std::move(mountPoint))
    {
        QFile file(m_image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) {
            error = QStringLiteral("cannot make the image ") + m_image;
            return;
        }
        file.close();
        error = runProgram(mkfs, arguments << m_image);
        if (error.isEmpty())
            error = runProgram(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint});
        m_mounted = error.isEmpty();
    }
    ~LoopVolume()
    {
        if (m_mounted && ::umount(QFile::encodeName(m_mountPoint).constData()) != 0)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        // mount gives the loop device back when the file system goes; one still on the image is ours.
        QByteArray attached;
        runProgram(QStringLiteral("losetup"), {QStringLiteral("--noheadings"), QStringLiteral("--output"), QStringLiteral("NAME"),
                                               QStringLiteral("-j"), m_image},
                   &attached);
        for (const QByteArray &device : attached.split('\n')) {
            if (!device.trimmed().isEmpty())
                runProgram(QStringLiteral("losetup"), {QStringLiteral("-d"), QString::fromLocal8Bit(device.trimmed())});
        }
        QFile::remove(m_image);
    }
    // Unmounts the file system and mounts it again on the same folder from
    // another loop device, as a removable disk plugged in again gets
    // another device number; what went wrong, else empty.
    QString remountElsewhere()
    {
        struct stat mounted;
        if (::stat(QFile::encodeName(m_mountPoint).constData(), &mounted) != 0)
            return QStringLiteral("cannot read ") + m_mountPoint;
        QString failed = unmount();
        // Two devices on the image: at least one is not the one it had.
        QList<QString> devices;
        for (int i = 0; failed.isEmpty() && i < 2; ++i) {
            QByteArray device;
            failed = runProgram(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), m_image}, &device);
            devices.append(QString::fromLocal8Bit(device.trimmed()));
        }
        if (!failed.isEmpty())
            return failed;
        struct stat first;
        const bool firstWasIt = ::stat(QFile::encodeName(devices.at(0)).constData(), &first) == 0 && first.st_rdev == mounted.st_dev;
        const QString chosen = devices.at(firstWasIt ? 1 : 0);
        runProgram(QStringLiteral("losetup"), {QStringLiteral("-d"), devices.at(firstWasIt ? 0 : 1)});
        failed = runProgram(QStringLiteral("mount"), {chosen, m_mountPoint});
        m_mounted = failed.isEmpty();
        return failed;
    }
    // Unmounts it, keeping its loop device; what went wrong, else empty.
    QString unmount()
    {
        if (m_mounted && ::umount(QFile::encodeName(m_mountPoint).constData()) != 0)
            return QStringLiteral("cannot unmount ") + m_mountPoint;
        m_mounted = false;
        return {};
    }

    LoopVolume(const LoopVolume &) = delete;
    LoopVolume &operator=(const LoopVolume &) = delete;

    QString error;

private:
    QString m_image;
    QString m_mountPoint;
    bool m_mounted = false;
};

// Waits until the clock file times are stamped by has left the second in
// which the item at path last changed: a reading of it begun from then on
// began after that second.
inline bool waitPastTheSecondOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return QTest::qWaitFor(
        [&info] {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            return now.tv_sec > info.st_ctim.tv_sec;
        },
        TestWaits::limit);
}
