#pragma once

#include <QString>

#include <optional>
#include <utility>

// How full the volume holding a path is, as the details panel shows it.
struct VolumeStorageInfo
{
    QString name;                  // the volume's label, else the path's last component ("/" for the root)
    std::optional<QString> format; // the file system type
    bool isEncrypted = false;
    qint64 total = 0;
    qint64 free = 0;      // what an unprivileged user may still write
    qint64 available = 0; // there is no space kept back for important use on Linux: equal to free

    // Reads the volume of `path` (blocking: callers run it off the GUI
    // thread); nothing when the volume cannot be read or reports no size.
    static std::optional<VolumeStorageInfo> load(const QString &path);

    // total − available, never below 0.
    qint64 used() const;
    // available − free; may be negative, and only a positive share is drawn.
    qint64 purgeable() const;
    // The subtitle: format and "Encrypted", joined by " · ".
    QString subtitle() const;

    bool operator==(const VolumeStorageInfo &other) const = default;
};

// The bar's two shares as fractions of the total, each held to 0…1: the
// used share, and the used and purgeable shares together. Both 0 without a total.
struct StorageBarFractions
{
    double used = 0;
    double usedAndPurgeable = 0;
    bool operator==(const StorageBarFractions &other) const = default;
};
StorageBarFractions storageBarFractions(qint64 total, qint64 used, qint64 purgeable);

// Whether a block device (its name under /sys/class/block, such as "dm-0")
// is a dm-crypt mapping, or is built on one (a logical volume inside an
// encrypted container). sysBlockRoot is "/sys/class/block" outside tests.
bool isEncryptedBlockDevice(const QString &blockName, const QString &sysBlockRoot = QStringLiteral("/sys/class/block"));
