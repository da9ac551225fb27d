/*
 * Turns one request into the headers of AWS Signature Version 4. S3Signer::sign adds the host,
 * date and payload hash to the caller's headers, reduces the request to a canonical text, hashes
 * that into a string to sign, and signs it with a key derived from the secret, day, region and
 * service. The canonical text and the list of signed names both go through sortedLowerCase and
 * isUnsignedHeader, so they cover the same headers in the same order. One time value must serve
 * all steps, because the day is part of the scope and of the key.
 */
#include "services/s3/S3Signer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace {

// Takes the key first, while Qt's hash takes the message first; swapped arguments would still
// compile and give a wrong signature. The result is raw bytes, as the key derivation feeds it into
// the next round.
QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray scopeDate(const QDateTime &now)
{
    return now.toUTC().toString(QStringLiteral("yyyyMMdd")).toLatin1();
}

// Header values are signed trimmed, with runs of spaces folded to one.
QByteArray canonicalValue(const QByteArray &value)
{
    // simplified also turns tabs and line breaks into spaces, so a value stays on its one line of
    // the canonical text.
    return value.simplified();
}

S3Signer::HeaderList sortedLowerCase(const S3Signer::HeaderList &headers)
{
    S3Signer::HeaderList result;
    for (const auto &[name, value] : headers)
        result.append({name.toLower(), canonicalValue(value)});
    // Stable, because values of a repeated name are later joined in the order the caller gave
    // them.
    std::stable_sort(result.begin(), result.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return result;
}

// Expects a lower-case name. The authorization header carries the signature and so can't be part
// of what is signed.
bool isUnsignedHeader(const QByteArray &lowerName)
{
    return lowerName == "authorization" || lowerName == "content-length" || lowerName == "expect"
        || lowerName == "user-agent";
}

}

S3Signer::S3Signer(QString accessKeyId, QString secretAccessKey, QString region, QString service)
    : m_accessKeyId(std::move(accessKeyId))
    , m_secretAccessKey(secretAccessKey.toUtf8())
    , m_region(std::move(region))
    , m_service(std::move(service))
{
}

QByteArray S3Signer::sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray S3Signer::amzDate(const QDateTime &now)
{
    // The quoted Z is literal text, true only because of toUTC. The first eight characters equal
    // scopeDate for the same time.
    return now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray S3Signer::percentEncode(const QString &text, bool keepSlash)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray result;
    result.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Where char is signed, a byte above 0x7F would be negative and index outside hex. "é" is
        // the bytes C3 A9 and becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved || (keepSlash && byte == '/')) {
            result.append(c);
        } else {
            result.append('%');
            result.append(hex[byte >> 4]);
            result.append(hex[byte & 0xF]);
        }
    }
    return result;
}

QByteArray S3Signer::signedHeaderNames(const HeaderList &headers)
{
    QList<QByteArray> names;
    for (const auto &header : sortedLowerCase(headers)) {
        // Sorting puts equal names side by side, so comparing with the last one is enough to list
        // each name once.
        if (!isUnsignedHeader(header.first) && (names.isEmpty() || names.last() != header.first))
            names.append(header.first);
    }
    return names.join(';');
}

QByteArray S3Signer::canonicalRequest(const Request &request, const HeaderList &headers)
{
    QByteArray canonicalHeaders;
    const HeaderList sorted = sortedLowerCase(headers);
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const auto &[name, value] = sorted[i];
        if (isUnsignedHeader(name))
            continue;
        // Repeated names are signed once, their values joined by commas.
        if (i > 0 && sorted[i - 1].first == name) {
            // Drops the line break of the previous value: "a:1\n" followed by a second value 2
            // becomes "a:1,2\n".
            canonicalHeaders.chop(1);
            canonicalHeaders += ',' + value + '\n';
        } else {
            canonicalHeaders += name + ':' + value + '\n';
        }
    }

    // Pairs sorted by name, then value: the wire order need not be canonical.
    QList<QByteArray> pairs = request.query.isEmpty() ? QList<QByteArray>() : request.query.split('&');
    // A bare name is signed with an empty value: "uploads" becomes "uploads=". The comparison
    // below relies on each pair having its "=".
    for (QByteArray &pair : pairs) {
        if (!pair.contains('='))
            pair += '=';
    }
    // Whole pairs would sort wrongly, as "-" comes before "=": "a-b=1" would precede "a=1", though
    // the name "a" comes first.
    std::sort(pairs.begin(), pairs.end(), [](const QByteArray &a, const QByteArray &b) {
        const qsizetype ia = a.indexOf('=');
        const qsizetype ib = b.indexOf('=');
        const QByteArray na = a.left(ia);
        const QByteArray nb = b.left(ib);
        if (na != nb)
            return na < nb;
        return a.mid(ia + 1) < b.mid(ib + 1);
    });

    // Each header line already ends in a line break, so the one added after them makes the blank
    // line the format asks for.
    return request.method + '\n' + (request.path.isEmpty() ? QByteArray("/") : request.path) + '\n' + pairs.join('&')
        + '\n' + canonicalHeaders + '\n' + signedHeaderNames(headers) + '\n' + request.payloadHash;
}

QByteArray S3Signer::stringToSign(const QByteArray &canonicalRequest, const QDateTime &now) const
{
    const QByteArray scope = scopeDate(now) + '/' + m_region.toUtf8() + '/' + m_service.toUtf8() + "/aws4_request";
    return "AWS4-HMAC-SHA256\n" + amzDate(now) + '\n' + scope + '\n' + sha256Hex(canonicalRequest);
}

QByteArray S3Signer::signature(const QByteArray &stringToSign, const QDateTime &now) const
{
    // Each raw result is the key of the next round, so the order is fixed; only the final
    // signature is hex. The key holds for one UTC day, region and service.
    QByteArray key = hmac("AWS4" + m_secretAccessKey, scopeDate(now));
    key = hmac(key, m_region.toUtf8());
    key = hmac(key, m_service.toUtf8());
    key = hmac(key, "aws4_request");
    return hmac(key, stringToSign).toHex();
}

S3Signer::HeaderList S3Signer::sign(const Request &request, const QDateTime &now) const
{
    HeaderList headers;
    for (const Header &header : request.headers) {
        const QByteArray lower = header.first.toLower();
        // The caller's own values for these names are dropped; kept, they would be joined with the
        // ones set below and signed as one value.
        if (lower != "host" && lower != "x-amz-date" && lower != "x-amz-content-sha256" && lower != "authorization")
            headers.append(header);
    }
    headers.append({"host", request.host});
    headers.append({"x-amz-date", amzDate(now)});
    headers.append({"x-amz-content-sha256", request.payloadHash});

    const QByteArray canonical = canonicalRequest(request, headers);
    // Must be the access key followed by the same scope as in stringToSign, or the server derives
    // another signature.
    const QByteArray credential = m_accessKeyId.toUtf8() + '/' + scopeDate(now) + '/' + m_region.toUtf8() + '/'
        + m_service.toUtf8() + "/aws4_request";
    headers.append({"authorization",
                    "AWS4-HMAC-SHA256 Credential=" + credential + ",SignedHeaders=" + signedHeaderNames(headers)
                        + ",Signature=" + signature(stringToSign(canonical, now), now)});
    return headers;
}
