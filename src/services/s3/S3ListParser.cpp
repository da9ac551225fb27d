#include "services/s3/S3ListParser.h"

#include "platform/IsoDate.h"

#include <QXmlStreamReader>

#include <utility>

std::optional<qint64> S3ListParser::parseDate(const QString &text)
{
    return IsoDate::parse(text);
}

S3ListParser S3ListParser::parse(const QByteArray &body)
{
    S3ListParser result;
    QXmlStreamReader reader(body);
    QString currentText;
    std::optional<QString> currentKey;
    qint64 currentSize = 0; // an absent or unreadable size counts as 0
    std::optional<qint64> currentModified;
    QString currentETag;
    bool insideCommonPrefixes = false;
    bool insideContents = false;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            currentText.clear();
            if (result.root.isEmpty())
                result.root = reader.name().toString();
            if (reader.name() == u"CommonPrefixes") {
                insideCommonPrefixes = true;
            } else if (reader.name() == u"Contents") {
                insideContents = true;
                currentKey.reset();
                currentSize = 0;
                currentModified.reset();
                currentETag.clear();
            }
            break;
        case QXmlStreamReader::Characters:
            // A CDATA section is no text of the element (S3 never writes one).
            if (!reader.isCDATA())
                currentText += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            // Keys, prefixes and tokens are exact, blanks included: a key
            // "report " is another object than "report". Only the values
            // read as numbers, dates and error words are trimmed.
            const QString exact = std::exchange(currentText, QString());
            const QString text = exact.trimmed();
            const QStringView name = reader.name();
            if (name == u"CommonPrefixes") {
                insideCommonPrefixes = false;
            } else if (name == u"Contents") {
                insideContents = false;
                if (currentKey)
                    result.listing.objects.append({*currentKey, currentSize, currentModified, currentETag});
            } else if (name == u"Prefix" && insideCommonPrefixes) {
                result.listing.commonPrefixes.append(exact);
            } else if (name == u"Key" && insideContents) {
                currentKey = exact;
            } else if (name == u"Key") {
                result.errorKey = exact;
            } else if (name == u"Size" && insideContents) {
                bool ok = false;
                const qint64 size = text.toLongLong(&ok);
                currentSize = ok ? size : 0;
            } else if (name == u"ETag" && insideContents) {
                currentETag = text;
            } else if (name == u"LastModified" && insideContents) {
                currentModified = parseDate(text);
            } else if (name == u"NextContinuationToken") {
                result.listing.nextContinuationToken = exact.isEmpty() ? std::nullopt : std::optional<QString>(exact);
            } else if (name == u"Code") {
                result.errorCode = text;
            } else if (name == u"Message") {
                result.errorMessage = text;
            }
            break;
        }
        default:
            break;
        }
    }
    result.ok = !reader.hasError() && !body.isEmpty();
    return result;
}
