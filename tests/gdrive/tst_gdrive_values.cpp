/*
 * Checks the parts of the Drive backend that turn values into other values without a network: JSON
 * into records, failures into texts, Drive titles into file names and back, and the pieces of an
 * OAuth request. Many tests come in pairs, with a _data function that fills a table and a slot of
 * the same name that Qt Test runs once for each row. The endpoints are state shared by the whole
 * process, so the test that overrides them puts them back at its end.
 */
#include "TestHome.h"

#include "services/gdrive/GoogleDriveDisplayNames.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleDriveFile.h"
#include "services/gdrive/GoogleEndpoints.h"
#include "services/gdrive/GoogleOAuthClient.h"
#include "services/gdrive/GoogleOAuthTokens.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

// The data tables have columns that use these types, and Qt Test keeps each cell as a QVariant,
// which has to know the type. The macro specialises a Qt template, so it stands at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(GoogleDriveFile)

namespace {

// Fills in the three basic fields and leaves the optional ones unset. The id equals the name, so
// two files made with the same name and type are equal in every field, and only their place in a
// list tells them apart.
GoogleDriveFile file(const QString &name, const QString &mime = QStringLiteral("text/plain"))
{
    GoogleDriveFile result;
    result.id = name;
    result.name = name;
    result.mimeType = mime;
    return result;
}

// The type decides the export format, and with it the extension a name gains: docx for a document,
// xlsx for a spreadsheet, pdf for a drawing and none for a folder.
const QString doc = QStringLiteral("application/vnd.google-apps.document");
const QString sheet = QStringLiteral("application/vnd.google-apps.spreadsheet");
const QString drawing = QStringLiteral("application/vnd.google-apps.drawing");
const QString folder = QStringLiteral("application/vnd.google-apps.folder");

}

// The pure rules of the Drive backend: records, error texts, display names, OAuth values.
class TestGoogleDriveValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The size is held as text and may be absent. Whatever isn't a whole decimal number in range
    // gives 0, so a caller can't tell a bad size from an empty file by this value alone.
    void sizeValueIsAStrictSignedDecimal_data()
    {
        QTest::addColumn<std::optional<QString>>("size");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("leading zeros") << std::optional<QString>(QStringLiteral("0012")) << qint64(12);
        QTest::newRow("plus") << std::optional<QString>(QStringLiteral("+5")) << qint64(5);
        QTest::newRow("minus") << std::optional<QString>(QStringLiteral("-3")) << qint64(-3);
        // The highest value a qint64 holds, 2^63 - 1. One more, in the overflow row, gives 0
        // instead of wrapping round or stopping at the limit.
        QTest::newRow("largest") << std::optional<QString>(QStringLiteral("9223372036854775807")) << qint64(9223372036854775807LL);
        // QString::toLongLong would skip the blank and give 5, so the strict rule has to check the
        // characters itself.
        QTest::newRow("blank") << std::optional<QString>(QStringLiteral(" 5")) << qint64(0);
        QTest::newRow("fraction") << std::optional<QString>(QStringLiteral("5.0")) << qint64(0);
        QTest::newRow("exponent") << std::optional<QString>(QStringLiteral("1e3")) << qint64(0);
        QTest::newRow("empty") << std::optional<QString>(QString()) << qint64(0);
        QTest::newRow("sign alone") << std::optional<QString>(QStringLiteral("+")) << qint64(0);
        QTest::newRow("overflow") << std::optional<QString>(QStringLiteral("9223372036854775808")) << qint64(0);
        QTest::newRow("absent") << std::optional<QString>() << qint64(0);
    }
    void sizeValueIsAStrictSignedDecimal()
    {
        QFETCH(std::optional<QString>, size);
        QFETCH(qint64, expected);
        GoogleDriveFile f = file(QStringLiteral("a"));
        f.size = size;
        QCOMPARE(f.sizeValue(), expected);
    }

    void modifiedTimeParsesWithAndWithoutFraction()
    {
        GoogleDriveFile f = file(QStringLiteral("a"));
        f.modifiedTime = QStringLiteral("2026-03-04T05:06:07.890Z");
        const auto withMs = f.modifiedDate();
        f.modifiedTime = QStringLiteral("2026-03-04T05:06:07Z");
        const auto without = f.modifiedDate();
        QVERIFY(withMs && without);
        // The first value is 890 ms later than the second. Whole division by 1000 drops that part,
        // so both have to fall in the same second.
        QCOMPARE(*withMs / 1000, *without / 1000);
        QCOMPARE(*without, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC).toMSecsSinceEpoch());
        // An offset without a colon is read too: 07:06:07 at +0200 is 05:06:07 UTC, the same
        // moment as before.
        f.modifiedTime = QStringLiteral("2026-03-04T07:06:07+0200");
        QCOMPARE(f.modifiedDate(), without);
        // A date without a time gives no value, not midnight.
        f.modifiedTime = QStringLiteral("2026-03-04");
        QCOMPARE(f.modifiedDate(), std::nullopt);
    }

    // One bad entry fails the whole page. Skipping it would make a listing look complete when an
    // item is missing.
    void listPagesDecodeStrictly_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("files"); // -1: the page fails
        QTest::addColumn<QString>("nextPageToken");
        // A page without a nextPageToken is valid and is the last; an empty list of files is valid
        // too.
        QTest::newRow("last page") << QByteArray(R"({"files":[]})") << 0 << QString();
        QTest::newRow("no files key") << QByteArray(R"({"nextPageToken":"t"})") << -1 << QString();
        QTest::newRow("one without name") << QByteArray(R"({"files":[{"id":"1","name":"a","mimeType":"x"},{"id":"2","mimeType":"x"}]})") << -1 << QString();
        // Drive sends sizes as text, so a JSON number is the wrong type here, whereas the null in
        // the next row but one of this table merely counts as absent.
        QTest::newRow("size of the wrong type") << QByteArray(R"({"files":[{"id":"1","name":"a","mimeType":"x","size":5}]})") << -1 << QString();
        QTest::newRow("null optional, unknown key") << QByteArray(R"({"files":[{"id":"1","name":"a","mimeType":"x","size":null,"owners":[]}],"nextPageToken":"t+1"})") << 1 << QStringLiteral("t+1");
        QTest::newRow("shortcut without target id") << QByteArray(R"({"files":[{"id":"1","name":"a","mimeType":"x","shortcutDetails":{}}]})") << -1 << QString();
        QTest::newRow("checksum of the wrong type") << QByteArray(R"({"files":[{"id":"1","name":"a","mimeType":"x","md5Checksum":5}]})") << -1 << QString();
    }

    // Drive keeps a file's id across new versions: what tells one content
    // from another is its revision and checksum, or for a Google Doc, which
    // has neither, its last change. A rename moves the last change too,
    // which is why that part is named apart.
    void contentVersionsFollowTheContent_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("version"); // of after
        QTest::addColumn<bool>("same");
        // These three hide the helpers of the same names above: in this function they are raw
        // JSON, not a GoogleDriveFile or a MIME type.
        const QByteArray file = R"({"id":"f","name":"a","mimeType":"text/plain","size":"3","modifiedTime":"T1","md5Checksum":"m1","headRevisionId":"r1"})";
        const QByteArray doc = R"({"id":"d","name":"a","mimeType":"application/vnd.google-apps.document","modifiedTime":"T1"})";
        const QByteArray folder = R"({"id":"o","name":"a","mimeType":"application/vnd.google-apps.folder","modifiedTime":"T1"})";
        // The quotes are part of the search, so only the name "a" is changed and no other letter
        // a. The time moves to T2 as well, but with a revision and checksum present it has no say
        // in the version.
        QTest::newRow("file renamed") << file << QByteArray(file).replace("\"a\"", "\"b\"").replace("T1", "T2")
                                      << QStringLiteral("id f revision r1 md5 m1") << true;
        // The size stays 3, so only the revision and checksum can show that the content is new.
        QTest::newRow("file rewritten at its size") << file << QByteArray(file).replace("m1", "m2").replace("r1", "r2")
                                                    << QStringLiteral("id f revision r2 md5 m2") << false;
        QTest::newRow("google doc edited") << doc << QByteArray(doc).replace("T1", "T2") << QStringLiteral("id d changed T2") << false;
        // A folder's version is its id alone. Its last change moves from T1 to T2, and the version
        // stays "id o".
        QTest::newRow("folder written into") << folder << QByteArray(folder).replace("T1", "T2") << QStringLiteral("id o") << true;
    }
    void contentVersionsFollowTheContent()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QString, version);
        QFETCH(bool, same);
        const auto first = GoogleDriveFile::fromJson(QJsonDocument::fromJson(before).object());
        const auto second = GoogleDriveFile::fromJson(QJsonDocument::fromJson(after).object());
        QVERIFY(first && second);
        QCOMPARE(second->contentVersion(), version);
        // Compares the two versions with each other as well, since the text above pins down only
        // the second.
        QCOMPARE(first->contentVersion() == second->contentVersion(), same);
    }
    void listPagesDecodeStrictly()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, files);
        QFETCH(QString, nextPageToken);
        const auto page = GoogleDriveFileList::fromJson(json);
        // Rows with -1 expect no page at all, which is different from a page with 0 files.
        QCOMPARE(page.has_value(), files >= 0);
        // For a row that expects failure the test has passed here, and there is no page to read
        // from.
        if (!page)
            return;
        QCOMPARE(page->files.size(), files);
        // An absent token and an empty one look alike in this comparison.
        QCOMPARE(page->nextPageToken.value_or(QString()), nextPageToken);
    }

    // A shortcut takes its nature from its target: whether it is a folder and how it is exported
    // follow the target's type, not the shortcut's own.
    void entriesFollowShortcuts()
    {
        GoogleDriveFile toFolder = file(QStringLiteral("s1"), QStringLiteral("application/vnd.google-apps.shortcut"));
        toFolder.shortcutDetails = GoogleDriveFile::ShortcutDetails{QStringLiteral("target"), folder};
        const GoogleDriveEntry folderEntry = GoogleDriveEntry::fromFile(toFolder);
        QVERIFY(folderEntry.isFolder && folderEntry.isShortcut);
        // The id stays that of the shortcut itself, while contentID names the item it points to.
        // Mixing them up would act on the wrong one of the two.
        QCOMPARE(folderEntry.id, QStringLiteral("s1"));
        QCOMPARE(folderEntry.contentID, QStringLiteral("target"));

        GoogleDriveFile untyped = toFolder;
        // With the target's type unknown the entry is treated as neither a folder nor an
        // exportable document, but it still points to its target.
        untyped.shortcutDetails->targetMimeType.reset();
        const GoogleDriveEntry untypedEntry = GoogleDriveEntry::fromFile(untyped);
        QVERIFY(!untypedEntry.isFolder && !untypedEntry.exportFormat);
        QCOMPARE(untypedEntry.contentID, QStringLiteral("target"));

        GoogleDriveFile toSheet = toFolder;
        toSheet.shortcutDetails->targetMimeType = sheet;
        QCOMPARE(GoogleDriveEntry::fromFile(toSheet).exportFormat->fileExtension, QStringLiteral("xlsx"));
        // A Google type without an export format gives an empty result, which callers have to
        // allow for.
        QVERIFY(!GoogleDriveExportFormat::forGoogleMimeType(QStringLiteral("application/vnd.google-apps.form")));
    }

    void tokensGrantScopesByWholePiece()
    {
        // Two blanks stand between the scopes, so splitting has to cope with an empty piece.
        auto tokens = GoogleOAuthTokens::fromJson(R"({"access_token":"a","expires_in":3599,"scope":"one  two"})");
        QVERIFY(tokens);
        QVERIFY(tokens->grantsScope(QStringLiteral("one")) && tokens->grantsScope(QStringLiteral("two")));
        // Contains a blank, so it can't equal a single piece of the list, though both of its words
        // are granted.
        QVERIFY(!tokens->grantsScope(QStringLiteral("one two")));
        // A missing scope grants nothing; it isn't read as everything that was asked for.
        tokens->scope.reset();
        QVERIFY(!tokens->grantsScope(QStringLiteral("one")));
        QVERIFY(!GoogleOAuthTokens::fromJson(R"({"expires_in":3599})"));
        // The lifetime has to be a JSON number. The same digits as text make the whole answer
        // invalid.
        QVERIFY(!GoogleOAuthTokens::fromJson(R"({"access_token":"a","expires_in":"3599"})"));
    }

    // The reason is looked at first, then the status, and only when neither has a text of its own
    // is the server's message quoted. The status, and the reason if there is one, follow in
    // brackets.
    void errorTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("text");
        using S = std::optional<QString>;
        // The reason has its own text, so the server's message "m" doesn't appear.
        QTest::newRow("quota") << 403 << S(QStringLiteral("storageQuotaExceeded")) << S(QStringLiteral("m"))
                               << QStringLiteral("This Google account is out of storage. (HTTP 403, storageQuotaExceeded)");
        QTest::newRow("404") << 404 << S() << S()
                             << QStringLiteral("That item isn't in Drive any more. (HTTP 404)");
        // An empty reason counts as none: the status picks the text, and the brackets hold no
        // stray comma.
        QTest::newRow("429 empty reason") << 429 << S(QString()) << S()
                                          << QStringLiteral("Google Drive is limiting requests right now. Wait a moment and try again. (HTTP 429)");
        // The pair is contradictory on purpose: by its status this would be a missing item, but
        // the reason wins.
        QTest::newRow("reason before status") << 404 << S(QStringLiteral("rateLimitExceeded")) << S()
                                              << QStringLiteral("Google Drive is limiting requests right now. Wait a moment and try again. (HTTP 404, rateLimitExceeded)");
        QTest::newRow("cannot delete") << 403 << S(QStringLiteral("cannotDeleteFile")) << S()
                                       << QStringLiteral("You don't have permission to change this item in Drive. (HTTP 403, cannotDeleteFile)");
        QTest::newRow("message") << 400 << S(QStringLiteral("badRequest")) << S(QStringLiteral("Bad name"))
                                 << QStringLiteral("Google Drive refused the request: Bad name (HTTP 400, badRequest)");
        // An empty message is treated like an absent one, so the sentence ends in a full stop and
        // not in a colon with nothing after it.
        QTest::newRow("empty message") << 400 << S(QStringLiteral("badRequest")) << S(QString())
                                       << QStringLiteral("Google Drive refused the request. (HTTP 400, badRequest)");
        QTest::newRow("not HTTP") << 0 << S() << S() << QStringLiteral("Google Drive refused the request. (HTTP 0)");
    }
    void errorTexts()
    {
        QFETCH(int, status);
        QFETCH(std::optional<QString>, reason);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, text);
        QCOMPARE(GoogleDriveError::requestFailed(status, reason, message).userMessage(), text);
    }

    void otherErrorTexts()
    {
        QCOMPARE(GoogleDriveError::notFound(QStringLiteral("/a/b")).userMessage(), QStringLiteral("\"/a/b\" isn't in this Drive."));
        QCOMPARE(GoogleDriveError::notFound(QStringLiteral("/a")).kind(), ErrorKind::notFound);
        QCOMPARE(GoogleDriveError::alreadyExists(QStringLiteral("x")).userMessage(), QStringLiteral("\"x\" already exists."));
        // The detail is added as it stands and brings its own full stop.
        QCOMPARE(GoogleDriveError::signInFailed(QStringLiteral("access was denied.")).userMessage(),
                 QStringLiteral("Google sign-in didn't complete: access was denied."));
        QCOMPARE(GoogleDriveError::malformedResponse(QStringLiteral("d")).userMessage(),
                 QStringLiteral("Google Drive returned an unexpected response: d"));
    }

    // Reading a body doesn't fail: one of an unexpected shape just leaves reason and message
    // empty, and the status is still there to choose a text.
    void errorBodiesAreRead_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<std::optional<QString>>("message");
        using S = std::optional<QString>;
        // Only the first entry of the list counts, so r2 is ignored.
        QTest::newRow("drive body") << QByteArray(R"({"error":{"code":403,"message":"No","errors":[{"reason":"r1"},{"reason":"r2"}]}})") << S(QStringLiteral("r1")) << S(QStringLiteral("No"));
        // The first entry has no reason, and the search doesn't go on to r2.
        QTest::newRow("first without reason") << QByteArray(R"({"error":{"errors":[{},{"reason":"r2"}]}})") << S() << S();
        // Here error is a string and not an object, the shape the token endpoint uses, so nothing
        // is taken from it.
        QTest::newRow("oauth body") << QByteArray(R"({"error":"invalid_grant"})") << S() << S();
        // One field of the wrong type spoils the whole body: the number 5 as message also loses
        // the reason "r", which would be readable by itself.
        QTest::newRow("numeric message") << QByteArray(R"({"error":{"message":5,"errors":[{"reason":"r"}]}})") << S() << S();
        QTest::newRow("not json") << QByteArray("<html>") << S() << S();
    }
    void errorBodiesAreRead()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, reason);
        QFETCH(std::optional<QString>, message);
        // The status comes from the argument: the first body says 403, and the error still has to
        // report 418.
        const GoogleDriveError error = GoogleDriveError::fromHTTPResponse(418, body);
        QCOMPARE(error.status(), 418);
        QCOMPARE(error.reason(), reason);
        QCOMPARE(error.message(), message);
    }

    // The result holds one name for each file, in the same order. Earlier files have first claim
    // on a name, so the order of the input decides which of two equal titles is numbered.
    void displayNames_data()
    {
        QTest::addColumn<QList<GoogleDriveFile>>("files");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("doc gains docx") << QList{file(QStringLiteral("Budget"), doc)} << QStringList{QStringLiteral("Budget.docx")};
        // The extension is recognised whatever its case, so the name doesn't become
        // "Budget.DOCX.docx".
        QTest::newRow("extension any case") << QList{file(QStringLiteral("Budget.DOCX"), doc)} << QStringList{QStringLiteral("Budget.DOCX")};
        QTest::newRow("drawing pdf") << QList{file(QStringLiteral("map.pdf"), drawing)} << QStringList{QStringLiteral("map.pdf")};
        // A slash would split the name into two path parts, so it is shown as a colon. The way
        // back, in driveNames, turns it into a slash again.
        QTest::newRow("slash") << QList{file(QStringLiteral("Q1/Q2"), sheet)} << QStringList{QStringLiteral("Q1:Q2.xlsx")};
        QTest::newRow("folder no extension") << QList{file(QStringLiteral("Report"), folder), file(QStringLiteral("Report"), folder)}
                                             << QStringList{QStringLiteral("Report"), QStringLiteral("Report (2)")};
        QTest::newRow("three a.txt") << QList{file(QStringLiteral("a.txt")), file(QStringLiteral("a.txt")), file(QStringLiteral("a.txt"))}
                                     << QStringList{QStringLiteral("a.txt"), QStringLiteral("a (2).txt"), QStringLiteral("a (3).txt")};
        // Clashes are judged after the extension is added: the document becomes "Plan.docx" first,
        // and the real file of that name has to give way.
        QTest::newRow("doc before file") << QList{file(QStringLiteral("Plan"), doc), file(QStringLiteral("Plan.docx"))}
                                         << QStringList{QStringLiteral("Plan.docx"), QStringLiteral("Plan (2).docx")};
        // The second x would become "x (2)", but a real title already has that name, so the count
        // goes on to 3.
        QTest::newRow("x, x (2), x") << QList{file(QStringLiteral("x")), file(QStringLiteral("x (2)")), file(QStringLiteral("x"))}
                                     << QStringList{QStringLiteral("x"), QStringLiteral("x (2)"), QStringLiteral("x (3)")};
        // The same titles in another order: the second x now takes "x (2)" before the real one
        // comes up, which then gets a number behind its own, "x (2) (2)".
        QTest::newRow("x, x, x (2)") << QList{file(QStringLiteral("x")), file(QStringLiteral("x")), file(QStringLiteral("x (2)"))}
                                     << QStringList{QStringLiteral("x"), QStringLiteral("x (2)"), QStringLiteral("x (2) (2)")};
        // The number goes before the last extension only. A dot at the very start doesn't begin an
        // extension, so ".hidden" is numbered at its end.
        QTest::newRow("tar.gz and hidden") << QList{file(QStringLiteral("archive.tar.gz")), file(QStringLiteral("archive.tar.gz")),
                                                    file(QStringLiteral(".hidden")), file(QStringLiteral(".hidden"))}
                                           << QStringList{QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar (2).gz"),
                                                          QStringLiteral(".hidden"), QStringLiteral(".hidden (2)")};
        QTest::newRow("case differs") << QList{file(QStringLiteral("Notes")), file(QStringLiteral("notes"))}
                                      << QStringList{QStringLiteral("Notes"), QStringLiteral("notes")};
        // One title has é as a single character, the other as e with a combining accent. They
        // count as equal when clashes are looked for, but each keeps its own spelling in the
        // result.
        QTest::newRow("canonically equal") << QList{file(QStringLiteral("caf\u00e9")), file(QStringLiteral("cafe\u0301"))}
                                           << QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301 (2)")};
        QTest::newRow("empty") << QList<GoogleDriveFile>() << QStringList();
        // An empty title would name the folder it is in.
        QTest::newRow("untitled items") << QList{file(QString()), file(QStringLiteral("Untitled")), file(QString(), doc), file(QString())}
                                        << QStringList{QStringLiteral("Untitled"), QStringLiteral("Untitled (2)"),
                                                       QStringLiteral("Untitled.docx"), QStringLiteral("Untitled (3)")};
    }
    void displayNames()
    {
        QFETCH(QList<GoogleDriveFile>, files);
        QFETCH(QStringList, names);
        // In the last row the first blank title takes "Untitled", the real one moves to "Untitled
        // (2)", and the document is free to be "Untitled.docx" because of its extension. The last
        // blank one finds 1 and 2 taken and gets 3.
        QCOMPARE(GoogleDriveDisplayNames::uniqueDisplayNames(files), names);
    }

    // The way back from a file name to a Drive title. Only the extension of the type's own export
    // format is removed, so "Budget.xlsx" stays whole for a text document.
    void driveNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("title");
        QTest::newRow("docx removed") << QStringLiteral("Budget.docx") << doc << QStringLiteral("Budget");
        QTest::newRow("other extension kept") << QStringLiteral("Budget.xlsx") << doc << QStringLiteral("Budget.xlsx");
        QTest::newRow("colon to slash") << QStringLiteral("Q1:Q2.xlsx") << sheet << QStringLiteral("Q1/Q2");
        QTest::newRow("plain file") << QStringLiteral("a:b") << QStringLiteral("text/plain") << QStringLiteral("a/b");
    }
    void driveNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(QString, title);
        // A plain text file has no export format, so nothing is cut from its name and only the
        // colon is changed.
        QCOMPARE(GoogleDriveDisplayNames::driveName(name, GoogleDriveExportFormat::forGoogleMimeType(mime)), title);
    }

    void pkceValues()
    {
        // RFC 7636, appendix B.
        QCOMPARE(GoogleOAuthClient::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]+$"));
        const QString verifier = GoogleOAuthClient::randomURLSafeString(32);
        // The argument counts random bytes, not characters. Unpadded Base64 holds 6 bits in each
        // character: 32 bytes are 256 bits and need 43 characters, 16 bytes are 128 bits and need
        // 22. A PKCE verifier has to have at least 43.
        QCOMPARE(verifier.size(), 43);
        QCOMPARE(GoogleOAuthClient::randomURLSafeString(16).size(), 22);
        QVERIFY(urlSafe.match(verifier).hasMatch());
        // Two draws of 256 random bits are equal with negligible chance, so a match would mean the
        // generator repeats itself.
        QVERIFY(verifier != GoogleOAuthClient::randomURLSafeString(32));
    }

    void authorizationURLCarriesItsItemsInOrder()
    {
        const QString redirect = GoogleOAuthClient::redirectURI(4711);
        QCOMPARE(redirect, QStringLiteral("http://127.0.0.1:4711/oauth2redirect"));
        const QUrl without = GoogleOAuthClient::authorizationURL(QStringLiteral("c.apps.googleusercontent.com"),
                                                                 QStringLiteral("v"), QStringLiteral("s+t"), std::nullopt, redirect);
        const auto items = QUrlQuery(without).queryItems(QUrl::FullyDecoded);
        QStringList names;
        for (const auto &item : items)
            names.append(item.first);
        // Eight items when there is no hint, in exactly this order.
        QCOMPARE(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                     "code_challenge_method", "state", "prompt"}));
        QCOMPARE(QUrlQuery(without).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), QStringLiteral("s+t"));
        // The + has to be written as %2B. Left bare, it could be read as a blank, and the state
        // coming back would no longer match.
        QVERIFY(without.toEncoded().contains("state=s%2Bt"));
        // Two values in one item, parted by a blank that is written as %20 and not as +.
        QVERIFY(without.toEncoded().contains("prompt=select_account%20consent"));

        // A hint that is present but empty still adds its item, 8 + 1 = 9; only nullopt leaves it
        // out.
        const QUrl withHint = GoogleOAuthClient::authorizationURL(QStringLiteral("c.apps.googleusercontent.com"),
                                                                  QStringLiteral("v"), QStringLiteral("s"), QString(), redirect);
        QCOMPARE(QUrlQuery(withHint).queryItems().size(), 9);
        const QUrl plusHint = GoogleOAuthClient::authorizationURL(QStringLiteral("c.apps.googleusercontent.com"),
                                                                  QStringLiteral("v"), QStringLiteral("s"), QStringLiteral("a+b@x.org"), redirect);
        QVERIFY(plusHint.toEncoded().contains("login_hint=a%2Bb%40x.org"));
    }

    // The outcome column holds either the code or the text of the error, whichever the row should
    // lead to.
    void redirectsGiveTheirCode_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("outcome");
        // The code is handed on decoded: 4%2F0A becomes 4/0A.
        QTest::newRow("code and state") << QStringLiteral("code=4%2F0A&state=S") << QStringLiteral("4/0A");
        // The state is wrong as well, but the error item is looked at first, so the user reads
        // that access was denied.
        QTest::newRow("denied before state") << QStringLiteral("error=access_denied&state=wrong")
                                             << QStringLiteral("Google sign-in didn't complete: access was denied.");
        // An error code without a text of its own is shown as Google sent it.
        QTest::newRow("other error") << QStringLiteral("error=server_error") << QStringLiteral("Google sign-in didn't complete: server_error");
        QTest::newRow("wrong state") << QStringLiteral("code=c&state=T")
                                     << QStringLiteral("Google sign-in didn't complete: the response didn't match this sign-in attempt.");
        QTest::newRow("no state") << QStringLiteral("code=c")
                                  << QStringLiteral("Google sign-in didn't complete: the response didn't match this sign-in attempt.");
        QTest::newRow("empty code") << QStringLiteral("code=&state=S")
                                    << QStringLiteral("Google sign-in didn't complete: Google sent no authorization code.");
    }
    void redirectsGiveTheirCode()
    {
        QFETCH(QString, query);
        QFETCH(QString, outcome);
        QString result;
        // A refusal arrives as an exception. Turning it into its text lets both kinds of row be
        // compared in the same way.
        try {
            result = GoogleOAuthClient::authorizationCode(QUrl(QStringLiteral("http://127.0.0.1:1/oauth2redirect?") + query),
                                                          QStringLiteral("S"));
        } catch (const GoogleDriveError &error) {
            result = error.userMessage();
        }
        QCOMPARE(result, outcome);
    }

    void clientIDMustBeAnInstalledAppID()
    {
        GoogleEndpoints endpoints = GoogleEndpoints::google();
        // Changes the endpoints of the whole process on each call and then reads the ID back
        // through the client, so every check sees the value just set.
        const auto with = [&](const QString &value) {
            endpoints.clientId = value;
            GoogleEndpoints::overrideForTesting(endpoints);
            return GoogleOAuthClient::clientID();
        };
        // Blanks and the line end around the ID are cut, as can be left over when it is pasted or
        // read from a file.
        QCOMPARE(with(QStringLiteral("  12-ab.apps.googleusercontent.com\n")), std::optional(QStringLiteral("12-ab.apps.googleusercontent.com")));
        // The expected suffix has to stand at the end; finding it somewhere inside isn't enough.
        QCOMPARE(with(QStringLiteral("12.apps.googleusercontent.com.evil")), std::nullopt);
        QCOMPARE(with(QString()), std::nullopt);
        // Slots run in the order they are declared, so the tests below would otherwise start with
        // an empty client ID.
        GoogleEndpoints::overrideForTesting(GoogleEndpoints::google());
    }

    void tokensGoOnlyToConfiguredHosts()
    {
        const GoogleEndpoints google = GoogleEndpoints::google();
        // Path and query don't matter to the decision, so an upload URL that the server handed out
        // can be used with the token.
        QVERIFY(google.mayCarryToken(QUrl(QStringLiteral("https://www.googleapis.com/upload/drive/v3/files?upload_id=1"))));
        // The host is right, but over plain http the token would travel unencrypted.
        QVERIFY(!google.mayCarryToken(QUrl(QStringLiteral("http://www.googleapis.com/upload/drive/v3/files"))));
        QVERIFY(!google.mayCarryToken(QUrl(QStringLiteral("https://attacker.example/upload"))));
        // The host is compared as a whole: a name that merely begins with the right one belongs to
        // somebody else.
        QVERIFY(!google.mayCarryToken(QUrl(QStringLiteral("https://www.googleapis.com.attacker.example/x"))));
        // A user name in front of the host is enough for a refusal, even though the host itself
        // matches.
        QVERIFY(!google.mayCarryToken(QUrl(QStringLiteral("https://user@www.googleapis.com/x"))));
    }
};

// Nothing here needs a window, so the core variant will do. The .moc include below belongs to the
// Q_OBJECT class in this file.
CORVANTHEL_TEST_MAIN_CORE(TestGoogleDriveValues)
#include "tst_gdrive_values.moc"
