// Against s3rver behind the signature verifier on 127.0.0.1: lists a prefix
// of 2,500 keys (three pages) the way an S3 pane does against `rclone lsf`,
// and downloads a 100 MiB object against `rclone copyto`, both through the
// same verifier. The download's peak resident size above its start shows
// that the body streams to disk.

#include "S3BenchPeer.h"

#include "models/S3Connection.h"
#include "services/s3/S3RESTClient.h"
#include "services/s3/S3Session.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The fixture makes this many files, and both listings must return exactly this many keys before
// any ratio is reported.
constexpr int keyCount = 2500;
constexpr qint64 objectSize = 100ll * 1024 * 1024;
constexpr int runs = 5;
using S3BenchPeer::rcloneRemote;

// Kibibytes of a "VmRSS:"-style line of /proc/self/status.
qint64 statusKiB(const char *field)
{
    // The field is matched as a line prefix and must include its colon: for "VmRSS:", the line
    // "VmRSS:   5120 kB" is cut after the colon, trimmed to "5120 kB" and split, giving 5120. A
    // missing file or field gives -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of zero, so the content is read whole instead of being sized
    // first.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak: the kernel sets the high-water mark back to the current size.
void resetPeakResident()
{
    // The buffered write reaches the kernel when clearRefs closes at the end of this function, so
    // the caller's next reading comes after the reset. If the open fails, the earlier peak stays
    // and the reported figure can only come out higher.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// The file is hashed from the device, not loaded whole. One that cannot be opened yields the
// digest of empty input, which cannot match the 100 MiB source, so a missing copy fails the
// comparison in main.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result().toHex();
}

// One byte per file keeps the upload short, since only the names matter to a listing. Number 7
// becomes "key 0007.txt".
bool makeSmallFiles(const QString &folder)
{
    for (int i = 0; i < keyCount; ++i) {
        QFile file(folder + QStringLiteral("/key %1.txt").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write("k") != 1)
            return false;
    }
    return true;
}

QByteArray rclone(const QStringList &arguments)
{
    // The peer starts with its bucket in place, so rclone is told not to check for it or try to
    // create it.
    return S3BenchPeer::rclone(QStringList{QStringLiteral("--s3-no-check-bucket")} + arguments);
}

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    QCoreApplication app(argc, argv);
    // This also sets the environment that rclone inherits, so it must come before the first rclone
    // call.
    const std::unique_ptr<S3Peer> peer = S3BenchPeer::start("bench_s3");
    if (!peer)
        return 2;

    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-s3-XXXXXX"));
    const QString keys = scratch.filePath(QStringLiteral("keys"));
    const QString large = scratch.filePath(QStringLiteral("large.bin"));
    QDir().mkpath(keys);
    if (!makeSmallFiles(keys) || !BenchSupport::writeLargeFile(large, objectSize)) {
        std::fprintf(stderr, "bench_s3: cannot create the test files\n");
        return 2;
    }
    // The fixtures go up through rclone, which uploads in parallel.
    rclone({QStringLiteral("copy"), QStringLiteral("--transfers=16"), keys, rcloneRemote + QStringLiteral("/list")});
    rclone({QStringLiteral("copyto"), large, rcloneRemote + QStringLiteral("/large.bin")});

    S3Connection connection(QStringLiteral("Bench"), peer->endpoint(), QStringLiteral("us-east-1"),
                            QStringLiteral("bench"), QString::fromLatin1(S3Peer::accessKey), true);
    // The session is given a pointer to connection, which is declared first and so outlives it.
    S3Session session(&connection, QString::fromLatin1(S3Peer::secret));

    std::vector<double> ours, theirs;
    qsizetype listed = 0, rcloneListed = 0;
    for (int run = 0; run < runs; ++run) {
        // waitFor blocks until the coroutine ends, so the time covers every page. lsf prints one
        // name per line, so newlines count keys.
        BenchSupport::timeSideBySide(
            run, ours, [&] { listed = QCoro::waitFor(session.listDirectory(QStringLiteral("/list"), false)).size(); },
            theirs,
            [&] { rcloneListed = rclone({QStringLiteral("lsf"), rcloneRemote + QStringLiteral("/list")}).count('\n'); });
    }
    // A listing cut short would look fast, so the times count only if both sides returned every
    // key.
    if (listed != keyCount || rcloneListed != keyCount) {
        std::fprintf(stderr, "bench_s3: listed %lld keys, rclone %lld\n", static_cast<long long>(listed),
                     static_cast<long long>(rcloneListed));
        return 2;
    }

    const QString ourCopy = scratch.filePath(QStringLiteral("ours.bin"));
    const QString theirCopy = scratch.filePath(QStringLiteral("rclone.bin"));
    std::vector<double> download, rcloneDownload;
    qint64 peakAboveStartKiB = 0;
    for (int run = 0; run < runs; ++run) {
        // With a matching copy already in place rclone would skip the transfer, so each run starts
        // without either file.
        QFile::remove(ourCopy);
        QFile::remove(theirCopy);
        qint64 startKiB = 0;
        BenchSupport::timeSideBySide(
            run, download,
            [&] {
                // The reset comes before the start reading, so the peak read afterwards belongs to
                // this download and not to the fixtures or an earlier run.
                resetPeakResident();
                startKiB = statusKiB("VmRSS:");
                QCoro::waitFor(session.client().downloadObject(QStringLiteral("large.bin"), ourCopy, {}));
            },
            rcloneDownload,
            [&] { rclone({QStringLiteral("copyto"), rcloneRemote + QStringLiteral("/large.bin"), theirCopy}); });
        // rclone's memory belongs to another process and does not show here. The worst run is
        // kept, not the median: a start of 40000 and a peak of 52288 give 12288 KiB, or 12 MiB.
        peakAboveStartKiB = std::max(peakAboveStartKiB, statusKiB("VmHWM:") - startKiB);
    }
    const QByteArray expected = sha256Of(large);
    std::printf("s3 checksum: listing %lld of %d keys (rclone %lld); download sha256 %s, rclone %s, source %s\n",
                static_cast<long long>(listed), keyCount, static_cast<long long>(rcloneListed),
                sha256Of(ourCopy).left(16).constData(), sha256Of(theirCopy).left(16).constData(),
                expected.left(16).constData());
    // Full digests are compared, though only 16 digits are printed. The copies are those of the
    // last run.
    if (sha256Of(ourCopy) != expected || sha256Of(theirCopy) != expected) {
        std::fprintf(stderr, "bench_s3: a downloaded copy differs from the source\n");
        return 2;
    }
    std::printf("s3 listing of %d keys: %.1f ms, rclone lsf %.1f ms; 100 MiB download %.2f s (rclone %.2f s), "
                "peak resident %.1f MiB above the start (medians of %d runs)\n",
                keyCount, BenchSupport::median(ours) * 1000, BenchSupport::median(theirs) * 1000,
                BenchSupport::median(download), BenchSupport::median(rcloneDownload), peakAboveStartKiB / 1024.0, runs);
    BenchSupport::report("s3_list_vs_rclone", BenchSupport::median(ours) / BenchSupport::median(theirs), "<=", 1.2);
    BenchSupport::report("s3_get_vs_rclone", BenchSupport::median(download) / BenchSupport::median(rcloneDownload),
                         "<=", 1.25);
    // A body held whole in memory would add about 100 MiB, well over this limit.
    BenchSupport::report("s3_get_peak_resident_mib", peakAboveStartKiB / 1024.0, "<=", 64);
    return 0;
}
