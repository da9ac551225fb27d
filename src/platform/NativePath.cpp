#include "platform/NativePath.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace {

constexpr char16_t firstRawByte = 0xDC80;
constexpr char16_t lastRawByte = 0xDCFF;

bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence at p (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the byte at p starts none.
int sequenceLength(const unsigned char *p, qsizetype available)
{
    const unsigned char lead = p[0];
    auto tail = [&](int length, unsigned char low, unsigned char high) {
        if (available < length || !continuation(p[1], low, high))
            return 0;
        for (int k = 2; k < length; ++k)
            if (!continuation(p[k]))
                return 0;
        return length;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return tail(2, 0x80, 0xBF);
    if (lead == 0xE0)
        return tail(3, 0xA0, 0xBF);
    if (lead == 0xED)
        return tail(3, 0x80, 0x9F);
    if (lead >= 0xE1 && lead <= 0xEF)
        return tail(3, 0x80, 0xBF);
    if (lead == 0xF0)
        return tail(4, 0x90, 0xBF);
    if (lead >= 0xF1 && lead <= 0xF3)
        return tail(4, 0x80, 0xBF);
    if (lead == 0xF4)
        return tail(4, 0x80, 0x8F);
    return 0;
}

char32_t codePoint(const unsigned char *p, int length)
{
    switch (length) {
    case 2: return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    case 3: return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    default: return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    }
}

// A raw byte is a low surrogate of the range that does not close a pair.
bool isRawByteAt(QStringView text, qsizetype i)
{
    const char16_t unit = text[i].unicode();
    return unit >= firstRawByte && unit <= lastRawByte && (i == 0 || !text[i - 1].isHighSurrogate());
}

} // namespace

QString NativePath::decode(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype ascii = 0;
    while (ascii < size && p[ascii] < 0x80)
        ++ascii;
    if (ascii == size)
        return QString::fromLatin1(bytes.data(), size);

    QString text;
    text.reserve(size);
    text.append(QLatin1String(bytes.data(), ascii));
    for (qsizetype i = ascii; i < size;) {
        if (p[i] < 0x80) {
            text.append(QChar(char16_t(p[i])));
            ++i;
            continue;
        }
        const int length = sequenceLength(p + i, size - i);
        if (length == 0) {
            text.append(QChar(char16_t(0xDC00 + p[i])));
            ++i;
            continue;
        }
        const char32_t point = codePoint(p + i, length);
        if (QChar::requiresSurrogates(point)) {
            text.append(QChar(QChar::highSurrogate(point)));
            text.append(QChar(QChar::lowSurrogate(point)));
        } else {
            text.append(QChar(char16_t(point)));
        }
        i += length;
    }
    return text;
}

bool NativePath::hasRawBytes(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isRawByteAt(text, i))
            return true;
    return false;
}

QByteArray NativePath::encode(QStringView text)
{
    if (!hasRawBytes(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isRawByteAt(text, i))
            continue;
        bytes += text.sliced(runStart, i - runStart).toUtf8();
        bytes += char(text[i].unicode() - 0xDC00);
        runStart = i + 1;
    }
    bytes += text.sliced(runStart).toUtf8();
    return bytes;
}

QString NativePath::displayText(const QString &text)
{
    if (!hasRawBytes(text))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isRawByteAt(text, i))
            shown += QStringLiteral("\\x") + QString::number(text[i].unicode() - 0xDC00, 16).toUpper();
        else
            shown += text[i];
    }
    return shown;
}

namespace {

// Typed text over displayText's form of known, taken apart: the leading part
// still spelled as known is shown is known's own text (to the byte: a name may
// hold a backslash, "x" and two hex digits of its own), and the rest is plain
// text between the "\xHH" of bytes from 80 to FF, each of which may be that
// byte or the four characters typed.
struct DisplayTextParts
{
    QString known;
    QStringList plain;    // one more than escapes: the text before, between and after them
    QStringList escapes;  // each as typed
    // For each escape inside the part still spelled as known is shown, where
    // known is only preferred: whether known has the byte there.
    QList<std::optional<bool>> knownByte;
};

// With preferredOnly, the part spelled as known is read like the rest, and
// known only says how it was meant (knownByte).
DisplayTextParts partsOf(QStringView typed, const QString &known, bool preferredOnly = false)
{
    DisplayTextParts parts;
    qsizetype at = 0;
    QList<qsizetype> knownBytesAt;
    for (qsizetype k = 0; k < known.size(); ++k) {
        const bool byte = isRawByteAt(known, k);
        const QString unit = byte ? NativePath::displayText(known.sliced(k, 1)) : QString(known[k]);
        if (!typed.sliced(at).startsWith(unit))
            break;
        if (byte)
            knownBytesAt.append(at);
        parts.known += known[k];
        at += unit.size();
    }
    const qsizetype knownEnd = at;
    if (preferredOnly) {
        parts.known.clear();
        at = 0;
    }
    const auto hexDigit = [](QChar c) { return std::isxdigit(static_cast<unsigned char>(c.toLatin1())) != 0; };
    QString plain;
    while (at < typed.size()) {
        const bool isEscape = typed.size() - at >= 4 && typed[at] == QLatin1Char('\\') && typed[at + 1] == QLatin1Char('x')
            && hexDigit(typed[at + 2]) && hexDigit(typed[at + 3]) && typed.sliced(at + 2, 2).toInt(nullptr, 16) >= 0x80;
        if (isEscape) {
            parts.plain.append(std::exchange(plain, QString()));
            parts.escapes.append(typed.sliced(at, 4).toString());
            // A known byte is shown as exactly these four characters; anything
            // else of known there was the characters themselves.
            parts.knownByte.append(at + 4 <= knownEnd ? std::optional<bool>(knownBytesAt.contains(at)) : std::nullopt);
            at += 4;
        } else {
            plain += typed[at++];
        }
    }
    parts.plain.append(plain);
    return parts;
}

// The path text of one reading: escape i is its byte where isByte(i).
template <typename IsByte>
QString readingWhere(const DisplayTextParts &parts, IsByte isByte)
{
    QString text = parts.known + parts.plain.first();
    bool anyByte = false;
    for (qsizetype i = 0; i < parts.escapes.size(); ++i) {
        const QString &escape = parts.escapes.at(i);
        const bool byte = isByte(i);
        anyByte = anyByte || byte;
        text += byte ? QString(QChar(char16_t(0xDC00 + escape.sliced(2).toInt(nullptr, 16)))) : escape;
        text += parts.plain.at(i + 1);
    }
    // Escaped bytes that spell a character read as that character, as a listing reads them.
    return anyByte ? NativePath::decode(NativePath::encode(text)) : text;
}

// The same, escape i being its byte where bit i of bytes is set; every escape past the 64th follows the last bit.
QString reading(const DisplayTextParts &parts, quint64 bytes)
{
    return readingWhere(parts, [bytes](qsizetype i) { return (bytes & (quint64(1) << std::min<qsizetype>(i, 63))) != 0; });
}

quint64 allBytes(const DisplayTextParts &parts)
{
    return parts.escapes.size() >= 64 ? ~quint64(0) : (quint64(1) << parts.escapes.size()) - 1;
}

// Beyond this many escapes a name is read only wholly one way or the other:
// each one doubles the readings the file system is asked about.
constexpr qsizetype maxMixedEscapes = 8;

}

QString NativePath::fromDisplayText(QStringView typed, const QString &known)
{
    const DisplayTextParts parts = partsOf(typed, known);
    return reading(parts, allBytes(parts));
}

QList<QStringList> NativePath::readingsByLevel(QStringView typed, const QString &known, KnownPart knownPart)
{
    const DisplayTextParts parts = partsOf(typed, known, knownPart == KnownPart::preferred);
    const QString literal = reading(parts, 0);
    // The level of each escape: how many "/" come before it. An escape
    // never holds one, nor does a byte of one make one.
    QList<qsizetype> levelOf;
    qsizetype slashes = parts.known.count(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.escapes.size(); ++i) {
        slashes += parts.plain.at(i).count(QLatin1Char('/'));
        levelOf.append(slashes);
    }
    const QStringList pieces = literal.split(QLatin1Char('/'));
    QList<QStringList> levels;
    levels.reserve(pieces.size());
    for (qsizetype level = 0; level < pieces.size(); ++level) {
        QList<qsizetype> own;
        for (qsizetype i = 0; i < levelOf.size(); ++i)
            if (levelOf.at(i) == level)
                own.append(i);
        if (own.isEmpty()) {
            levels.append(QStringList{pieces.at(level)});
            continue;
        }
        // Counting up with the piece's first escape as the highest bit: the
        // literal name first, then each escape from the left kept as typed
        // before it is read as its byte.
        const qsizetype count = own.size();
        const bool wholeOnly = count > maxMixedEscapes;
        const quint64 orders = wholeOnly ? 2 : quint64(1) << count;
        QStringList names;
        for (quint64 order = 0; order < orders; ++order) {
            const auto isByte = [&](qsizetype escape) {
                const qsizetype at = own.indexOf(escape);
                if (at < 0)
                    return false;
                return wholeOnly ? order == 1 : (order & (quint64(1) << (count - 1 - at))) != 0;
            };
            const QString name = readingWhere(parts, isByte).split(QLatin1Char('/')).value(level);
            if (!names.contains(name))
                names.append(name);
        }
        // The name as the known part shows it comes first, before the others.
        if (std::any_of(own.cbegin(), own.cend(), [&parts](qsizetype escape) { return parts.knownByte.at(escape).has_value(); })) {
            const auto asKnown = [&](qsizetype escape) { return own.contains(escape) && parts.knownByte.at(escape).value_or(false); };
            const QString name = readingWhere(parts, asKnown).split(QLatin1Char('/')).value(level);
            names.removeOne(name);
            names.prepend(name);
        }
        levels.append(names);
    }
    return levels;
}

QString NativePath::validText(const QString &text)
{
    if (!hasRawBytes(text))
        return text;
    QString valid = text;
    for (qsizetype i = 0; i < valid.size(); ++i) {
        if (isRawByteAt(text, i))
            valid[i] = QChar::ReplacementCharacter;
    }
    return valid;
}

QUrl NativePath::fileUrl(const QString &path)
{
    if (!hasRawBytes(path))
        return QUrl::fromLocalFile(path);
    return QUrl::fromEncoded("file://" + encode(path).toPercentEncoding("/"), QUrl::StrictMode);
}

QString NativePath::pathFromUrl(const QUrl &url)
{
    if (!url.isLocalFile() || !url.host().isEmpty())
        return url.toLocalFile();
    return decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QByteArray NativePath::fittedBytes(const QByteArray &name, qsizetype room)
{
    if (name.size() <= room)
        return name;
    qsizetype end = room;
    for (int backed = 0; backed < 3 && end > 0 && (uchar(name.at(end)) & 0xC0) == 0x80; ++backed)
        --end;
    return name.left(end);
}

QString NativePath::storedText(const QString &path)
{
    return QString::fromLatin1(encode(path).toPercentEncoding("/"));
}

QString NativePath::fromStoredText(const QString &stored)
{
    return decode(QByteArray::fromPercentEncoding(stored.toLatin1()));
}
