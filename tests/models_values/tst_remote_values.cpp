/*
 * Tests the values that describe remote files: the sync status texts, file records written to and
 * read from JSON, and the drag data that carries a list of items as MIME data. Small helpers
 * supply a valid item or record. The round-trip tests write it, read it back and compare whole
 * values, while the tests of bad input change one part of it and expect the reader to give no
 * value at all rather than a partly filled one. Drag data is read more strictly than a mere type
 * check, since its item names are also examined.
 */
#include "TestHome.h"

#include "models/RemoteDragData.h"
#include "models/RemoteFileItem.h"
#include "models/RemoteSyncStatus.h"
#include "platform/Formatting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>

namespace {

// The values are chosen to reveal losses: the size does not fit into 32 bits, the date has a
// fraction of a second, and an on-disk size of 0 must stay distinct from none. linksToFolder is
// not set, so it keeps its default.
RemoteFileItem sampleItem()
{
    return RemoteFileItem{
        .id = QStringLiteral("/srv/photos/beach.jpg"),
        .name = QStringLiteral("beach.jpg"),
        .path = QStringLiteral("/srv/photos/beach.jpg"),
        .isDirectory = false,
        .isSymlink = true,
        .isHidden = false,
        .size = 5'000'000'000LL,
        .permissions = QStringLiteral("-rw-r--r--"),
        .owner = QStringLiteral("ann"),
        .group = QStringLiteral("staff"),
        .modifiedDate = 1'767'225'599'250LL,
        .syncStatus = RemoteSyncStatus::cloudOnly,
        .onDiskSize = 0,
    };
}

// Built by the writer itself, so the reader tests that use it start from a record with all the
// optional fields of the sample present.
QJsonObject sampleRecord()
{
    return sampleItem().toJson();
}

// Turns an object into the bytes a reader receives, without line breaks or indentation.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Written out by hand instead of through toJson, so the key names and the nesting are fixed
// independently of the writer. The second item is a folder, and it is the one the bad-item rows
// alter.
QJsonObject dragRecord()
{
    return QJsonObject{
        {QStringLiteral("connectionType"), QStringLiteral("s3")},
        {QStringLiteral("connectionId"), QStringLiteral("6F9619FF-8B86-D011-B42D-00CF4FC964FF")},
        {QStringLiteral("items"),
         QJsonArray{
             QJsonObject{{QStringLiteral("name"), QStringLiteral("a.txt")},
                         {QStringLiteral("path"), QStringLiteral("/b/a.txt")},
                         {QStringLiteral("isDirectory"), false}},
             QJsonObject{{QStringLiteral("name"), QStringLiteral("dir")},
                         {QStringLiteral("path"), QStringLiteral("/b/dir")},
                         {QStringLiteral("isDirectory"), true}},
         }},
    };
}

} // namespace

// The slots share no members; each builds its own values from the helpers, so none depends on the
// order in which they run.
class RemoteValuesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void syncStatusTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("known");
        for (const char *text : {"cloudOnly", "partlyInCloud", "downloading", "uploading", "failed", "conflict"})
            QTest::newRow(text) << QString::fromLatin1(text) << true;
        // Texts are matched by exact case, and a status outside the known list gives no value
        // instead of a default.
        QTest::newRow("capitalised") << QStringLiteral("CloudOnly") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("other") << QStringLiteral("synced") << false;
    }
    void syncStatusTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, known);
        const auto status = enumFromText<RemoteSyncStatus>(text);
        QCOMPARE(status.has_value(), known);
        // Rows with an unknown text have nothing to convert back, so the reverse direction is only
        // checked for known ones.
        if (status)
            QCOMPARE(toText(*status), text);
    }

    void itemRoundTripsThroughItsRecord()
    {
        const RemoteFileItem item = sampleItem();
        // For the sample date the record should hold 1,767,225,599.25 s less the 978,307,200 s
        // between 1970 and 2001, which is 788,918,399.25. The quarter second survives because the
        // number is stored as a double.
        const QJsonObject record = item.toJson();
        QCOMPARE(record.value(QStringLiteral("syncStatus")).toString(), QStringLiteral("cloudOnly"));
        // toInteger is needed here because toInt cannot hold 5,000,000,000 and would give its
        // default.
        QCOMPARE(record.value(QStringLiteral("size")).toInteger(), 5'000'000'000LL);
        // Dates are stored as seconds since 2001-01-01.
        QCOMPARE(record.value(QStringLiteral("modifiedDate")).toDouble(),
                 Formatting::toReferenceSeconds(*item.modifiedDate));
        // QJsonObject returns its keys sorted, so this list has to stay in alphabetical order.
        // Comparing the full list also catches a key written by mistake; linksToFolder is missing
        // from it because the sample does not set that mark.
        const QStringList keys{"group", "id", "isDirectory", "isHidden", "isSymlink", "modifiedDate", "name",
                               "onDiskSize", "owner", "path", "permissions", "size", "syncStatus"};
        QCOMPARE(record.keys(), keys);

        // Through bytes, as it is stored.
        const auto again = RemoteFileItem::fromJson(QJsonDocument::fromJson(compact(record)).object());
        QVERIFY(again);
        QCOMPARE(*again, item);
        QCOMPARE(qHash(*again), qHash(item));
    }

    void absentOptionalsAreNotWrittenAndReadBackAbsent()
    {
        // The three optionals start out set in the sample and are cleared here, which has to
        // remove their keys entirely and not write null or 0.
        RemoteFileItem item = sampleItem();
        item.modifiedDate.reset();
        item.syncStatus.reset();
        item.onDiskSize.reset();
        const QJsonObject record = item.toJson();
        QVERIFY(!record.contains(QStringLiteral("modifiedDate")));
        QVERIFY(!record.contains(QStringLiteral("syncStatus")));
        QVERIFY(!record.contains(QStringLiteral("onDiskSize")));
        const auto again = RemoteFileItem::fromJson(record);
        QVERIFY(again);
        // Each field is checked by itself as well as through the equality below, so a failure does
        // not rest on the comparison operator alone.
        QVERIFY(!again->modifiedDate && !again->syncStatus && !again->onDiskSize);
        QCOMPARE(*again, item);
    }

    void optionalFieldsMakeADifference()
    {
        // Unknown and zero bytes on disk are different statements, and equality has to keep them
        // apart. The hash check goes beyond what hashing requires in general and shows that the
        // field takes part in it.
        RemoteFileItem absent = sampleItem();
        absent.onDiskSize.reset();
        RemoteFileItem zero = sampleItem();
        zero.onDiskSize = 0;
        QVERIFY(absent != zero);
        QVERIFY(qHash(absent) != qHash(zero));
    }

    void aLinkToAFolderKeepsItsMarkOnlyWhereItHasOne()
    {
        RemoteFileItem link = sampleItem();
        link.name = QStringLiteral("shots.png");
        link.isSymlink = true;
        link.linksToFolder = true;
        // isDirectory is still false here, so the mark alone makes the link open as a folder and
        // stops its name "shots.png" from counting as an image.
        QVERIFY(link.opensAsFolder() && !link.isImage());
        const QJsonObject record = link.toJson();
        QCOMPARE(record.value(QStringLiteral("linksToFolder")), QJsonValue(true));
        QCOMPARE(RemoteFileItem::fromJson(record), std::optional(link));
        // Written by a version without the mark, or marked wrongly.
        QJsonObject older = record;
        // A missing mark reads as false and the record stays valid, whereas a mark of the wrong
        // type, as set two lines below, rejects the whole record.
        older.remove(QStringLiteral("linksToFolder"));
        QVERIFY(!RemoteFileItem::fromJson(older)->linksToFolder);
        older.insert(QStringLiteral("linksToFolder"), QStringLiteral("yes"));
        QVERIFY(!RemoteFileItem::fromJson(older));
        // The mark is written only when it is set, so records of ordinary items do not contain the
        // key.
        QVERIFY(!sampleItem().toJson().contains(QStringLiteral("linksToFolder")));
    }

    void badRecordsDoNotRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
        // These ten keys are required, and one row per key removes just that one. The optional
        // keys are not listed, since a record without them is valid.
        for (const char *key : {"id", "name", "path", "isDirectory", "isSymlink", "isHidden", "size", "permissions",
                                "owner", "group"})
            QTest::newRow(qPrintable(QStringLiteral("missing %1").arg(QLatin1String(key))))
                << QString::fromLatin1(key) << QJsonValue(QJsonValue::Undefined);
        // Null does not stand for a missing value in a required field, unlike in the optional
        // ones, where it reads as absent.
        QTest::newRow("null name") << "name" << QJsonValue(QJsonValue::Null);
        QTest::newRow("number as name") << "name" << QJsonValue(7);
        QTest::newRow("text as flag") << "isDirectory" << QJsonValue(QStringLiteral("true"));
        QTest::newRow("number as flag") << "isHidden" << QJsonValue(1);
        QTest::newRow("fractional size") << "size" << QJsonValue(1.5);
        // The largest signed 64-bit number is about 9.2e18, so 1e30 cannot be converted and has to
        // be refused before any cast.
        QTest::newRow("size beyond 64 bits") << "size" << QJsonValue(1e30);
        QTest::newRow("text as size") << "size" << QJsonValue(QStringLiteral("12"));
        QTest::newRow("unknown sync status") << "syncStatus" << QJsonValue(QStringLiteral("synced"));
        QTest::newRow("capitalised sync status") << "syncStatus" << QJsonValue(QStringLiteral("CloudOnly"));
        QTest::newRow("number as sync status") << "syncStatus" << QJsonValue(0);
        QTest::newRow("text as date") << "modifiedDate" << QJsonValue(QStringLiteral("2026-01-01"));
        // A finite double can still be far too large as a date: 1e300 seconds does not fit into a
        // 64-bit count of milliseconds.
        QTest::newRow("date out of range") << "modifiedDate" << QJsonValue(1e300);
        QTest::newRow("fractional on-disk size") << "onDiskSize" << QJsonValue(0.5);
    }
    void badRecordsDoNotRead()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // A fresh record for each row, so one row's damage does not carry over to the next.
        QJsonObject record = sampleRecord();
        if (value.isUndefined())
            record.remove(key);
        else
            record.insert(key, value);
        QVERIFY(!RemoteFileItem::fromJson(record));
    }

    void lenientWhereItMayBe()
    {
        QJsonObject record = sampleRecord();
        record.insert(QStringLiteral("extra"), QStringLiteral("ignored"));
        // Null replaces the "cloudOnly" of the sample and has to clear the status. An unknown text
        // in the same place would make the record unreadable.
        record.insert(QStringLiteral("syncStatus"), QJsonValue::Null);
        record.insert(QStringLiteral("size"), 42.0); // a whole number written with a fraction part
        const auto item = RemoteFileItem::fromJson(record);
        QVERIFY(item);
        QVERIFY(!item->syncStatus);
        QCOMPARE(item->size, 42);
        // The fields left alone must still be read as before, so leniency towards one key does not
        // cost the others.
        QCOMPARE(item->modifiedDate, sampleItem().modifiedDate);
    }

    void imagesAreFilesWithAnImageName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("isImage");
        QTest::newRow("png") << "a.png" << false << true;
        QTest::newRow("upper-case jpeg") << "B.JPEG" << false << true;
        QTest::newRow("svg") << "logo.svg" << false << true;
        QTest::newRow("text") << "notes.txt" << false << false;
        QTest::newRow("no extension") << "README" << false << false;
        QTest::newRow("unknown extension") << "data.zzqx" << false << false;
        // The folder flag decides before the name does.
        QTest::newRow("folder named like an image") << "shots.png" << true << false;
    }
    void imagesAreFilesWithAnImageName()
    {
        QFETCH(QString, name);
        QFETCH(bool, isDirectory);
        QFETCH(bool, isImage);
        // Only the name and the flag are given; id and path stay empty, so the answer cannot
        // depend on them.
        RemoteFileItem item{.name = name, .isDirectory = isDirectory};
        QCOMPARE(item.isImage(), isImage);
    }

    void dragDataRoundTrips()
    {
        const RemoteFileItem folder{.id = QStringLiteral("/b/dir"), .name = QStringLiteral("dir"),
                                    .path = QStringLiteral("/b/dir"), .isDirectory = true};
        // isDirectory is left at its default, which has to be false for the file to equal its copy
        // after the round trip.
        const RemoteFileItem file{.id = QStringLiteral("/b/a.txt"), .name = QStringLiteral("a.txt"),
                                  .path = QStringLiteral("/b/a.txt")};
        // The items go in as file and then folder, and the record must keep that order, as the
        // checks by index below rely on it.
        const RemoteDragData data = RemoteDragData::fromItems(
            RemoteConnectionType::googleDrive, QStringLiteral("6F9619FF-8B86-D011-B42D-00CF4FC964FF"), {file, folder});

        const QJsonObject record = QJsonDocument::fromJson(data.toJson()).object();
        QCOMPARE(record.value(QStringLiteral("connectionType")).toString(), QStringLiteral("googleDrive"));
        const QJsonArray items = record.value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("a.txt"));
        QCOMPARE(items.at(1).toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/b/dir"));
        QCOMPARE(items.at(1).toObject().value(QStringLiteral("isDirectory")).toBool(), true);
        // The JSON has to be written in compact form, on a single line.
        QVERIFY(!data.toJson().contains('\n'));

        const auto again = RemoteDragData::fromJson(data.toJson());
        QVERIFY(again);
        QCOMPARE(*again, data);
    }

    void dragDataReadsWithExtraKeysAndNoItems()
    {
        QJsonObject record = dragRecord();
        QJsonArray items = record.value(QStringLiteral("items")).toArray();
        // Qt's JSON arrays and objects are values, so this is a copy. The changed item has to be
        // put back into the array, and the array into the record, or the extra key would never
        // reach the reader.
        QJsonObject first = items.at(0).toObject();
        first.insert(QStringLiteral("size"), 12);
        items.replace(0, first);
        record.insert(QStringLiteral("items"), items);
        record.insert(QStringLiteral("version"), 2);
        const auto data = RemoteDragData::fromJson(compact(record));
        QVERIFY(data);
        QCOMPARE(data->connectionType, RemoteConnectionType::s3);
        QCOMPARE(data->items.size(), 2);
        QCOMPARE(data->items.at(0), (RemoteDragItem{QStringLiteral("a.txt"), QStringLiteral("/b/a.txt"), false}));

        // An empty list is valid and gives drag data without items, while a record that lacks the
        // key is refused in the table below.
        record.insert(QStringLiteral("items"), QJsonArray());
        const auto empty = RemoteDragData::fromJson(compact(record));
        QVERIFY(empty);
        QVERIFY(empty->items.isEmpty());
    }

    void badDragDataReadsAsNone_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The three helpers each start from a new valid record and return it as bytes with one
        // thing wrong: a key removed, a key replaced, or a key of the second item changed.
        const auto without = [](const QString &key) {
            QJsonObject record = dragRecord();
            record.remove(key);
            return compact(record);
        };
        const auto with = [](const QString &key, const QJsonValue &value) {
            QJsonObject record = dragRecord();
            record.insert(key, value);
            return compact(record);
        };
        const auto withItem = [](const QString &key, const QJsonValue &value) {
            QJsonObject record = dragRecord();
            QJsonArray items = record.value(QStringLiteral("items")).toArray();
            QJsonObject item = items.at(1).toObject();
            // An undefined value means that the key is to be removed, which lets one helper serve
            // both the missing and the wrong values.
            if (value.isUndefined())
                item.remove(key);
            else
                item.insert(key, value);
            // Changing the second item while the first stays valid shows that one bad item
            // anywhere rejects the whole drag, not just that item.
            items.replace(1, item);
            record.insert(QStringLiteral("items"), items);
            return compact(record);
        };
        QTest::newRow("empty bytes") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"connectionType\":");
        // This is valid JSON, but the top level has to be an object.
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("no connection type") << without(QStringLiteral("connectionType"));
        QTest::newRow("no connection id") << without(QStringLiteral("connectionId"));
        QTest::newRow("no items") << without(QStringLiteral("items"));
        QTest::newRow("unknown connection type") << with(QStringLiteral("connectionType"), QStringLiteral("ftp"));
        QTest::newRow("capitalised connection type")
            << with(QStringLiteral("connectionType"), QStringLiteral("SFTP"));
        QTest::newRow("numeric connection id") << with(QStringLiteral("connectionId"), 4);
        QTest::newRow("items an object") << with(QStringLiteral("items"), QJsonObject());
        QTest::newRow("item not an object") << with(QStringLiteral("items"), QJsonArray{QStringLiteral("a")});
        QTest::newRow("item without name") << withItem(QStringLiteral("name"), QJsonValue::Undefined);
        QTest::newRow("item without path") << withItem(QStringLiteral("path"), QJsonValue::Undefined);
        QTest::newRow("item without flag") << withItem(QStringLiteral("isDirectory"), QJsonValue::Undefined);
        // A number does not count as a flag, even though 1 could be taken for true.
        QTest::newRow("item flag as number") << withItem(QStringLiteral("isDirectory"), 1);
        QTest::newRow("item path null") << withItem(QStringLiteral("path"), QJsonValue::Null);
        // Names that would land outside the folder pasted into.
        QTest::newRow("name with a slash") << withItem(QStringLiteral("name"), QStringLiteral("../../.bashrc"));
        QTest::newRow("name is a parent") << withItem(QStringLiteral("name"), QStringLiteral(".."));
        // Like "..", this names an existing directory and not an entry to be created in the target
        // folder.
        QTest::newRow("name is a dot") << withItem(QStringLiteral("name"), QStringLiteral("."));
        QTest::newRow("name is empty") << withItem(QStringLiteral("name"), QString());
        // A system call would end the name at the NUL and see only "a". QStringLiteral takes its
        // length from the literal, so the character really is inside the text under test.
        QTest::newRow("name with NUL") << withItem(QStringLiteral("name"), QStringLiteral("a\u0000b"));
    }
    void badDragDataReadsAsNone()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!RemoteDragData::fromJson(json));
    }

    void mimeDataCarriesTheRecordAlone()
    {
        const RemoteDragData data{RemoteConnectionType::sftp, QStringLiteral("ID"),
                                  {{QStringLiteral("x"), QStringLiteral("/x"), false}}};
        const std::unique_ptr<QMimeData> mimeData = data.toMimeData();
        // Comparing the full list of formats makes sure that no plain text or URL form is offered
        // next to the private type.
        QCOMPARE(mimeData->formats(), QStringList{QStringLiteral("com.corvanthel.remotefiles")});
        QVERIFY(!mimeData->hasUrls());
        QVERIFY(RemoteDragData::isOffered(mimeData.get()));
        QCOMPARE(RemoteDragData::fromMimeData(mimeData.get()), data);

        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a"))});
        // A drag of ordinary local files has to be left to other handling, so a URL list alone
        // does not count as an offer. A null pointer likewise reads as no data.
        QVERIFY(!RemoteDragData::isOffered(&files));
        QVERIFY(!RemoteDragData::fromMimeData(&files));
        QVERIFY(!RemoteDragData::fromMimeData(nullptr));

        // Offered but unreadable: the reader falls back as if nothing were offered.
        files.setData(RemoteDragData::mimeType, "{\"connectionType\":\"ftp\"}");
        // isOffered tells only that the format is present, while fromMimeData also has to parse
        // it. Here "ftp" is no known connection type, so a caller must handle an empty result even
        // after an offer was reported.
        QVERIFY(RemoteDragData::isOffered(&files));
        QVERIFY(!RemoteDragData::fromMimeData(&files));
    }
};

CORVANTHEL_TEST_MAIN_CORE(RemoteValuesTest)
#include "tst_remote_values.moc"
