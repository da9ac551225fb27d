/*
 * Tests the local value types: file items built from a path, a URL or given fields, the text forms
 * of enums, settings with defaults, connection states and image viewer requests. Table-driven
 * cases come in pairs, where the slot ending in _data fills rows and the slot of the same name
 * runs once per row, fetching the columns by name. The tests that write files share one temporary
 * directory that is not emptied between slots, so a slot must use names of its own or remove what
 * it wrote. Reading is checked against literal values, and writing by reading the result back and
 * comparing whole values.
 */
#include "RawFiles.h"
#include "TestHome.h"

#include "models/AppTheme.h"
#include "models/BrowseMode.h"
#include "models/ConnectionState.h"
#include "models/ConnectionType.h"
#include "models/FileItem.h"
#include "models/ImageViewerRequest.h"
#include "models/RemoteConnectionType.h"
#include "models/ViewMode.h"
#include "platform/Formatting.h"
#include "platform/NativePath.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

// QVERIFY leaves only this function when the open fails, so the failure is recorded but the
// calling test goes on. The file is closed when it goes out of scope, so content is flushed before
// the caller sets times or reads the size.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The known texts of an enum, or none for an unknown one.
template <typename Enum>
std::optional<QString> roundTrip(const QString &text)
{
    // Parses first and then writes the parsed value back, so a caller comparing the result with
    // its input checks both directions at once. An unknown text such as "Local" for BrowseMode
    // gives nullopt.
    const auto value = enumFromText<Enum>(text);
    return value ? std::optional<QString>(toText(*value)) : std::nullopt;
}

// The space and the "ü" in the URLs make the encoding matter in a round trip, and index 1 differs
// from the 0 that a lost number would read as. The initialisers are positional, so they have to
// follow the order of the fields.
ImageViewerRequest sampleRequest()
{
    return ImageViewerRequest{
        {QUrl::fromLocalFile(QStringLiteral("/photos/a b.png")), QUrl::fromLocalFile(QStringLiteral("/photos/ü.jpg"))},
        1,
        QUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}")),
    };
}

} // namespace

// Qt Test runs the private slots in the order they are declared, on one object. That is why the
// directory member outlives the single test and files from earlier slots are still present in
// later ones.
class LocalValuesTest : public QObject
{
    Q_OBJECT
private:
    // QTemporaryDir replaces the XXXXXX with random characters, so runs do not collide, and
    // deletes the directory with its content when the test object is destroyed.
    QTemporaryDir m_dir{TestHome::path() + QStringLiteral("/items-XXXXXX")};

    // Only joins the name to the directory path and does not look at the disk, so it serves for
    // files that do not exist as well.
    QString at(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // No slot creates gone.txt, so id, name and URL can come from the path alone. The rest stays
    // at its empty value: size 0, no dates, not a directory.
    void aMissingFileStillGivesAnItem()
    {
        const FileItem item = FileItem::fromPath(at(QStringLiteral("gone.txt")));
        QCOMPARE(item.id, at(QStringLiteral("gone.txt")));
        QCOMPARE(item.name, QStringLiteral("gone.txt"));
        QCOMPARE(item.path(), QUrl::fromLocalFile(at(QStringLiteral("gone.txt"))));
        QVERIFY(!item.isDirectory);
        QCOMPARE(item.size, 0);
        QVERIFY(!item.modificationDate);
        QVERIFY(!item.recentDate);
        // A missing file still formats as a file of 0 bytes; the "--" text is kept for folders.
        QCOMPARE(item.formattedSize(), QStringLiteral("0 KB"));
    }

    void filesAndFoldersAreReadFromTheDisk()
    {
        // 1500 bytes is 1.5 in units of 1000 and rounds to the "2 KB" expected below, whereas
        // rounding to the nearest unit of 1024 would give 1.
        writeFile(at(QStringLiteral("notes.txt")), QByteArray(1500, 'x'));
        // A known time, to the millisecond.
        const struct timeval times[2] = {{1'700'000'000, 250'000}, {1'700'000'000, 250'000}};
        // utimes takes the access time and then the modification time, each as seconds and
        // microseconds. 1,700,000,000 s and 250,000 µs make 1,700,000,000,250 ms, the value
        // expected below. It has to run after the write, which sets the time itself, and before
        // the item is read.
        QCOMPARE(::utimes(QFile::encodeName(at(QStringLiteral("notes.txt"))).constData(), times), 0);
        const FileItem file = FileItem::fromPath(at(QStringLiteral("notes.txt")));
        QVERIFY(!file.isDirectory);
        QCOMPARE(file.size, 1500);
        QCOMPARE(file.modificationDate, 1'700'000'000'250LL);
        QCOMPARE(file.formattedSize(), Formatting::byteCount(1500));
        // The line before ties the item to the shared formatter; this one pins the text, so a
        // change in the formatter shows up here too.
        QCOMPARE(file.formattedSize(), QStringLiteral("2 KB"));
        QVERIFY(!file.isImage());
        // "Document" is the fallback for names without a known type, so this only asks that .txt
        // is recognised and leaves the exact wording open.
        QVERIFY(file.kindDescription() != QStringLiteral("Document"));

        writeFile(at(QStringLiteral("empty.bin")), {});
        QCOMPARE(FileItem::fromPath(at(QStringLiteral("empty.bin"))).formattedSize(), QStringLiteral("0 KB"));

        // A folder named like an image is a folder, given with or without a trailing slash.
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("shots.png")));
        // The id is expected without the slash. If it were kept, one folder would have two ids,
        // and the item read from its URL further down would not equal this one.
        const FileItem folder = FileItem::fromPath(at(QStringLiteral("shots.png")) + QLatin1Char('/'));
        QCOMPARE(folder.id, at(QStringLiteral("shots.png")));
        QCOMPARE(folder.name, QStringLiteral("shots.png"));
        QVERIFY(folder.isDirectory);
        // The file system may report a size for the directory entry itself; the item gives 0 for a
        // folder instead.
        QCOMPARE(folder.size, 0);
        QVERIFY(folder.modificationDate);
        QCOMPARE(folder.formattedSize(), QStringLiteral("--"));
        QCOMPARE(folder.kindDescription(), QStringLiteral("Folder"));
        QVERIFY(!folder.isImage());
        QCOMPARE(FileItem::fromUrl(QUrl::fromLocalFile(at(QStringLiteral("shots.png")))), folder);

        // A link is described as itself, not as what it points to.
        QVERIFY(QFile::link(at(QStringLiteral("shots.png")), at(QStringLiteral("link"))));
        // The target is a directory, so following the link would set isDirectory. The date shows
        // that the link was found on disk and not treated as missing.
        const FileItem link = FileItem::fromPath(at(QStringLiteral("link")));
        QVERIFY(!link.isDirectory);
        QVERIFY(link.modificationDate);
    }

    void urlsAreDecodedAndOtherSchemesNotRead()
    {
        writeFile(at(QStringLiteral("a b%.txt")), "abc");
        // The URL is turned into text and parsed again, so both the space and the percent sign
        // have to survive a full encoding and decoding to reach the same file, whose 3 bytes are
        // checked below.
        const FileItem local = FileItem::fromUrl(QUrl(QUrl::fromLocalFile(at(QStringLiteral("a b%.txt"))).toString()));
        QCOMPARE(local.id, at(QStringLiteral("a b%.txt")));
        QCOMPARE(local.name, QStringLiteral("a b%.txt"));
        QCOMPARE(local.size, 3);

        // The id of a remote URL is its decoded path, so %20 becomes a space and host and scheme
        // are dropped. Size and date stay empty as for a missing file.
        const FileItem remote = FileItem::fromUrl(QUrl(QStringLiteral("https://example.com/pics/sea%20view.png")));
        QCOMPARE(remote.id, QStringLiteral("/pics/sea view.png"));
        QCOMPARE(remote.name, QStringLiteral("sea view.png"));
        QCOMPARE(remote.size, 0);
        QVERIFY(!remote.modificationDate);
    }

    // Names are bytes: each reads as a text that leads back to exactly those
    // bytes, is shown with its stray bytes marked, and travels as a file URL
    // without losing them.
    void namesThatAreNotUtf8KeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("plain.txt") << QStringLiteral("plain.txt");
        QTest::newRow("valid UTF-8") << QByteArray("f\xc3\xbcr \xf0\x9f\x98\x80") << QStringLiteral("für 😀");
        // A name may really contain U+FFFD. If stray bytes were simply replaced by that character,
        // such a name could not be told from a broken one, and the bytes could not be restored.
        QTest::newRow("real U+FFFD") << QByteArray("\xef\xbf\xbdx") << QStringLiteral("\uFFFDx");
        QTest::newRow("Latin-1 bytes") << QByteArray("\xff\xfereport.txt") << QStringLiteral("\\xFF\\xFEreport.txt");
        QTest::newRow("cut sequence") << QByteArray("a\xe2\x82") << QStringLiteral("a\\xE2\\x82");
        // Decoding this leniently would put a path separator into the name. Both bytes have to be
        // treated as stray, like the encoded surrogate in the next row, which UTF-8 does not
        // permit either.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("\\xC0\\xAF");
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xbf") << QStringLiteral("\\xED\\xB3\\xBF");
        // Only the extra continuation byte is marked; the valid four-byte character before it has
        // to come through whole.
        QTest::newRow("after a valid pair") << QByteArray("\xf0\x9f\x98\x80\x80") << QStringLiteral("😀\\x80");
        // QFile::decodeName drops a leading byte-order mark, and so names another file.
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf" "bom") << QStringLiteral("\uFEFFbom");
    }
    void namesThatAreNotUtf8KeepTheirBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        const QString text = NativePath::decode(name);
        // decode and encode must be exact inverses, since the text is what gets turned back into a
        // path. displayText is a separate step for showing, with each stray byte written as \x and
        // two upper-case hex digits.
        QCOMPARE(NativePath::encode(text), name);
        QCOMPARE(NativePath::displayText(text), shown);

        // The path is joined as bytes, because building it as a QString would already lose the
        // names under test.
        const QByteArray path = QFile::encodeName(m_dir.path()) + '/' + name;
        QVERIFY(RawFiles::write(path, "12345"));
        const FileItem item = FileItem::fromPath(NativePath::decode(path));
        QCOMPARE(item.nativePath(), path);
        QCOMPARE(item.size, 5);
        QCOMPARE(item.displayName(), shown);
        // Through a URL and back, as over the clipboard.
        const QUrl url = QUrl::fromEncoded(item.path().toEncoded());
        QVERIFY(url.isLocalFile());
        // Comparing the whole item covers id, name and size together, so a URL that led to another
        // file or to none would fail here.
        QCOMPARE(FileItem::fromUrl(url), item);
        // Removes the file by its raw bytes, which also confirms that it existed under exactly
        // this name, and leaves nothing behind for the next row.
        QVERIFY(::unlink(path.constData()) == 0);
    }

    void hiddenMeansALeadingFullStop_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hidden");
        // Qt Test stores a char literal as a QString, so these rows match the declared column type
        // that QFETCH asks for.
        QTest::newRow("dot file") << ".profile" << true;
        QTest::newRow("dot image") << ".cover.png" << true;
        QTest::newRow("inner stop") << "a.b" << false;
        QTest::newRow("trailing stop") << "draft." << false;
        QTest::newRow("plain") << "Music" << false;
    }
    void hiddenMeansALeadingFullStop()
    {
        QFETCH(QString, name);
        QFETCH(bool, hidden);
        // The same name is tried as a file, as a folder and as a path that does not exist. All
        // three must agree, so the flag depends on the name and not on the disk or the kind of
        // item.
        QCOMPARE(FileItem::make(QStringLiteral("/x/") + name, name, false, 1, std::nullopt).isHidden, hidden);
        QCOMPARE(FileItem::make(QStringLiteral("/x/") + name, name, true, 0, std::nullopt).isHidden, hidden);
        QCOMPARE(FileItem::fromPath(QStringLiteral("/no/such/") + name).isHidden, hidden);
    }

    void kindsComeFromTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isImage");
        QTest::addColumn<bool>("isDocument"); // no known type
        QTest::newRow("png") << "a.png" << true << false;
        // The extension has to be matched without regard to case.
        QTest::newRow("upper-case jpeg") << "A.JPG" << true << false;
        QTest::newRow("svg") << "icon.svg" << true << false;
        QTest::newRow("pdf") << "paper.pdf" << false << false;
        QTest::newRow("unknown extension") << "blob.zzqx" << false << true;
        QTest::newRow("no extension") << "blob" << false << true;
    }
    void kindsComeFromTheName()
    {
        QFETCH(QString, name);
        QFETCH(bool, isImage);
        QFETCH(bool, isDocument);
        // The item is made from given fields and no such file is created, so the kind cannot come
        // from content.
        const FileItem file = FileItem::make(QStringLiteral("/x/") + name, name, false, 10, std::nullopt);
        QCOMPARE(file.isImage(), isImage);
        QCOMPARE(file.kindDescription() == QStringLiteral("Document"), isDocument);
        QVERIFY(!file.kindDescription().isEmpty());
        // The folder flag outranks both name and size: "a.png" as a folder is no image, and the 10
        // bytes given here are not shown.
        const FileItem folder = FileItem::make(QStringLiteral("/x/") + name, name, true, 10, std::nullopt);
        QVERIFY(!folder.isImage());
        QCOMPARE(folder.kindDescription(), QStringLiteral("Folder"));
        QCOMPARE(folder.formattedSize(), QStringLiteral("--"));
    }

    // Two items can share an id and still differ, here by date only. Code that looks for changes
    // can therefore compare whole items, while the id alone says only that the path is the same.
    void equalityComparesEveryField()
    {
        const FileItem before = FileItem::make(QStringLiteral("/x/a"), QStringLiteral("a"), false, 5, 1000);
        FileItem later = before;
        later.modificationDate = 2000;
        QVERIFY(before != later);
        QCOMPARE(before.id, later.id);

        FileItem copy = FileItem::make(QStringLiteral("/x/a"), QStringLiteral("a"), false, 5, 1000);
        QCOMPARE(copy, before);
        QCOMPARE(qHash(copy), qHash(before));
        copy.recentDate = 1000;
        QVERIFY(copy != before);
        // Unequal values may share a hash in general, so this asserts more than the hash contract:
        // that recentDate takes part in the hash.
        QVERIFY(qHash(copy) != qHash(before));
    }

    void enumTexts_data()
    {
        QTest::addColumn<QString>("enumName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("known");
        // The enum name is part of the row name because the same text occurs under two enums, as
        // "sftp" does, and the rows would otherwise look alike in the output.
        const auto add = [](const char *enumName, const char *text, bool known) {
            QTest::addRow("%s %s", enumName, text)
                << QString::fromLatin1(enumName) << QString::fromLatin1(text) << known;
        };
        for (const char *text : {"local", "remote"})
            add("BrowseMode", text, true);
        for (const char *text : {"singlePane", "dualPane"})
            add("ViewMode", text, true);
        for (const char *text : {"light", "dark"})
            add("AppTheme", text, true);
        for (const char *text : {"sftp", "s3", "googleDrive"}) {
            add("ConnectionType", text, true);
            add("RemoteConnectionType", text, true);
        }
        // Matching is exact and on the whole text: another case, an empty text, a trailing space
        // or a mere beginning such as "google" all count as unknown.
        add("ViewMode", "DualPane", false);
        add("ViewMode", "", false);
        add("ViewMode", "dualPane ", false);
        add("BrowseMode", "Local", false);
        add("AppTheme", "system", false);
        add("ConnectionType", "ftp", false);
        add("ConnectionType", "google", false);
        add("RemoteConnectionType", "S3", false);
    }
    void enumTexts()
    {
        QFETCH(QString, enumName);
        QFETCH(QString, text);
        QFETCH(bool, known);
        // The last branch takes every name not listed before it. Rows for a further enum need a
        // branch of their own here, or they would be checked as RemoteConnectionType.
        std::optional<QString> back;
        if (enumName == QLatin1String("BrowseMode"))
            back = roundTrip<BrowseMode>(text);
        else if (enumName == QLatin1String("ViewMode"))
            back = roundTrip<ViewMode>(text);
        else if (enumName == QLatin1String("AppTheme"))
            back = roundTrip<AppTheme>(text);
        else if (enumName == QLatin1String("ConnectionType"))
            back = roundTrip<ConnectionType>(text);
        else
            back = roundTrip<RemoteConnectionType>(text);
        QCOMPARE(back.has_value(), known);
        // back is empty for an unknown text, so it may only be dereferenced under this condition.
        if (known)
            QCOMPARE(*back, text);
    }

    void casesAreListedInOrder()
    {
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between macro arguments.
        QCOMPARE(allCases<ViewMode>(), (std::array{ViewMode::singlePane, ViewMode::dualPane}));
        QCOMPARE(allCases<AppTheme>(), (std::array{AppTheme::light, AppTheme::dark}));
        QCOMPARE(allCases<ConnectionType>(),
                 (std::array{ConnectionType::sftp, ConnectionType::s3, ConnectionType::googleDrive}));
        // The list is kept in a variable so that both iterators below belong to the same array;
        // two separate calls could give iterators into different temporaries. A set size of 3 then
        // shows that no case is listed twice.
        constexpr auto connectionTypes = allCases<ConnectionType>();
        const QSet<ConnectionType> kinds(connectionTypes.cbegin(), connectionTypes.cend());
        QCOMPARE(kinds.size(), 3);
    }

    void settingsFallBackToTheirDefaults_data()
    {
        QTest::addColumn<QVariant>("viewMode");
        QTest::addColumn<QVariant>("appTheme");
        QTest::addColumn<ViewMode>("expectedViewMode");
        QTest::addColumn<AppTheme>("expectedTheme");
        // An invalid QVariant stands for a key that is not stored at all, and the defaults are
        // dualPane and dark. A wrong case or a value of another type must end at the same
        // defaults.
        QTest::newRow("missing") << QVariant() << QVariant() << ViewMode::dualPane << AppTheme::dark;
        QTest::newRow("set") << QVariant(QStringLiteral("singlePane")) << QVariant(QStringLiteral("light"))
                             << ViewMode::singlePane << AppTheme::light;
        QTest::newRow("other text") << QVariant(QStringLiteral("SinglePane")) << QVariant(QStringLiteral("Light"))
                                    << ViewMode::dualPane << AppTheme::dark;
        QTest::newRow("other type") << QVariant(3) << QVariant(true) << ViewMode::dualPane << AppTheme::dark;
    }
    void settingsFallBackToTheirDefaults()
    {
        QFETCH(QVariant, viewMode);
        QFETCH(QVariant, appTheme);
        QFETCH(ViewMode, expectedViewMode);
        QFETCH(AppTheme, expectedTheme);
        UserDefaults defaults(QStringLiteral("test.values"));
        // Each row opens the same named store, so values set by an earlier row could still be
        // there. Without removing both keys first, "other text" or "missing" might see what "set"
        // stored.
        defaults.remove(QString::fromLatin1(viewModeKey));
        defaults.remove(QString::fromLatin1(appThemeKey));
        if (viewMode.isValid())
            defaults.setValue(QString::fromLatin1(viewModeKey), viewMode);
        if (appTheme.isValid())
            defaults.setValue(QString::fromLatin1(appThemeKey), appTheme);
        QCOMPARE(viewModeSetting(defaults), expectedViewMode);
        QCOMPARE(appThemeSetting(defaults), expectedTheme);
    }

    void connectionStatesCompareByCaseAndMessage()
    {
        QCOMPARE(ConnectionState::connected(), ConnectionState::connected());
        QCOMPARE(ConnectionState(), ConnectionState::disconnected());
        QVERIFY(ConnectionState::connecting() != ConnectionState::connected());
        QVERIFY(ConnectionState::error(QStringLiteral("timed out")) != ConnectionState::error(QStringLiteral("refused")));
        QCOMPARE(ConnectionState::error(QStringLiteral("refused")), ConnectionState::error(QStringLiteral("refused")));
        // An error with an empty message is still an error: the case is compared as well as the
        // text, so it does not collapse into the disconnected state.
        QVERIFY(ConnectionState::error(QString()) != ConnectionState::disconnected());
        QCOMPARE(ConnectionState::error(QStringLiteral("refused")).errorMessage(), QStringLiteral("refused"));
        QVERIFY(ConnectionState::connected().isConnected());
    }

    void imageViewerRequestRoundTrips()
    {
        const ImageViewerRequest request = sampleRequest();
        const QJsonObject record = request.toJson();
        QCOMPARE(record.value(QStringLiteral("startIndex")).toInt(), 1);
        // The id was given in lower case with braces, but the record holds it in upper case
        // without them.
        QCOMPARE(record.value(QStringLiteral("remoteSourceID")).toString(),
                 QStringLiteral("6F9619FF-8B86-D011-B42D-00CF4FC964FF"));
        QCOMPARE(record.value(QStringLiteral("urls")).toArray().at(0).toString(),
                 QStringLiteral("file:///photos/a%20b.png"));
        const auto again = ImageViewerRequest::fromJson(record);
        QVERIFY(again);
        QCOMPARE(*again, request);
        QCOMPARE(qHash(*again), qHash(request));

        ImageViewerRequest local = request;
        // An unset source is left out of the record rather than written as null. The reader
        // accepts both forms, as the inserted null further down shows, and skips keys it does not
        // know.
        local.remoteSourceID.reset();
        QVERIFY(local != request);
        QVERIFY(!local.toJson().contains(QStringLiteral("remoteSourceID")));
        QJsonObject localRecord = local.toJson();
        localRecord.insert(QStringLiteral("title"), QStringLiteral("ignored"));
        // An optional compared with a plain value is unequal when empty, so this also checks that
        // the record was read at all.
        QCOMPARE(ImageViewerRequest::fromJson(localRecord), local);
        localRecord.insert(QStringLiteral("remoteSourceID"), QJsonValue::Null);
        QCOMPARE(ImageViewerRequest::fromJson(localRecord), local);
    }

    void badImageViewerRecordsDoNotRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
        QTest::newRow("no urls") << "urls" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("no start index") << "startIndex" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("urls a text") << "urls" << QJsonValue(QStringLiteral("file:///a.png"));
        QTest::newRow("url a number") << "urls" << QJsonValue(QJsonArray{1});
        // This is a list holding one empty text, not an empty list.
        QTest::newRow("url empty") << "urls" << QJsonValue(QJsonArray{QString()});
        // The bracket of the IPv6 host is never closed, so QUrl finds the address invalid.
        QTest::newRow("url malformed") << "urls" << QJsonValue(QJsonArray{QStringLiteral("http://[::1")});
        QTest::newRow("start index text") << "startIndex" << QJsonValue(QStringLiteral("1"));
        // QJsonValue::toInt would quietly give its default for 0.5, and also for 1e12, which is
        // whole but too large for an int. The reader has to notice both instead of starting at 0.
        QTest::newRow("start index fraction") << "startIndex" << QJsonValue(0.5);
        QTest::newRow("start index huge") << "startIndex" << QJsonValue(1e12);
        QTest::newRow("source not a UUID") << "remoteSourceID" << QJsonValue(QStringLiteral("source-1"));
        QTest::newRow("source a number") << "remoteSourceID" << QJsonValue(7);
    }
    void badImageViewerRecordsDoNotRead()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // Starts from a record that reads correctly, so the one changed key must be the cause when
        // nothing is read.
        QJsonObject record = sampleRequest().toJson();
        if (value.isUndefined())
            record.remove(key);
        else
            record.insert(key, value);
        QVERIFY(!ImageViewerRequest::fromJson(record));
    }

    void shownIndexStaysInsideTheList_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("startIndex");
        QTest::addColumn<int>("shown");
        QTest::newRow("inside") << 3 << 2 << 2;
        QTest::newRow("past the end") << 3 << 7 << 2;
        QTest::newRow("negative") << 3 << -1 << 0;
        // The result is 0 even though an empty list has no image at that index, so a caller must
        // still check for an empty list before using it.
        QTest::newRow("no images") << 0 << 4 << 0;
    }
    void shownIndexStaysInsideTheList()
    {
        QFETCH(int, count);
        QFETCH(int, startIndex);
        QFETCH(int, shown);
        ImageViewerRequest request;
        for (int i = 0; i < count; ++i)
            request.urls.append(QUrl::fromLocalFile(QStringLiteral("/p/%1.png").arg(i)));
        // The index is stored as given and only limited when shownIndex is asked: with 3 images, 7
        // becomes 2 and -1 becomes 0.
        request.startIndex = startIndex;
        QCOMPARE(request.shownIndex(), shown);
    }
};

CORVANTHEL_TEST_MAIN_CORE(LocalValuesTest)
#include "tst_local_values.moc"
