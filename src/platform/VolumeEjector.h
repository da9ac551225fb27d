#pragma once

#include "platform/Volumes.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

// Ejecting a volume the way the desktop does it: a removable drive is
// unmounted and powered off through udisks, a network mount is unmounted.
// Every step is a program started with an argument list, so a mount point
// or device name is always one argument, whatever characters it holds.
namespace VolumeEjector {

struct Command
{
    QString program;
    QStringList arguments;

    bool operator==(const Command &other) const = default;
};

// The steps that eject the volume, in order; none for a volume that is
// neither a removable drive nor a network mount.
QList<Command> commands(const Volumes::Volume &volume);
bool isEjectable(const Volumes::Volume &volume);

// Runs the steps one after another and stops at the first that fails;
// throws AppError with what the program said (or why it did not run).
QCoro::Task<> run(QList<Command> steps);

// Ejects the volume mounted at the path; throws AppError when no ejectable
// volume is mounted there or a step fails.
QCoro::Task<> eject(QString mountPoint);

}
