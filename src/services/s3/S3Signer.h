#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// AWS Signature Version 4 (HMAC-SHA256) for one credential, service and
// region. Pure: the caller passes the request's wire form (the path and query
// exactly as sent) and the time, and gets the headers to send.
class S3Signer
{
public:
    using Header = QPair<QByteArray, QByteArray>;
    using HeaderList = QList<Header>;

    static constexpr auto unsignedPayload = "UNSIGNED-PAYLOAD";

    struct Request
    {
        QByteArray method;
        QByteArray host;  // the Host header that will be sent, port included when the URL names one
        QByteArray path;  // percent-encoded, as on the wire; "/" when empty
        QByteArray query; // percent-encoded "name=value" pairs joined by "&", as on the wire
        HeaderList headers;
        QByteArray payloadHash; // hex SHA-256 of the body, or unsignedPayload
    };

    S3Signer(QString accessKeyId, QString secretAccessKey, QString region, QString service = QStringLiteral("s3"));

    // The request's headers plus "host", "x-amz-date", "x-amz-content-sha256"
    // and "authorization", in that order after the given ones.
    HeaderList sign(const Request &request, const QDateTime &now) const;

    // The steps, public for the tests against published vectors.
    static QByteArray canonicalRequest(const Request &request, const HeaderList &headers);
    QByteArray stringToSign(const QByteArray &canonicalRequest, const QDateTime &now) const;
    QByteArray signature(const QByteArray &stringToSign, const QDateTime &now) const;
    static QByteArray signedHeaderNames(const HeaderList &headers);

    static QByteArray sha256Hex(const QByteArray &bytes);
    static QByteArray amzDate(const QDateTime &now);
    // RFC 3986 unreserved characters kept, everything else "%XX" per UTF-8
    // byte (upper-case hex); "/" kept too when keepSlash is set.
    static QByteArray percentEncode(const QString &text, bool keepSlash);

private:
    QString m_accessKeyId;
    QByteArray m_secretAccessKey;
    QString m_region;
    QString m_service;
};
