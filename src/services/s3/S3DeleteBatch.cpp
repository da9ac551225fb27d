/*
 * Writes the XML body of a batch delete, decides which keys such a body can carry, and reads from
 * a failed batch whether the server lacks the request. body checks neither the keys nor their
 * number, so canName and maximumKeys have to be applied before it is called.
 */
#include "services/s3/S3DeleteBatch.h"

#include "services/s3/S3Error.h"

QByteArray S3DeleteBatch::body(const QList<QString> &keys)
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">");
    for (const QString &key : keys) {
        text += QStringLiteral("<Object><Key>");
        for (const QChar character : key) {
            switch (character.unicode()) {
            case u'&':
                text += QStringLiteral("&amp;");
                break;
            case u'<':
                text += QStringLiteral("&lt;");
                break;
            case u'>':
                text += QStringLiteral("&gt;");
                break;
            // A parser reads a carriage return written as it is as a line feed: another key.
            case u'\r':
                text += QStringLiteral("&#13;");
                break;
            default:
                // Surrogate halves are appended one by one and joined again by toUtf8, which works
                // because canName refuses a lone one.
                text += character;
            }
        }
        text += QStringLiteral("</Key></Object>");
    }
    text += QStringLiteral("</Delete>");
    return text.toUtf8();
}

bool S3DeleteBatch::canName(const QString &key)
{
    // Stricter at the ends than inside: a tab within a key passes the loop below, but one at
    // either end is refused here.
    if (!key.isEmpty() && (key.front().isSpace() || key.back().isSpace()))
        return false;
    for (qsizetype at = 0; at < key.size(); ++at) {
        const char16_t character = key.at(at).unicode();
        if (character < 0x20 && character != u'\t' && character != u'\n' && character != u'\r')
            return false;
        if (character == 0xFFFE || character == 0xFFFF)
            return false;
        // Steps over the low half of a valid pair, which the next round would otherwise refuse as
        // a lone surrogate.
        if (QChar::isHighSurrogate(character) && at + 1 < key.size() && key.at(at + 1).isLowSurrogate())
            ++at;
        else if (QChar::isSurrogate(character))
            return false;
    }
    return true;
}

bool S3DeleteBatch::isUnsupported(const S3Error &error)
{
    // A deleteRefused error can carry a code too, but it concerns an object and says nothing about
    // the request as a whole.
    if (error.errorCase() != S3Error::Case::requestFailed)
        return false;
    const QString code = error.code().value_or(QString());
    return error.status() == 501 || error.status() == 405 || code == u"NotImplemented" || code == u"MethodNotAllowed";
}
