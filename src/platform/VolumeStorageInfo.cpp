/*
 * Reads the size, label, format and encryption state of the volume that holds a path. load takes
 * the figures from QStorageInfo and follows the block device through sysfs to look for a dm-crypt
 * layer. The other methods compute from the stored fields without going back to the disk.
 */
#include "platform/VolumeStorageInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace {

QString readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

// Searches depth first through the devices this one is built on and stops at the first whose
// device-mapper UUID marks it as dm-crypt. A logical volume dm-1 doesn't match itself, but its
// slaves folder names dm-0, which may.
bool isEncryptedBlock(const QString &blockName, const QString &root, int depth)
{
    // A name with a slash would lead out of root. Depths 0 to 8 are looked at, so the recursion
    // ends after nine levels.
    if (blockName.isEmpty() || blockName.contains(QLatin1Char('/')) || depth > 8)
        return false;
    const QString device = root + QLatin1Char('/') + blockName;
    if (readFirstLine(device + QStringLiteral("/dm/uuid")).startsWith(QLatin1String("CRYPT-")))
        return true;
    const QStringList slaves = QDir(device + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    return std::any_of(slaves.begin(), slaves.end(),
                       [&](const QString &slave) { return isEncryptedBlock(slave, root, depth + 1); });
}

// The kernel's name of the block device behind a mount source ("/dev/mapper/root" is "dm-0").
QString blockNameOfDevice(const QByteArray &device)
{
    if (!device.startsWith("/dev/"))
        return {};
    // Follows links to the real node; a device that doesn't exist gives an empty path and fails
    // the next test.
    const QString resolved = QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath();
    if (!resolved.startsWith(QLatin1String("/dev/")))
        return {};
    return resolved.mid(5);
}

}

std::optional<VolumeStorageInfo> VolumeStorageInfo::load(const QString &path)
{
    QStorageInfo storage(path);
    storage.refresh();
    if (!storage.isValid() || !storage.isReady() || storage.bytesTotal() < 0)
        return std::nullopt;
    VolumeStorageInfo info;
    info.name = storage.name();
    if (info.name.isEmpty()) {
        const QString clean = QDir::cleanPath(path);
        // "/media/usb/" is cleaned to "/media/usb" and gives "usb". For "/" the part after the
        // last slash would be empty, so it is kept whole.
        info.name = clean == QLatin1String("/") ? clean : clean.section(QLatin1Char('/'), -1);
    }
    const QString type = QString::fromUtf8(storage.fileSystemType());
    if (!type.isEmpty())
        info.format = type;
    info.isEncrypted = isEncryptedBlockDevice(blockNameOfDevice(storage.device()));
    info.total = storage.bytesTotal();
    // QStorageInfo reports -1 for an unknown size, which must not be shown as free space.
    info.free = std::max<qint64>(0, storage.bytesAvailable());
    info.available = info.free;
    return info;
}

qint64 VolumeStorageInfo::used() const
{
    // Blocks reserved for root count as used, since available leaves them out.
    return std::max<qint64>(0, total - available);
}

qint64 VolumeStorageInfo::purgeable() const
{
    return available - free;
}

QString VolumeStorageInfo::subtitle() const
{
    QStringList parts;
    if (format)
        parts << *format;
    if (isEncrypted)
        parts << QStringLiteral("Encrypted");
    return parts.join(QStringLiteral(" · "));
}

StorageBarFractions storageBarFractions(qint64 total, qint64 used, qint64 purgeable)
{
    if (total < 1)
        return {};
    const auto clamp = [](double value) { return std::clamp(value, 0.0, 1.0); };
    // Converted before adding, so the sum can't overflow qint64. With total 200, used 50 and
    // purgeable 30 the shares are 0.25 and 0.4.
    return {clamp(double(used) / double(total)), clamp((double(used) + double(purgeable)) / double(total))};
}

bool isEncryptedBlockDevice(const QString &blockName, const QString &sysBlockRoot)
{
    return isEncryptedBlock(blockName, sysBlockRoot, 0);
}
