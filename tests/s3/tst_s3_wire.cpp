#include "services/s3/S3ConnectionManager.h"
#include "services/s3/S3Error.h"
#include "services/s3/S3KeyPaths.h"
#include "services/s3/S3ListParser.h"
#include "services/s3/S3ProgressThrottle.h"
#include "services/s3/S3Retry.h"
#include "services/s3/S3Provider.h"
#include "services/s3/S3RESTClient.h"
#include "services/s3/S3Session.h"
#include "services/s3/S3Signer.h"

#include <QNetworkRequest>
#include "TaskFailure.h"
#include "TestHome.h"

#include <QTest>

using namespace S3KeyPaths;

namespace {

const QByteArray emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

QDateTime exampleDate()
{
    return QDateTime(QDate(2013, 5, 24), QTime(0, 0), Qt::UTC);
}

S3Signer exampleSigner()
{
    return S3Signer(QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                    QStringLiteral("us-east-1"));
}

S3RESTClient client(const QString &endpoint, const QString &bucket, bool pathStyle)
{
    return S3RESTClient(S3Configuration{QUrl(endpoint), QStringLiteral("us-east-1"), bucket, QStringLiteral("AK"),
                                        QStringLiteral("SECRET"), pathStyle});
}

}

class TestS3Wire : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The S3 API reference's Signature V4 examples, host examplebucket.s3.amazonaws.com.
    void publishedSignatures_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<S3Signer::HeaderList>("extraHeaders");
        QTest::addColumn<QByteArray>("payloadHash");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("GET object with range")
            << QByteArray("GET") << QByteArray("/test.txt") << QByteArray()
            << S3Signer::HeaderList{{"Range", "bytes=0-9"}} << emptyHash
            << QByteArray("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
        QTest::newRow("PUT object")
            << QByteArray("PUT") << QByteArray("/test%24file.text") << QByteArray()
            << S3Signer::HeaderList{{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                                    {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}
            << QByteArray("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072")
            << QByteArray("98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
        QTest::newRow("GET bucket lifecycle")
            << QByteArray("GET") << QByteArray("/") << QByteArray("lifecycle") << S3Signer::HeaderList{} << emptyHash
            << QByteArray("fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
        QTest::newRow("list objects, query out of order")
            << QByteArray("GET") << QByteArray("/") << QByteArray("prefix=J&max-keys=2") << S3Signer::HeaderList{}
            << emptyHash << QByteArray("34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
    }
    void publishedSignatures()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, query);
        QFETCH(S3Signer::HeaderList, extraHeaders);
        QFETCH(QByteArray, payloadHash);
        QFETCH(QByteArray, signature);
        const S3Signer::Request request{method, "examplebucket.s3.amazonaws.com", path, query, extraHeaders, payloadHash};
        const S3Signer::HeaderList headers = exampleSigner().sign(request, exampleDate());
        QCOMPARE(headers.last().first, QByteArray("authorization"));
        QVERIFY2(headers.last().second.endsWith(",Signature=" + signature), headers.last().second.constData());
        QVERIFY(headers.last().second.startsWith(
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,SignedHeaders="));
    }

    void publishedCanonicalRequest()
    {
        const S3Signer::Request request{"GET", "examplebucket.s3.amazonaws.com", "/test.txt", {}, {{"Range", "bytes=0-9"}},
                                        emptyHash};
        S3Signer::HeaderList headers = request.headers;
        headers += {{"host", request.host}, {"x-amz-date", "20130524T000000Z"}, {"x-amz-content-sha256", emptyHash}};
        QCOMPARE(S3Signer::canonicalRequest(request, headers),
                 QByteArray("GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
                            "x-amz-content-sha256:" + emptyHash + "\nx-amz-date:20130524T000000Z\n\n"
                            "host;range;x-amz-content-sha256;x-amz-date\n" + emptyHash));
    }

    void requestURLs_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<bool>("pathStyle");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<S3RESTClient::QueryItems>("query");
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("host");
        const std::optional<QString> none;
        QTest::newRow("path style key") << "https://s3.example.com" << "b" << true << std::optional<QString>("a/b.txt")
                                        << S3RESTClient::QueryItems{} << QByteArray("https://s3.example.com/b/a/b.txt")
                                        << QByteArray("s3.example.com");
        QTest::newRow("path style listing, endpoint path ignored")
            << "http://127.0.0.1:9000/other/path" << "b" << true << none << S3RESTClient::QueryItems{}
            << QByteArray("http://127.0.0.1:9000/b") << QByteArray("127.0.0.1:9000");
        QTest::newRow("virtual host listing") << "https://s3.example.com" << "b" << false << none
                                              << S3RESTClient::QueryItems{} << QByteArray("https://b.s3.example.com/")
                                              << QByteArray("b.s3.example.com");
        QTest::newRow("special characters in key and bucket")
            << "https://h" << "x/y" << true << std::optional<QString>(QStringLiteral("d/a b+c%d?e#f~é"))
            << S3RESTClient::QueryItems{} << QByteArray("https://h/x%2Fy/d/a%20b%2Bc%25d%3Fe%23f~%C3%A9")
            << QByteArray("h");
        QTest::newRow("doubled slashes kept") << "https://h" << "b" << true << std::optional<QString>("a//b//c")
                                              << S3RESTClient::QueryItems{} << QByteArray("https://h/b/a//b//c")
                                              << QByteArray("h");
        const S3RESTClient::QueryItems listing{{"list-type", QStringLiteral("2")},
                                               {"delimiter", QStringLiteral("/")},
                                               {"max-keys", QStringLiteral("1000")},
                                               {"prefix", QStringLiteral("a b/c+d/")},
                                               {"continuation-token", QStringLiteral("x+y/z=")},
                                               {"flag", std::nullopt}};
        QTest::newRow("listing query sorted and encoded")
            << "https://h:8443" << "b" << true << none << listing
            << QByteArray("https://h:8443/b?continuation-token=x%2By%2Fz%3D&delimiter=%2F&flag=&list-type=2"
                          "&max-keys=1000&prefix=a%20b%2Fc%2Bd%2F")
            << QByteArray("h:8443");
    }
    void requestURLs()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, bucket);
        QFETCH(bool, pathStyle);
        QFETCH(std::optional<QString>, key);
        QFETCH(S3RESTClient::QueryItems, query);
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, host);
        const S3RESTClient::Target target = client(endpoint, bucket, pathStyle).makeURL(key, query);
        QCOMPARE(target.url, url);
        QCOMPARE(target.host, host);
        // What the network layer will send is exactly what was signed.
        const QNetworkRequest request = client(endpoint, bucket, pathStyle).signedRequest("GET", key, query, {}, emptyHash);
        QCOMPARE(request.url().toEncoded(), url);
        QCOMPARE(request.rawHeader("Host"), host);
        QVERIFY(!request.hasRawHeader("content-length"));
        QCOMPARE(request.rawHeader("x-amz-content-sha256"), emptyHash);
    }

    // The network layer resolves "." and ".." in a request's path: a key
    // holding such a segment would reach another object, so it is refused.
    void keysWithDotSegmentsAreRefused()
    {
        for (const char *key : {"./a", "a/..", "a/./b", "..", "a/../b"}) {
            QVERIFY2(!S3RESTClient::canAddress(QString::fromLatin1(key)), key);
            QVERIFY_THROWS_EXCEPTION(RemoteError, client(QStringLiteral("https://h"), QStringLiteral("b"), true)
                                                      .makeURL(QString::fromLatin1(key), {}));
        }
        for (const char *key : {".a", "a..b", "a/.../b", "a//b", "a/.b/"})
            QVERIFY2(S3RESTClient::canAddress(QString::fromLatin1(key)), key);
    }

    void unusableEndpointsAreRefused_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("text");
        QTest::newRow("no host") << "" << "Connection details aren't valid: the endpoint has no host";
        QTest::newRow("file scheme") << "file://host/etc" << "Connection details aren't valid: the endpoint must start "
                                                              "with https:// or http://";
    }
    void unusableEndpointsAreRefused()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, text);
        try {
            client(endpoint, QStringLiteral("b"), true).makeURL(QStringLiteral("k"), {});
            QFAIL("no error");
        } catch (const S3Error &error) {
            QCOMPARE(error.userMessage(), text);
        }
    }

    void listingPage()
    {
        const QByteArray body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
            "  <Name>b</Name><Prefix>top/</Prefix>\n"
            "  <Contents>\n"
            "    <Key>top/ a.txt </Key>\n"
            "    <LastModified>\n      2024-01-02T03:04:05.678Z\n    </LastModified><Size> +12 </Size>\n"
            "    <ETag> &quot;9a0364b9e99bb480dd25e1f0284c8555&quot; </ETag>\n"
            "  </Contents>\n"
            "  <Contents><Key>top/b.txt</Key><LastModified>2024-01-02T03:04:05Z</LastModified><Size>1.5</Size></Contents>\n"
            "  <Contents><Size>7</Size></Contents>\n"
            "  <Contents><Key>top/c</Key><LastModified>yesterday</LastModified><Size>-3</Size></Contents>\n"
            "  <CommonPrefixes><Prefix>top/sub /</Prefix></CommonPrefixes>\n"
            "  <NextContinuationToken></NextContinuationToken>\n"
            "</ListBucketResult>\n";
        const S3ListParser parsed = S3ListParser::parse(body);
        QVERIFY(parsed.ok);
        const QDateTime when(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // Keys and prefixes are exact, blanks included; numbers, dates and ETags are trimmed.
        const QList<S3ObjectListing::Object> expected{
            {QStringLiteral("top/ a.txt "), 12, when.toMSecsSinceEpoch() + 678,
             QStringLiteral("\"9a0364b9e99bb480dd25e1f0284c8555\"")},
            {QStringLiteral("top/b.txt"), 0, when.toMSecsSinceEpoch()},
            {QStringLiteral("top/c"), -3, std::nullopt}};
        QCOMPARE(parsed.listing.objects, expected);
        QCOMPARE(parsed.listing.commonPrefixes, QList<QString>{QStringLiteral("top/sub /")});
        QVERIFY(!parsed.listing.nextContinuationToken);
        QVERIFY(!parsed.errorCode);

        const S3ListParser paged = S3ListParser::parse(
            "<ListBucketResult><NextContinuationToken> t+1/= </NextContinuationToken></ListBucketResult>");
        QCOMPARE(paged.listing.nextContinuationToken, std::optional<QString>(QStringLiteral(" t+1/= ")));
    }

    // A key reads as the server holds it, however the page writes it: a
    // carriage return or a control character as it is or as a reference,
    // and every key field of a page that says it is URL-encoded.
    void keysReadExactly_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("prefixes");
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ListBucketResult>\r\n";
        const QByteArray tail = "</ListBucketResult>\r\n";
        const auto page = [&](const QByteArray &inside) { return head + inside + tail; };
        const QString mark = QString(QChar(0xE000));
        QTest::newRow("carriage return as it is")
            << page("<Contents><Key>a\rb</Key></Contents><Contents><Key>c\r\nd</Key></Contents>"
                    "<CommonPrefixes><Prefix>e\r/</Prefix></CommonPrefixes>")
            << QStringList{"a\rb", "c\r\nd"} << QStringList{"e\r/"};
        QTest::newRow("control characters as they are")
            << page("<Contents><Key>a\x01" "b\x1f</Key></Contents>") << QStringList{"a\x01" "b\x1f"} << QStringList{};
        QTest::newRow("control characters as references")
            << page("<Contents><Key>a&#x1;b&#31;&#13;</Key></Contents>") << QStringList{"a\x01" "b\x1f\r"} << QStringList{};
        QTest::newRow("the escape's own mark")
            << page("<Contents><Key>" + mark.toUtf8() + "&#xE000;\x01</Key></Contents>")
            << QStringList{mark + mark + QStringLiteral("\x01")} << QStringList{};
        QTest::newRow("URL-encoded, said after the keys")
            << page("<Contents><Key>a%0Db+c%2B%01%E6%9D%B1%25</Key></Contents>"
                    "<CommonPrefixes><Prefix>e%0D/</Prefix></CommonPrefixes><EncodingType>url</EncodingType>")
            << QStringList{QStringLiteral("a\rb c+\x01東%")} << QStringList{"e\r/"};
        // Valid in a name, not in XML 1.0.
        const QString nonCharacters = QStringLiteral("a\uFFFF" "b\uFFFE.txt");
        QTest::newRow("U+FFFE and U+FFFF as they are")
            << page("<Contents><Key>" + nonCharacters.toUtf8() + "</Key></Contents>") << QStringList{nonCharacters}
            << QStringList{};
        QTest::newRow("U+FFFE and U+FFFF as references")
            << page("<Contents><Key>a&#xFFFF;b&#65534;.txt</Key></Contents>") << QStringList{nonCharacters}
            << QStringList{};
        QTest::newRow("U+FFFE and U+FFFF URL-encoded")
            << page("<EncodingType>url</EncodingType><Contents><Key>a%EF%BF%BFb%EF%BF%BE.txt</Key></Contents>"
                    "<CommonPrefixes><Prefix>c%EF%BF%BF/</Prefix></CommonPrefixes>")
            << QStringList{nonCharacters} << QStringList{QStringLiteral("c\uFFFF/")};
        QTest::newRow("not said to be encoded")
            << page("<Contents><Key>a%0Db+c</Key></Contents>") << QStringList{"a%0Db+c"} << QStringList{};
    }
    void keysReadExactly()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, prefixes);
        const S3ListParser parsed = S3ListParser::parse(body);
        QVERIFY(parsed.ok);
        QStringList read;
        for (const S3ObjectListing::Object &object : parsed.listing.objects)
            read << object.key;
        QCOMPARE(read, keys);
        QCOMPARE(QStringList(parsed.listing.commonPrefixes), prefixes);
    }

    // What a page says beside its keys: whether more follow, and of a
    // DeleteObjects answer, each key refused, with a code or without.
    void pagesSayWhatTheyAre()
    {
        QVERIFY(S3ListParser::parse("<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>").listing.isTruncated);
        QVERIFY(!S3ListParser::parse("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>").listing.isTruncated);
        QVERIFY(!S3ListParser::parse("<ListBucketResult><EncodingType>url</EncodingType><Contents><Key>a%zz</Key>"
                                     "</Contents></ListBucketResult>")
                     .ok);
        const S3ListParser refused = S3ListParser::parse(
            "<DeleteResult><Error><Key>held.txt</Key><Message>Object is held</Message></Error></DeleteResult>");
        QVERIFY(refused.ok);
        QCOMPARE(refused.errorEntries, qsizetype(1));
        QCOMPARE(refused.errorKey, std::optional<QString>(QStringLiteral("held.txt")));
        QVERIFY(!refused.errorCode);
        QCOMPARE(S3ListParser::parse("<DeleteResult></DeleteResult>").errorEntries, qsizetype(0));
        // Only what the answer names as deleted counts as deleted, each key exact.
        const S3ListParser answered = S3ListParser::parse(
            "<DeleteResult><Deleted><Key>a &amp; b </Key><VersionId>v</VersionId></Deleted>"
            "<Error><Key>held.txt</Key><Code>AccessDenied</Code></Error><Deleted><Key>c&#13;d</Key></Deleted></DeleteResult>");
        QVERIFY(answered.ok);
        QCOMPARE(answered.deletedKeys, (QList<QString>{QStringLiteral("a & b "), QStringLiteral("c\rd")}));
        QCOMPARE(answered.errorKey, std::optional<QString>(QStringLiteral("held.txt")));
    }

    void cdataAddsNothing()
    {
        const S3ListParser parsed = S3ListParser::parse(
            "<ListBucketResult><Contents><Key>a<![CDATA[-x]]>.txt</Key><Size><![CDATA[9]]>4</Size></Contents>"
            "<Error><Code><![CDATA[Denied]]></Code></Error></ListBucketResult>");
        QVERIFY(parsed.ok);
        QCOMPARE(parsed.listing.objects.size(), 1);
        QCOMPARE(parsed.listing.objects[0].key, QStringLiteral("a.txt"));
        QCOMPARE(parsed.listing.objects[0].size, 4);
        QCOMPARE(parsed.errorCode, std::optional<QString>(QString()));
    }

    void lastModifiedNeedsATimeAndAZone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("expected");
        const qint64 whole = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("milliseconds, Z") << "2024-01-02T03:04:05.678Z" << std::optional(whole + 678);
        QTest::newRow("whole seconds, Z") << "2024-01-02T03:04:05Z" << std::optional(whole);
        QTest::newRow("offset") << "2024-01-02T05:04:05+0200" << std::optional(whole);
        QTest::newRow("no zone") << "2024-01-02T03:04:05" << std::optional<qint64>();
        QTest::newRow("no zone, milliseconds") << "2024-01-02T03:04:05.678" << std::optional<qint64>();
        QTest::newRow("no time") << "2024-01-02" << std::optional<qint64>();
        QTest::newRow("no time, zone") << "2024-01-02Z" << std::optional<qint64>();
        QTest::newRow("no such day") << "2024-02-30T03:04:05Z" << std::optional<qint64>();
    }
    void lastModifiedNeedsATimeAndAZone()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, expected);
        const S3ListParser parsed = S3ListParser::parse(
            "<ListBucketResult><Contents><Key>k</Key><LastModified>" + text.toUtf8()
            + "</LastModified></Contents></ListBucketResult>");
        QCOMPARE(parsed.listing.objects.size(), 1);
        QCOMPARE(parsed.listing.objects[0].lastModified, expected);
    }

    void errorDocuments()
    {
        const S3ListParser error = S3ListParser::parse(
            "<Error><Code>First</Code><Code>NoSuchKey</Code><Message>gone</Message><Key>k</Key></Error>");
        QCOMPARE(error.errorCode, std::optional<QString>(QStringLiteral("NoSuchKey")));
        QCOMPARE(error.errorMessage, std::optional<QString>(QStringLiteral("gone")));
        QVERIFY(error.listing.objects.isEmpty());

        const S3ListParser cut = S3ListParser::parse("<Error><Code>AccessDenied</Code><Mess");
        QVERIFY(!cut.ok);
        QCOMPARE(cut.errorCode, std::optional<QString>(QStringLiteral("AccessDenied")));
        QVERIFY(!S3ListParser::parse("").ok);
        QVERIFY(!S3ListParser::parse("not xml").ok);
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("text");
        const std::optional<QString> none;
        const QString denied = QStringLiteral(
            "Access denied. The token is valid but isn't allowed to list this bucket \u2014 check it includes this "
            "bucket in its scope, and that it has at least Object Read permission. ");
        QTest::newRow("403 bare") << 403 << none << none << denied + "(HTTP 403)";
        QTest::newRow("404 bare") << 404 << none << none << "Not found on the server. (HTTP 404)";
        QTest::newRow("404 NoSuchBucket") << 404 << std::optional<QString>("NoSuchBucket") << none
                                          << "That bucket doesn't exist on this account. (HTTP 404, NoSuchBucket)";
        QTest::newRow("404 NoSuchKey") << 404 << std::optional<QString>("NoSuchKey") << none
                                       << "Not found on the server. (HTTP 404, NoSuchKey)";
        QTest::newRow("code before status") << 404 << std::optional<QString>("AccessDenied") << none
                                            << denied + "(HTTP 404, AccessDenied)";
        QTest::newRow("signature") << 400 << std::optional<QString>("SignatureDoesNotMatch") << none
                                   << QStringLiteral("The server rejected this request's signature. The secret access "
                                                     "key is usually the cause \u2014 but if you're sure it's right, "
                                                     "this is a bug in Corvanthel's request signing rather than "
                                                     "anything you've entered. (HTTP 400, SignatureDoesNotMatch)");
        QTest::newRow("key id") << 403 << std::optional<QString>("InvalidAccessKeyId") << none
                                << "That access key ID isn't recognised by this account. (HTTP 403, InvalidAccessKeyId)";
        QTest::newRow("500 with message") << 500 << std::optional<QString>("Slow") << std::optional<QString>("busy")
                                          << "The storage service refused the request: busy (HTTP 500, Slow)";
        QTest::newRow("500 empty code") << 500 << std::optional<QString>("") << none
                                        << "The storage service refused the request. (HTTP 500)";
    }
    void errorTexts()
    {
        QFETCH(int, status);
        QFETCH(std::optional<QString>, code);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, text);
        QCOMPARE(S3Error::requestFailed(status, code, message).userMessage(), text);
    }

    // A refusal ends in one full stop, whether the service's words end in one or not.
    void deleteRefusalTexts_data()
    {
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("text");
        const std::optional<QString> none;
        const QString opening = QStringLiteral("The storage service refused to delete “k”");
        QTest::newRow("words without a stop") << none << std::optional<QString>("Object is held") << opening + ": Object is held.";
        QTest::newRow("words with a stop") << none << std::optional<QString>("Object is held.") << opening + ": Object is held.";
        QTest::newRow("words and a code") << std::optional<QString>("AccessDenied") << std::optional<QString>("Access Denied.")
                                          << opening + ": Access Denied. (AccessDenied).";
        QTest::newRow("nothing said") << none << none << opening + ".";
    }
    void deleteRefusalTexts()
    {
        QFETCH(std::optional<QString>, code);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, text);
        QCOMPARE(S3Error::deleteRefused(QStringLiteral("k"), code, message).userMessage(), text);
    }

    void otherErrorTexts()
    {
        QCOMPARE(S3Error::fileTooLarge(0).userMessage(),
                 QStringLiteral("This file is 0 KB, over the 5 GB limit for a single upload. Uploading files this "
                                "large needs multipart uploads, which Corvanthel doesn't support yet."));
        QCOMPARE(S3Error::malformedResponse(QStringLiteral("no HTTP status")).userMessage(),
                 QStringLiteral("The storage service returned an unexpected response: no HTTP status"));
    }

    void keyPaths_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("trimmed");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("last");
        QTest::newRow("root") << "/" << "" << "" << "/" << "";
        QTest::newRow("empty") << "" << "" << "" << "/" << "";
        QTest::newRow("folder key") << "a/b/" << "a/b" << "a/b/" << "/a/b" << "b";
        QTest::newRow("absolute") << "/a/b" << "a/b" << "a/b/" << "//a/b" << "b";
        QTest::newRow("doubled inner") << "//a//b//" << "a//b" << "a//b/" << "///a//b" << "b";
        QTest::newRow("plain") << "key" << "key" << "key/" << "/key" << "key";
    }
    void keyPaths()
    {
        QFETCH(QString, input);
        QFETCH(QString, trimmed);
        QFETCH(QString, prefix);
        QFETCH(QString, path);
        QFETCH(QString, last);
        QCOMPARE(s3TrimSlashes(input), trimmed);
        QCOMPARE(s3FolderPrefix(input), prefix);
        QCOMPARE(s3KeyToPath(input), path);
        QCOMPARE(s3LastPathComponent(input), last);
    }

    // A listing entry's row name, which must lead back to that entry alone.
    void childNames_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("isCommonPrefix");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("file") << "d/a.txt" << "d/" << false << std::optional<QString>("a.txt");
        QTest::newRow("blanks kept") << "d/ a " << "d/" << false << std::optional<QString>(" a ");
        QTest::newRow("folder") << "d/sub/" << "d/" << true << std::optional<QString>("sub");
        QTest::newRow("empty segment") << "d//" << "d/" << true << std::optional<QString>();
        QTest::newRow("slash at the root") << "/" << "" << true << std::optional<QString>();
        QTest::newRow("dot folder") << "d/./" << "d/" << true << std::optional<QString>();
        QTest::newRow("dot-dot file") << "d/.." << "d/" << false << std::optional<QString>();
        QTest::newRow("own marker") << "d/" << "d/" << false << std::optional<QString>();
        QTest::newRow("not below") << "e/a" << "d/" << false << std::optional<QString>();
        QTest::newRow("deeper file") << "d/x/y" << "d/" << false << std::optional<QString>();
        QTest::newRow("dotted name") << "d/.hidden" << "d/" << false << std::optional<QString>(".hidden");
    }
    void childNames()
    {
        QFETCH(QString, entry);
        QFETCH(QString, prefix);
        QFETCH(bool, isCommonPrefix);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(s3ChildName(entry, prefix, isCommonPrefix), name);
    }

    void safeRelativePaths_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<QString>>("relative");
        QTest::newRow("file") << "p/a/b.txt" << std::optional<QString>("a/b.txt");
        QTest::newRow("marker") << "p/a/" << std::optional<QString>("a");
        QTest::newRow("parent") << "p/../../x" << std::optional<QString>();
        QTest::newRow("inner parent") << "p/a/../../x" << std::optional<QString>();
        QTest::newRow("dot") << "p/./x" << std::optional<QString>();
        QTest::newRow("leading slash") << "p//etc/passwd" << std::optional<QString>();
        QTest::newRow("empty segment") << "p/a//b" << std::optional<QString>();
        QTest::newRow("dots in names are fine") << "p/..a/b..." << std::optional<QString>("..a/b...");
    }
    void safeRelativePaths()
    {
        QFETCH(QString, key);
        QFETCH(std::optional<QString>, relative);
        QCOMPARE(S3Session::safeRelativePath(key, QStringLiteral("p/")), relative);
    }

    void r2Endpoints_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("isEU");
        QTest::newRow("plain") << "https://abc.r2.cloudflarestorage.com" << "abc" << false;
        QTest::newRow("no scheme, capitals") << "  ABC.EU.R2.cloudflarestorage.com/bucket " << "abc" << true;
        QTest::newRow("empty label skipped") << "abc..eu.r2.cloudflarestorage.com" << "abc" << true;
        QTest::newRow("suffix alone") << "r2.cloudflarestorage.com" << "" << false;
        QTest::newRow("dot suffix") << ".r2.cloudflarestorage.com" << "" << false;
        QTest::newRow("three labels") << "a.b.c.r2.cloudflarestorage.com" << "" << false;
        QTest::newRow("second not eu") << "a.us.r2.cloudflarestorage.com" << "" << false;
        QTest::newRow("other host") << "https://s3.example.com" << "" << false;
    }
    void r2Endpoints()
    {
        QFETCH(QString, text);
        QFETCH(QString, account);
        QFETCH(bool, isEU);
        const auto parsed = S3ProviderText::parseR2Endpoint(text);
        QCOMPARE(parsed.has_value(), !account.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->accountID, account);
            QCOMPARE(parsed->isEU, isEU);
            // Building the endpoint back gives a text that parses to the same account.
            const auto again = S3ProviderText::parseR2Endpoint(S3ProviderText::r2Endpoint(account, isEU));
            QVERIFY(again && again->accountID == account && again->isEU == isEU);
        }
    }

    void endpointHelpers()
    {
        QCOMPARE(S3ProviderText::r2Endpoint(QStringLiteral("abc"), true),
                 QStringLiteral("https://abc.eu.r2.cloudflarestorage.com"));
        QCOMPARE(S3ProviderText::normalizedEndpointURL(QStringLiteral(" h:9000 "))->toString(),
                 QStringLiteral("https://h:9000"));
        QCOMPARE(S3ProviderText::normalizedEndpointURL(QStringLiteral("http://h"))->scheme(), QStringLiteral("http"));
        QCOMPARE(S3ProviderText::bucketFromEndpointPath(QStringLiteral("https://h/one/two")),
                 std::optional<QString>(QStringLiteral("one")));
        QVERIFY(!S3ProviderText::bucketFromEndpointPath(QStringLiteral("https://h/")));
        // Credentials typed into an endpoint never reach the log.
        QCOMPARE(S3ConnectionManager::endpointForLog(QStringLiteral("https://key:secret@h:9000/p@x")),
                 QStringLiteral("https://h:9000/p@x"));
        QCOMPARE(S3ConnectionManager::endpointForLog(QStringLiteral("https://h")), QStringLiteral("https://h"));
    }

    // A server's own "busy" (503, SlowDown, 500) is given about twenty
    // seconds of pauses, and at least the wait it asks for where that fits;
    // a gateway's answer or a closed connection a few tries. A request that
    // sends a body waits like any other, and a send's own time counts for
    // nothing: only the pauses before are given.
    void busyAnswersAreWaitedOutWithinTheirBudget_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("retryAfter"); // seconds; -1 where none
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("pausedMs");
        QTest::addColumn<int>("leastMs"); // -1: given up
        QTest::addColumn<int>("mostMs");
        QTest::newRow("a throttle's tenth try") << 503 << "SlowDown" << -1 << 10 << 6'000 << 2'500 << 5'000;
        QTest::newRow("a throttle near the budget's end") << 503 << "SlowDown" << -1 << 10 << 19'900 << 0 << 100;
        QTest::newRow("a throttle past the budget") << 503 << "SlowDown" << -1 << 10 << 20'000 << -1 << -1;
        QTest::newRow("a throttle's first answer, however long the send") << 503 << "SlowDown" << -1 << 1 << 0 << 100 << 200;
        QTest::newRow("the wait asked for") << 503 << "SlowDown" << 7 << 1 << 0 << 7'000 << 7'000;
        QTest::newRow("a wait asked for beyond the budget") << 503 << "SlowDown" << 30 << 1 << 0 << -1 << -1;
        QTest::newRow("a wait asked for beyond what is left") << 503 << "SlowDown" << 7 << 5 << 15'000 << -1 << -1;
        QTest::newRow("an internal error's sixth try") << 500 << "InternalError" << -1 << 6 << 3'000 << 2'500 << 5'000;
        QTest::newRow("an upload's fourth internal error") << 500 << "InternalError" << -1 << 4 << 1'000 << 600 << 1'600;
        QTest::newRow("an upload's sixth throttle") << 503 << "SlowDown" << -1 << 6 << 3'000 << 2'500 << 5'000;
        QTest::newRow("a gateway's third try") << 502 << "" << -1 << 3 << 300 << 400 << 800;
        QTest::newRow("a gateway's fourth try") << 502 << "" << -1 << 4 << 700 << -1 << -1;
        QTest::newRow("a closed connection's fourth try") << 0 << "" << -1 << 4 << 700 << -1 << -1;
    }
    void busyAnswersAreWaitedOutWithinTheirBudget()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(int, retryAfter);
        QFETCH(int, sent);
        QFETCH(int, pausedMs);
        QFETCH(int, leastMs);
        QFETCH(int, mostMs);
        S3Error error = status == 0 ? S3Error::connectionReset()
                                    : S3Error::requestFailed(status, code.isEmpty() ? std::nullopt : std::optional(code),
                                                             std::nullopt);
        if (retryAfter >= 0)
            error.setRetryAfter(std::chrono::seconds(retryAfter));
        const std::exception_ptr failure = std::make_exception_ptr(error);
        QVERIFY(S3Retry::isBusy(failure));
        const std::optional<std::chrono::milliseconds> pause =
            S3Retry::pauseAfter(failure, sent, std::chrono::milliseconds(pausedMs));
        if (leastMs < 0) {
            QVERIFY2(!pause, pause ? qPrintable(QString::number(pause->count())) : "");
            return;
        }
        QVERIFY(pause);
        QVERIFY2(pause->count() >= leastMs && pause->count() <= mostMs, qPrintable(QString::number(pause->count())));
    }

    // A server that asks for a longer wait than a request waits is told
    // to the user with how long it asked for; one given up otherwise
    // ends with its own failure.
    void aWaitTooLongIsToldWithItsLength_data()
    {
        QTest::addColumn<int>("retryAfter"); // seconds; -1 where none
        QTest::addColumn<int>("pausedMs");
        QTest::addColumn<QString>("told");
        QTest::newRow("half a minute") << 30 << 0 << "asked to be left alone for 30 seconds. Try again after that. (HTTP 503, SlowDown)";
        QTest::newRow("an hour") << 3'600 << 0 << "asked to be left alone for 1 hour.";
        QTest::newRow("ten minutes and a bit") << 605 << 0 << "asked to be left alone for about 10 minutes.";
        QTest::newRow("more than is left") << 10 << 15'000 << "asked to be left alone for 10 seconds.";
        QTest::newRow("none asked, the budget spent") << -1 << 20'000 << "Please reduce your request rate. (HTTP 503, SlowDown)";
    }
    void aWaitTooLongIsToldWithItsLength()
    {
        QFETCH(int, retryAfter);
        QFETCH(int, pausedMs);
        QFETCH(QString, told);
        S3Error error = S3Error::requestFailed(503, QStringLiteral("SlowDown"), QStringLiteral("Please reduce your request rate."));
        if (retryAfter >= 0)
            error.setRetryAfter(std::chrono::seconds(retryAfter));
        const std::exception_ptr failure = std::make_exception_ptr(error);
        QVERIFY(!S3Retry::pauseAfter(failure, 2, std::chrono::milliseconds(pausedMs)));
        try {
            std::rethrow_exception(S3Retry::givenUp(failure, std::chrono::milliseconds(pausedMs)));
        } catch (const S3Error &given) {
            QVERIFY2(given.userMessage().contains(told), qPrintable(given.userMessage()));
            QCOMPARE(given.status(), 503);
            QVERIFY(S3Retry::isBusy(std::current_exception()));
        }
    }

    // The budget bounds the pauses, not the sends: a request each send of
    // which takes longer than the whole budget is sent again all the same.
    void aSendLongerThanTheBudgetIsSentAgain()
    {
        // A budget of a tenth of a second; each send takes three times that.
        S3Retry::setBaseDelayForTests(std::chrono::milliseconds(1));
        const auto restore = qScopeGuard([] { S3Retry::setBaseDelayForTests(std::nullopt); });
        QObject owner;
        int sends = 0;
        const std::function<QCoro::Task<>()> attempt = [&sends]() -> QCoro::Task<> {
            ++sends;
            co_await S3Retry::pause(std::chrono::milliseconds(300), nullptr);
            if (sends < 3)
                throw S3Error::requestFailed(500, QStringLiteral("InternalError"), std::nullopt);
        };
        const std::optional<TaskFailure> failure = taskFailure(S3Retry::run<void>(&owner, attempt));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(sends, 3);
    }

    void throttleLetsOneReportThroughPerTenthOfASecond()
    {
        qint64 now = 0;
        S3ProgressThrottle throttle([&now] { return now; });
        QVERIFY(throttle.shouldReport());
        now = 50000000;
        QVERIFY(!throttle.shouldReport());
        now = 99999999;
        QVERIFY(!throttle.shouldReport());
        now = 100000000;
        QVERIFY(throttle.shouldReport());
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestS3Wire)
#include "tst_s3_wire.moc"
