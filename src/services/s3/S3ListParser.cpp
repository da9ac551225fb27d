#include "services/s3/S3ListParser.h"

#include "platform/IsoDate.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <array>
#include <cctype>
#include <utility>

namespace {

// A character XML 1.0 cannot carry (a control character other than tab,
// line feed and carriage return, and U+FFFE and U+FFFF, both valid in a
// name) is read as this mark and a second character that says which; the
// mark itself as the mark twice. Both lie in the private use area and are
// undone once the element's text is read.
constexpr char16_t escapeMark = 0xE000;
constexpr char16_t firstEscaped = 0xE001;
constexpr char16_t escapedCount = 0x22;

bool isUnreadable(uint codePoint)
{
    return (codePoint < 0x20 && codePoint != u'\t' && codePoint != u'\n' && codePoint != u'\r') || codePoint == 0xFFFE
        || codePoint == 0xFFFF;
}

// The second character of an unreadable code point's escape, and back.
char16_t escapeIndex(uint codePoint)
{
    return char16_t(codePoint < 0x20 ? codePoint : 0x20 + (codePoint - 0xFFFE));
}

char16_t escapedCharacter(char16_t index)
{
    return index < 0x20 ? index : char16_t(0xFFFE + (index - 0x20));
}

QByteArray escapedReference(uint codePoint)
{
    const uint second = codePoint == escapeMark ? escapeMark : firstEscaped + escapeIndex(codePoint);
    return "&#x" + QByteArray::number(uint(escapeMark), 16) + ";&#x" + QByteArray::number(second, 16) + ';';
}

// The code point whose UTF-8 form starts at body[at] and that the escape
// stands in for (the mark, U+FFFE, U+FFFF), and its length.
std::optional<std::pair<uint, qsizetype>> rawEscapedAt(const QByteArray &body, qsizetype at)
{
    static const std::array<std::pair<uint, QByteArray>, 3> escaped{
        std::pair{uint(escapeMark), QString(QChar(escapeMark)).toUtf8()},
        std::pair{0xFFFEu, QString(QChar(char16_t(0xFFFE))).toUtf8()},
        std::pair{0xFFFFu, QString(QChar(char16_t(0xFFFF))).toUtf8()}};
    for (const auto &[codePoint, raw] : escaped) {
        if (QByteArrayView(body).sliced(at).startsWith(raw))
            return std::pair{codePoint, raw.size()};
    }
    return std::nullopt;
}

// The numeric character reference at body[at] ("&#13;", "&#x1;"): its code
// point and its length, or nothing where none starts there.
std::optional<std::pair<uint, qsizetype>> referenceAt(const QByteArray &body, qsizetype at)
{
    if (!QByteArrayView(body).sliced(at).startsWith("&#"))
        return std::nullopt;
    const qsizetype end = body.indexOf(';', at);
    if (end < 0 || end - at > 12)
        return std::nullopt;
    QByteArray digits = body.mid(at + 2, end - at - 2);
    int base = 10;
    if (digits.startsWith('x')) {
        base = 16;
        digits.remove(0, 1);
    }
    bool ok = false;
    const uint codePoint = digits.toUInt(&ok, base);
    if (!ok || digits.isEmpty() || !std::isxdigit(static_cast<unsigned char>(digits.front())))
        return std::nullopt;
    return std::pair{codePoint, end - at + 1};
}

// The body as an XML reader can read it without changing a character of
// the root element's text: a carriage return written as it is becomes a
// reference (a reader folds it into a line feed), a control character,
// written as it is or as a reference, becomes the escape above. Markup,
// and what lies before the root element and after its end, stay as they are.
QByteArray readable(const QByteArray &body)
{
    qsizetype start = 0;
    while ((start = body.indexOf('<', start)) >= 0 && start + 1 < body.size()
           && (body.at(start + 1) == '?' || body.at(start + 1) == '!'))
        ++start;
    const qsizetype end = body.lastIndexOf('>');
    if (start < 0 || end < start)
        return body;
    QByteArray result = body.first(start);
    result.reserve(body.size() + 64);
    bool inMarkup = false;
    for (qsizetype at = start; at < body.size(); ++at) {
        const char byte = body.at(at);
        if (inMarkup || at > end) {
            inMarkup = inMarkup && byte != '>';
            result += byte;
            continue;
        }
        if (byte == '<') {
            inMarkup = true;
            result += byte;
        } else if (byte == '\r') {
            result += "&#13;";
        } else if (isUnreadable(static_cast<unsigned char>(byte))) {
            result += escapedReference(static_cast<unsigned char>(byte));
        } else if (const auto raw = byte == '\xEE' || byte == '\xEF' ? rawEscapedAt(body, at) : std::nullopt) {
            result += escapedReference(raw->first);
            at += raw->second - 1;
        } else if (const auto reference = byte == '&' ? referenceAt(body, at) : std::nullopt;
                   reference && (isUnreadable(reference->first) || reference->first == escapeMark)) {
            result += escapedReference(reference->first);
            at += reference->second - 1;
        } else {
            result += byte;
        }
    }
    return result;
}

QString unescaped(const QString &text)
{
    if (!text.contains(QChar(escapeMark)))
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t character = text.at(at).unicode();
        const char16_t next = at + 1 < text.size() ? text.at(at + 1).unicode() : 0;
        if (character == escapeMark && next == escapeMark) {
            result += QChar(escapeMark);
            ++at;
        } else if (character == escapeMark && next >= firstEscaped && next < firstEscaped + escapedCount) {
            result += QChar(escapedCharacter(char16_t(next - firstEscaped)));
            ++at;
        } else {
            result += QChar(character);
        }
    }
    return result;
}

// A key of a page that says its keys are URL-encoded, as the server holds
// it: "+" is a blank, as in a form. Nothing where it is no such encoding.
std::optional<QString> urlDecoded(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('+', ' ');
    for (qsizetype at = bytes.indexOf('%'); at >= 0; at = bytes.indexOf('%', at + 1)) {
        if (at + 2 >= bytes.size() || !std::isxdigit(static_cast<unsigned char>(bytes.at(at + 1)))
            || !std::isxdigit(static_cast<unsigned char>(bytes.at(at + 2))))
            return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(QByteArray::fromPercentEncoding(bytes));
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

bool decodeKeys(S3ObjectListing &listing)
{
    for (S3ObjectListing::Object &object : listing.objects) {
        const std::optional<QString> key = urlDecoded(object.key);
        if (!key)
            return false;
        object.key = *key;
    }
    for (QString &prefix : listing.commonPrefixes) {
        const std::optional<QString> decoded = urlDecoded(prefix);
        if (!decoded)
            return false;
        prefix = *decoded;
    }
    return true;
}

}

std::optional<qint64> S3ListParser::parseDate(const QString &text)
{
    return IsoDate::parse(text);
}

S3ListParser S3ListParser::parse(const QByteArray &body)
{
    S3ListParser result;
    QXmlStreamReader reader(readable(body));
    QString currentText;
    std::optional<QString> currentKey;
    qint64 currentSize = 0; // an absent or unreadable size counts as 0
    std::optional<qint64> currentModified;
    QString currentETag;
    QString encodingType;
    bool insideCommonPrefixes = false;
    bool insideContents = false;
    bool insideError = false;
    bool insideDeleted = false;
    int depth = 0;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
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
            } else if (reader.name() == u"Error") {
                insideError = true;
                if (depth > 1)
                    ++result.errorEntries;
            } else if (reader.name() == u"Deleted" && depth == 2) {
                insideDeleted = true;
            }
            break;
        case QXmlStreamReader::Characters:
            // A CDATA section is no text of the element (S3 never writes one).
            if (!reader.isCDATA())
                currentText += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            --depth;
            // Keys, prefixes and tokens are exact, blanks included: a key
            // "report " is another object than "report". Only the values
            // read as numbers, dates and error words are trimmed.
            const QString exact = unescaped(std::exchange(currentText, QString()));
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
            } else if (name == u"Error") {
                insideError = false;
            } else if (name == u"Key" && insideError) {
                result.errorKey = exact;
            } else if (name == u"Deleted" && depth == 1) {
                insideDeleted = false;
            } else if (name == u"Key" && insideDeleted && depth == 2) {
                result.deletedKeys.append(exact);
            } else if (name == u"Size" && insideContents) {
                bool ok = false;
                const qint64 size = text.toLongLong(&ok);
                currentSize = ok ? size : 0;
            } else if (name == u"ETag" && insideContents) {
                currentETag = text;
            } else if (name == u"LastModified" && insideContents) {
                currentModified = parseDate(text);
            } else if (name == u"NextContinuationToken") {
                // A token is opaque: passed back as it came, never decoded.
                result.listing.nextContinuationToken = exact.isEmpty() ? std::nullopt : std::optional<QString>(exact);
            } else if (name == u"IsTruncated" && depth == 1) {
                result.listing.isTruncated = text.compare(u"true", Qt::CaseInsensitive) == 0;
            } else if (name == u"EncodingType" && depth == 1) {
                encodingType = text;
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
    // The keys a page holds are decoded only once the whole page said how they are written.
    if (encodingType.compare(u"url", Qt::CaseInsensitive) == 0 && !decodeKeys(result.listing))
        result.ok = false;
    return result;
}
