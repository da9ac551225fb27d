#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/mount.h>

// Mounts at `at` a FUSE file system served by the open /dev/fuse `device`,
// which nobody ever reads: the file system never answers, not even its
// start, as a share whose server stopped. Whether it is mounted.
inline bool mountStoppedFuse(const QString &at, int device)
{
    const QByteArray options = "fd=" + QByteArray::number(device) + ",rootmode=40000,user_id=0,group_id=0";
    return ::mount("stopped", QFile::encodeName(at).constData(), "fuse.stopped", MS_NOSUID | MS_NODEV,
                   options.constData())
        == 0;
}
