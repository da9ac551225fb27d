// The rules behind the details panel, the image decoding it shares with the
// viewer, the thumbnail cache and the volume figures.
#include "TestHome.h"
#include "TestImages.h"

#include "platform/DiskUsageTool.h"
#include "platform/Formatting.h"
#include "platform/ImageDecoding.h"
#include "platform/NativePath.h"
#include "platform/ThumbnailCache.h"
#include "platform/VolumeStorageInfo.h"
#include "views/details/FileDetailsRules.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstdio>

using Sizes = QHash<QString, qint64>;
using Stored = QHash<QString, CachedFolderSize>;

// Registers the type with Qt's meta-type system, through which addColumn and QFETCH carry the
// values of a row.
Q_DECLARE_METATYPE(std::optional<QSizeF>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(FileDetailsRules::Summary)

namespace {

// Dates are milliseconds since 1970; std::nullopt stands for a folder without a date. The name is
// the part after the last slash, so it is empty for "/".
FileItem folder(const QString &path, std::optional<qint64> modified = 1'700'000'000'000)
{
    return FileItem::make(path, path.section(QLatin1Char('/'), -1), true, 0, modified);
}

// The date is fixed because the rows that use files vary only in path and size.
FileItem file(const QString &path, qint64 size)
{
    return FileItem::make(path, path.section(QLatin1Char('/'), -1), false, size, 1'700'000'000'000);
}

// Bundles the three sources of a folder's size: measured values, folders being measured, and a
// lookup of stored values. The lookup captures its table by value, since it is called after this
// function has returned.
FileDetailsRules::FolderSizes folderSizes(Sizes sizes, QSet<QString> calculating, Stored stored)
{
    return {std::move(sizes), std::move(calculating),
            [stored](const QString &path) -> std::optional<CachedFolderSize> {
                // Without this check value() would return a default-built entry for an unknown
                // path, and "nothing stored" would look like a stored size.
                if (!stored.contains(path))
                    return std::nullopt;
                return stored.value(path);
            }};
}

// The middle value is the same for every entry; rows differ in the size and in the folder date it
// was stored with.
CachedFolderSize storedSize(qint64 size, std::optional<qint64> folderModifiedAt)
{
    return CachedFolderSize{size, 1'700'000'000'000, folderModifiedAt};
}

}

// The slots share one temporary folder, and files made by one are still there for the next. Names
// must therefore not clash, and "other.pdf", "missing" and "gone-tool" must not be created,
// because tests rely on their absence.
class TestDetailsLogic : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Joins the name to the folder's path without creating or checking anything.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void previewSizeFitsTheBoxAtTheScreenScale_data()
    {
        QTest::addColumn<std::optional<QSizeF>>("pixels");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QSize>("thumbnailPoints");
        // The two results follow different boxes. The thumbnail fits 240 × 240 points, here 240 ×
        // 180. The maximum is the preview's longer side in pixels at scale 2: 240 points make 480.
        QTest::newRow("landscape photo") << std::optional(QSizeF(4032, 3024)) << 480 << QSize(240, 180);
        // At a height of 180 points the portrait preview is 135 wide, so the longer side is 180
        // points or 360 pixels. The thumbnail may use the full 240 in height.
        QTest::newRow("portrait photo") << std::optional(QSizeF(3024, 4032)) << 360 << QSize(180, 240);
        // 180 points of height at 16:9 give a width of 320, hence 640 pixels.
        QTest::newRow("wide screen") << std::optional(QSizeF(1920, 1080)) << 640 << QSize(240, 135);
        QTest::newRow("unknown") << std::optional<QSizeF>() << 856 << QSize(240, 240);
        // A side of zero gives no usable ratio, so the result is the same as for an unknown size.
        QTest::newRow("zero height") << std::optional(QSizeF(100, 0)) << 856 << QSize(240, 240);
    }

    void previewSizeFitsTheBoxAtTheScreenScale()
    {
        QFETCH(std::optional<QSizeF>, pixels);
        QFETCH(int, maximum);
        QFETCH(QSize, thumbnailPoints);
        QCOMPARE(ImageDecoding::previewMaxPixelSize(pixels, 2.0), maximum);
        QCOMPARE(ImageDecoding::thumbnailPointSize(pixels), thumbnailPoints);
    }

    void storedOrientationTurnsSizeAndPicture()
    {
        const QString jpeg = path(QStringLiteral("turned.jpg"));
        // The file stores 40 × 20 pixels and asks for a quarter turn, so every size reported from
        // here on has its sides swapped.
        QVERIFY(TestImages::writeJpegWithOrientation(jpeg, 40, 20, 6));
        QCOMPARE(ImageDecoding::pixelSize(jpeg), std::optional(QSizeF(20, 40)));

        const std::optional<QImage> shown = ImageDecoding::downsampledImage(jpeg, 856, 2.0);
        QVERIFY(shown);
        // The limit of 856 exceeds the longer side of 40, so the picture is turned but not scaled.
        QCOMPARE(shown->size(), QSize(20, 40));
        // The scale passed in ends up on the image: its 20 × 40 pixels are drawn as 10 × 20
        // points.
        QCOMPARE(shown->devicePixelRatio(), 2.0);
        const std::optional<QImage> small = ImageDecoding::downsampledImage(jpeg, 10, 1.0);
        QVERIFY(small);
        // The limit applies to the longer side after turning: 40 becomes 10, a quarter, and 20
        // becomes 5.
        QCOMPARE(small->size(), QSize(5, 10));

        // Orientation 1 leaves the stored shape alone.
        const QString upright = path(QStringLiteral("upright.jpg"));
        QVERIFY(TestImages::writeJpegWithOrientation(upright, 40, 20, 1));
        QCOMPARE(ImageDecoding::pixelSize(upright), std::optional(QSizeF(40, 20)));
    }

    // A preview box larger than the image never enlarges it, and a file that
    // claims a huge size is refused instead of being allocated.
    void decodingNeverEnlargesAndRefusesHugeClaims()
    {
        const QString png = path(QStringLiteral("small.png"));
        QVERIFY(TestImages::writeImage(png, 100, 50));
        QCOMPARE(ImageDecoding::downsampledImage(png, 856, 2.0)->size(), QSize(100, 50));
        // The limit of 50 halves the longer side, and the height follows from 50 to 25.
        QCOMPARE(ImageDecoding::downsampledImage(png, 50, 1.0)->size(), QSize(50, 25));
        QCOMPARE(ImageDecoding::downsampledSize(QSize(100, 50), 5120), QSize(100, 50));

        // A PNG header of 60000 × 60000 pixels over a few bytes of data.
        QByteArray ihdr = QByteArray::fromHex("0000ea600000ea60" "0806000000");
        // Builds a PNG chunk: a big-endian length that counts the data alone, the four-letter
        // type, the data, then four bytes of checksum.
        const auto chunk = [](const QByteArray &type, const QByteArray &data) {
            QByteArray out;
            const quint32 length = quint32(data.size());
            out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
            out.append(type).append(data);
            out.append(QByteArray(4, '\0')); // a wrong CRC is one more thing a reader must survive
            return out;
        };
        // The whole file has 65 bytes, while its claimed size would need 14.4 billion bytes at
        // four bytes a pixel.
        const QByteArray hostile = QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", ihdr)
                                   + chunk("IDAT", QByteArray::fromHex("789c030000000001")) + chunk("IEND", {});
        const QString huge = path(QStringLiteral("huge.png"));
        QFile out(huge);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(hostile) == hostile.size());
        // Closing writes out buffered data, so the decoders below see the complete file.
        out.close();
        QCOMPARE(ImageDecoding::downsampledImage(huge, 856, 2.0), std::nullopt);
        QCOMPARE(ImageDecoding::fullImage(huge), std::nullopt);
        // The limit belongs to the whole process, and Qt reads 0 as no limit at all. That is why a
        // check against the upper bound alone would not be enough.
        QVERIFY(QImageReader::allocationLimit() > 0);
        QVERIFY(QImageReader::allocationLimit() <= ImageDecoding::allocationLimitMegabytes);

        const QString notImage = path(QStringLiteral("notes.png"));
        // The temporary QFile creates the file and closes it at the end of the statement, which
        // leaves an empty file with an image's extension.
        QVERIFY(QFile(notImage).open(QIODevice::WriteOnly));
        QCOMPARE(ImageDecoding::pixelSize(notImage), std::nullopt);
        QCOMPARE(ImageDecoding::downsampledImage(notImage, 856, 2.0), std::nullopt);
    }

    // A name that is not UTF-8 still reaches its own file.
    void decodesFilesWhoseNamesAreNotUtf8()
    {
        // The path is put together as bytes, because 0xFF is not valid in UTF-8 and must reach the
        // file system unchanged.
        const QByteArray raw = QFile::encodeName(m_dir.path()) + "/photo\xff.png";
        QImage image(8, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(QString::fromUtf8(QFile::encodeName(m_dir.path())) + QStringLiteral("/tmp.png")));
        // Renaming with the C function takes raw bytes. The image is first saved under a plain
        // name because QImage::save() wants a QString.
        QVERIFY(::rename(QFile::encodeName(path(QStringLiteral("tmp.png"))).constData(), raw.constData()) == 0);
        // From here on the file is known by its decoded text alone; decoding must keep enough of
        // the odd byte for the file to be found again.
        const QString text = NativePath::decode(raw);
        QCOMPARE(ImageDecoding::pixelSize(text), std::optional(QSizeF(8, 4)));
        QVERIFY(ImageDecoding::downsampledImage(text, 856, 1.0));
    }

    void thumbnailsCountOnlyForTheFilesCurrentDate()
    {
        const QString document = path(QStringLiteral("report.pdf"));
        // Creates an empty document. Its content doesn't matter, as the thumbnail is written by
        // the test itself.
        QVERIFY(QFile(document).open(QIODevice::WriteOnly));
        const QString entry = ThumbnailCache::entryPath(document, "large");
        // Confirms that the cache entry lies below the home folder in use, before anything is
        // written there.
        QVERIFY(entry.startsWith(QDir::homePath()));
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
        QImage thumbnail(256, 180, QImage::Format_ARGB32);
        thumbnail.fill(Qt::yellow);
        // The entry names its document and the date it was made for, in seconds, as text. The
        // lookups below depend on that date.
        QVERIFY(TestImages::writePngWithText(entry, thumbnail,
                                             {{"Thumb::URI", QUrl::fromLocalFile(document).toEncoded()},
                                              {"Thumb::MTime", "1700000000"}}));
        QCOMPARE(ThumbnailCache::pngText(entry, "Thumb::MTime"), QStringLiteral("1700000000"));
        QCOMPARE(QImage(entry).size(), QSize(256, 180)); // the chunks keep the file a valid PNG

        // The date matches the recorded one, so the entry is used at its stored size of 256 × 180.
        QCOMPARE(ThumbnailCache::thumbnail(document, 1'700'000'000, 480)->size(), QSize(256, 180));
        // A limit below the stored size gives the same 256 × 180: the cached picture is not scaled
        // down.
        QCOMPARE(ThumbnailCache::thumbnail(document, 1'700'000'000, 100)->size(), QSize(256, 180));
        // A document dated one second later makes the entry stale; even a small difference counts.
        QCOMPARE(ThumbnailCache::thumbnail(document, 1'700'000'001, 480), std::nullopt);
        QCOMPARE(ThumbnailCache::thumbnail(path(QStringLiteral("other.pdf")), 1'700'000'000, 480), std::nullopt);
    }

    // The subject is a single selected item or, with nothing selected, the shown folder, provided
    // its item has been read. The page follows from the selection and that subject.
    void subjectAndPage_data()
    {
        QTest::addColumn<QList<FileItem>>("items");
        QTest::addColumn<std::optional<QString>>("currentFolder");
        QTest::addColumn<std::optional<QString>>("currentFolderItem");
        QTest::addColumn<int>("page");
        QTest::addColumn<std::optional<QString>>("subject");
        const std::optional<QString> none;
        const auto root = std::optional(QStringLiteral("/"));
        const auto home = std::optional(QStringLiteral("/home/u"));
        // The selection goes before the shown folder: home is shown, but the selected root is
        // described, and a root gets the volume page.
        QTest::newRow("root selected") << QList{folder(QStringLiteral("/"))} << home << home
                                       << int(FileDetailsRules::Page::volume) << root;
        QTest::newRow("root shown, nothing selected")
            << QList<FileItem>() << root << root << int(FileDetailsRules::Page::volume) << root;
        QTest::newRow("root shown before its item is read")
            << QList<FileItem>() << root << none << int(FileDetailsRules::Page::noSelection) << none;
        // The folder's item arrives separately from its path. Here the root is shown while the
        // item is still that of the home folder, so describing it would show the wrong folder.
        QTest::newRow("item read for the previous folder")
            << QList<FileItem>() << root << home << int(FileDetailsRules::Page::noSelection) << none;
        QTest::newRow("no folder, nothing selected")
            << QList<FileItem>() << none << none << int(FileDetailsRules::Page::noSelection) << none;
        QTest::newRow("shown folder described") << QList<FileItem>() << home << home
                                                << int(FileDetailsRules::Page::details) << home;
        QTest::newRow("one file") << QList{file(QStringLiteral("/home/u/a.txt"), 3)} << home << home
                                  << int(FileDetailsRules::Page::details) << std::optional(QStringLiteral("/home/u/a.txt"));
        // Several items have no single subject, even with the root among them, and the summary
        // page takes over.
        QTest::newRow("two items") << QList{file(QStringLiteral("/a"), 1), folder(QStringLiteral("/"))} << home << home
                                   << int(FileDetailsRules::Page::summary) << none;
    }

    void subjectAndPage()
    {
        QFETCH(QList<FileItem>, items);
        QFETCH(std::optional<QString>, currentFolder);
        QFETCH(std::optional<QString>, currentFolderItem);
        QFETCH(int, page);
        QFETCH(std::optional<QString>, subject);
        const std::optional<FileItem> folderItem =
            currentFolderItem ? std::optional(folder(*currentFolderItem)) : std::nullopt;
        // The subject has to be chosen first, since page() takes it as an argument.
        const std::optional<FileItem> chosen = FileDetailsRules::subjectItem(items, currentFolder, folderItem);
        QCOMPARE(chosen ? std::optional(chosen->id) : std::nullopt, subject);
        QCOMPARE(int(FileDetailsRules::page(items, chosen)), page);
    }

    // Sources are asked in a fixed order: a measured size, then a running calculation, then a
    // stored size, and "--" if none of them applies.
    void sizeTextPrecedence_data()
    {
        QTest::addColumn<FileItem>("item");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<QSet<QString>>("calculating");
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<QString>("text");
        const QString d = QStringLiteral("/d");
        const FileItem dir = folder(d, 1'700'000'000'000);
        QTest::newRow("empty file") << file(QStringLiteral("/f"), 0) << Sizes() << QSet<QString>() << Stored() << "0 KB";
        QTest::newRow("file") << file(QStringLiteral("/f"), 2'500'000) << Sizes() << QSet<QString>() << Stored()
                              << Formatting::byteCount(2'500'000);
        // A measured 0 is a known size and must not be mistaken for a missing one; it beats both
        // the running calculation and the stored 5.
        QTest::newRow("measured wins over everything")
            << dir << Sizes{{d, 0}} << QSet{d} << Stored{{d, storedSize(5, std::nullopt)}} << "0 KB";
        QTest::newRow("calculating wins over an older stored size")
            << dir << Sizes() << QSet{d} << Stored{{d, storedSize(5000, std::nullopt)}} << "Calculating…";
        // The stored entry's date is two seconds off the folder's. This text shows it all the
        // same, whereas the summary leaves such an entry out.
        QTest::newRow("stored size shown whatever its date")
            << dir << Sizes() << QSet<QString>() << Stored{{d, storedSize(5000, 1'700'000'002'000)}}
            << Formatting::byteCount(5000);
        QTest::newRow("nothing known") << dir << Sizes() << QSet<QString>() << Stored() << "--";
    }

    void sizeTextPrecedence()
    {
        QFETCH(FileItem, item);
        QFETCH(Sizes, sizes);
        QFETCH(QSet<QString>, calculating);
        QFETCH(Stored, stored);
        QFETCH(QString, text);
        QCOMPARE(FileDetailsRules::sizeText(item, folderSizes(sizes, calculating, stored)), text);
    }

    // Folder totals add known sizes only, and the caption counts the rest. With stored sizes, /a
    // is 0.9 seconds off and adds 4000, /b is 2 seconds off and counts as unknown, and so does /c,
    // which is being calculated: a total of 4000 with two sizes missing.
    void summaryTexts_data()
    {
        QTest::addColumn<QList<FileItem>>("items");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<QSet<QString>>("calculating");
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<FileDetailsRules::Summary>("summary");
        const QString a = QStringLiteral("/a");
        const QString b = QStringLiteral("/b");
        const std::optional<QString> none;
        // /a adds its measured 0, so the line shows "0 KB"; /b has no size and goes into the
        // caption.
        QTest::newRow("two folders, one measured at zero")
            << QList{folder(a), folder(b)} << Sizes{{a, 0}} << QSet<QString>() << Stored()
            << FileDetailsRules::Summary{QStringLiteral("2 items selected"), QStringLiteral("2 folders · 0 KB"), none,
                                         QStringLiteral("1 folder size not calculated yet")};
        // With no folder size known the line gives just the count, not "0 KB", which would pass
        // for a result.
        QTest::newRow("one unknown folder and two files")
            << QList{folder(a), file(QStringLiteral("/x"), 1000), file(QStringLiteral("/y"), 2000)} << Sizes()
            << QSet<QString>() << Stored()
            << FileDetailsRules::Summary{QStringLiteral("3 items selected"), QStringLiteral("1 folder"),
                                         QStringLiteral("2 files · ") + Formatting::byteCount(3000),
                                         QStringLiteral("1 folder size not calculated yet")};
        QTest::newRow("files only")
            << QList{file(QStringLiteral("/x"), 1), file(QStringLiteral("/y"), 0)} << Sizes() << QSet<QString>()
            << Stored()
            << FileDetailsRules::Summary{QStringLiteral("2 items selected"), none,
                                         QStringLiteral("2 files · ") + Formatting::byteCount(1), none};
        // Stored sizes count within a second of the folder's date; measuring hides them.
        QTest::newRow("stored sizes by date, calculating unknown")
            << QList{folder(a, 1'700'000'000'000), folder(b, 1'700'000'000'000), folder(QStringLiteral("/c"))}
            << Sizes() << QSet{QStringLiteral("/c")}
            << Stored{{a, storedSize(4000, 1'700'000'000'900)},
                      {b, storedSize(9000, 1'700'000'002'000)},
                      {QStringLiteral("/c"), storedSize(7000, std::nullopt)}}
            << FileDetailsRules::Summary{QStringLiteral("3 items selected"),
                                         QStringLiteral("3 folders · ") + Formatting::byteCount(4000), none,
                                         QStringLiteral("2 folder sizes not calculated yet")};
        // Without a date on the folder there is nothing to compare, so even an entry stored with
        // the date 1 is accepted.
        QTest::newRow("folder without a date takes any stored size")
            << QList{folder(a, std::nullopt), file(QStringLiteral("/x"), 5)} << Sizes() << QSet<QString>()
            << Stored{{a, storedSize(6000, 1)}}
            << FileDetailsRules::Summary{QStringLiteral("2 items selected"),
                                         QStringLiteral("1 folder · ") + Formatting::byteCount(6000),
                                         QStringLiteral("1 file · ") + Formatting::byteCount(5), none};
    }

    void summaryTexts()
    {
        QFETCH(QList<FileItem>, items);
        QFETCH(Sizes, sizes);
        QFETCH(QSet<QString>, calculating);
        QFETCH(Stored, stored);
        QFETCH(FileDetailsRules::Summary, summary);
        const FileDetailsRules::Summary shown = FileDetailsRules::summary(items, folderSizes(sizes, calculating, stored));
        // The fields are compared one by one, so a failure shows which line of the summary
        // differs.
        QCOMPARE(shown.title, summary.title);
        QCOMPARE(shown.folderLine, summary.folderLine);
        QCOMPARE(shown.fileLine, summary.fileLine);
        QCOMPARE(shown.caption, summary.caption);
    }

    // Used is total minus available, and purgeable is available minus free. The second fraction
    // adds both and divides by the total.
    void storageFiguresAndBar_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("purgeable");
        QTest::addColumn<double>("usedFraction");
        QTest::addColumn<double>("usedAndPurgeableFraction");
        QTest::newRow("plain volume") << qint64(1000) << qint64(400) << qint64(400) << qint64(600) << qint64(0) << 0.6 << 0.6;
        // 1000 - 400 = 600 used and 400 - 200 = 200 purgeable, so the bar ends at 0.6 and 0.8.
        QTest::newRow("purgeable band") << qint64(1000) << qint64(200) << qint64(400) << qint64(600) << qint64(200) << 0.6
                                        << 0.8;
        // Used would be -500 and stops at 0. Purgeable is 1500 - 200 = 1300, and its fraction of
        // 1.3 is cut to 1.0.
        QTest::newRow("available above total") << qint64(1000) << qint64(200) << qint64(1500) << qint64(0) << qint64(1300)
                                               << 0.0 << 1.0;
        // Purgeable itself may go negative, 300 - 500 = -200. The caller raises it to 0 for the
        // bar, so both fractions are 700 / 1000.
        QTest::newRow("available below free") << qint64(1000) << qint64(500) << qint64(300) << qint64(700) << qint64(-200)
                                              << 0.7 << 0.7;
        // A total of zero or less gives empty fractions and avoids a division by zero.
        QTest::newRow("total of zero") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0) << 0.0 << 0.0;
        QTest::newRow("negative total") << qint64(-5) << qint64(10) << qint64(10) << qint64(0) << qint64(0) << 0.0 << 0.0;
    }

    void storageFiguresAndBar()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, free);
        QFETCH(qint64, available);
        QFETCH(qint64, used);
        QFETCH(qint64, purgeable);
        QFETCH(double, usedFraction);
        QFETCH(double, usedAndPurgeableFraction);
        // The values are matched by position, and the last three share one type, so swapping them
        // would compile without complaint.
        VolumeStorageInfo info{QStringLiteral("v"), std::nullopt, false, total, free, available};
        QCOMPARE(info.used(), used);
        QCOMPARE(info.purgeable(), purgeable);
        // The bar never draws a negative purgeable share.
        const StorageBarFractions bar = storageBarFractions(total, info.used(), std::max<qint64>(0, info.purgeable()));
        QCOMPARE(bar.used, usedFraction);
        QCOMPARE(bar.usedAndPurgeable, usedAndPurgeableFraction);
    }

    void volumeSubtitleAndRootRead()
    {
        VolumeStorageInfo info;
        // With neither a format nor encryption there is nothing to show. Later checks add the
        // parts one at a time, and the separator appears only between two of them.
        QCOMPARE(info.subtitle(), QString());
        info.isEncrypted = true;
        QCOMPARE(info.subtitle(), QStringLiteral("Encrypted"));
        info.format = QStringLiteral("ext4");
        QCOMPARE(info.subtitle(), QStringLiteral("ext4 · Encrypted"));

        // Reads the real root volume of the machine, so the checks stay general: a positive total
        // and some name.
        const std::optional<VolumeStorageInfo> root = VolumeStorageInfo::load(QStringLiteral("/"));
        QVERIFY(root);
        QVERIFY(root->total > 0);
        // For a loaded volume both figures are equal, which makes its purgeable share 0.
        QCOMPARE(root->available, root->free);
        QVERIFY(!root->name.isEmpty());
        QCOMPARE(VolumeStorageInfo::load(path(QStringLiteral("missing/deeper"))), std::nullopt);
    }

    // dm-crypt shows as a "CRYPT-" uuid on the device itself or on a device below it.
    void encryptionFromTheDeviceMapperTable()
    {
        const QString sys = path(QStringLiteral("sys-block"));
        // Builds one device folder. A null uuid leaves out the "dm" folder, as for a plain
        // partition; the names under "slaves" are the devices directly below it.
        const auto device = [&](const QString &name, const QString &uuid, const QStringList &slaves) {
            QVERIFY(QDir().mkpath(sys + QLatin1Char('/') + name + QStringLiteral("/slaves")));
            if (!uuid.isNull()) {
                QVERIFY(QDir().mkpath(sys + QLatin1Char('/') + name + QStringLiteral("/dm")));
                QFile file(sys + QLatin1Char('/') + name + QStringLiteral("/dm/uuid"));
                QVERIFY(file.open(QIODevice::WriteOnly));
                // The line end has to be tolerated by the reader. The file closes at the end of
                // this block, before any device is examined.
                file.write(uuid.toUtf8() + '\n');
            }
            for (const QString &slave : slaves)
                QVERIFY(QDir().mkpath(sys + QLatin1Char('/') + name + QStringLiteral("/slaves/") + slave));
        };
        device(QStringLiteral("sda2"), QString(), {});
        device(QStringLiteral("dm-0"), QStringLiteral("CRYPT-LUKS2-0123-sda2_crypt"), {QStringLiteral("sda2")});
        // This volume's own uuid says nothing of encryption; the answer comes from dm-0 below it.
        device(QStringLiteral("dm-1"), QStringLiteral("LVM-abcdef"), {QStringLiteral("dm-0")});
        device(QStringLiteral("dm-2"), QStringLiteral("LVM-plain"), {QStringLiteral("sda2")});
        QVERIFY(isEncryptedBlockDevice(QStringLiteral("dm-0"), sys));
        QVERIFY(isEncryptedBlockDevice(QStringLiteral("dm-1"), sys));
        QVERIFY(!isEncryptedBlockDevice(QStringLiteral("dm-2"), sys));
        // The search goes down from a device, not up: sda2 carries an encrypted mapping but is not
        // reported as encrypted itself.
        QVERIFY(!isEncryptedBlockDevice(QStringLiteral("sda2"), sys));
        // An empty name and one with a path in it are no device names, and both give false.
        QVERIFY(!isEncryptedBlockDevice(QString(), sys));
        QVERIFY(!isEncryptedBlockDevice(QStringLiteral("../dm-0"), sys));
    }

    void diskUsageToolEntryIsReadWithoutFieldCodes()
    {
        const QString entry = path(QStringLiteral("tool.desktop"));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The command covers the parsing rules: quotes keep two words together, "%%" becomes one
        // "%", and "%U" is dropped because no files are passed. The second group repeats both
        // keys, so reading past the first would give the wrong name and program.
        file.write("[Desktop Entry]\nName=Disk Usage\nExec=/bin/echo --scan \"two words\" 100%% %U\n"
                   "[Desktop Action other]\nExec=/bin/false\nName=Other\n");
        file.close();
        const std::optional<DiskUsageTool::Entry> read = DiskUsageTool::readEntry(entry);
        QVERIFY(read);
        QCOMPARE(read->name, QStringLiteral("Disk Usage"));
        QCOMPARE(read->program, QStringLiteral("/bin/echo"));
        QCOMPARE(read->arguments, (QStringList{QStringLiteral("--scan"), QStringLiteral("two words"), QStringLiteral("100%")}));

        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Desktop Entry]\nName=Gone\nExec=no-such-program-anywhere %f\n");
        file.close();
        // An entry whose program can't be found yields nothing, although its text is well formed.
        QCOMPARE(DiskUsageTool::readEntry(entry).has_value(), false);
    }

    // A tool removed since it was found says so instead of doing nothing.
    void aDiskUsageToolThatCannotStartSaysWhy()
    {
        // An empty result means that the tool was started.
        QCOMPARE(DiskUsageTool::launch({QString(), QStringLiteral("Echo"), QStringLiteral("/bin/true"), {}}), QString());
        const QString reason = DiskUsageTool::launch({QString(), QStringLiteral("Gone"), path(QStringLiteral("gone-tool")), {}});
        // The message names the program's file without its folder, not the entry's display name
        // "Gone". Only the beginning is compared, so the text that follows is free to vary.
        QVERIFY2(reason.startsWith(QStringLiteral("“gone-tool” couldn’t be started")), qPrintable(reason));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestDetailsLogic)
#include "tst_details_logic.moc"
