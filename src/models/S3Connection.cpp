/*
 * Holds the settings of a saved S3 bucket and derives the subtitle shown for it. The entity
 * description ties each attribute name to its member, and its factory makes the blank object to be
 * filled. Each setter passes its field, the new value and the matching change signal to assign.
 * hostAsWritten peels the scheme, path, user info and port off the endpoint in that order, and
 * subtitle falls back to the whole endpoint when no host is found.
 */
#include "models/S3Connection.h"

namespace {

// Compares code units because QChar::isLetter() would also accept letters outside ASCII. A scheme
// must start with a letter, so the digits in "9000:" do not form one.
bool isSchemeCharacter(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first)
        return letter;
    return letter || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Characters a URL never holds unescaped, or a broken percent-escape: such a text is no URL.
bool isMalformed(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // The first test covers the space and all control characters below it. Characters above
        // 0x7f pass, so a host typed with accented letters is kept.
        if (u <= 0x20 || u == 0x7f || u == '"' || u == '<' || u == '>' || u == '\\' || u == '^' || u == '`' || u == '{'
            || u == '|' || u == '}')
            return true;
        // Both digits must lie inside the text: "%4" and "%4g" are malformed, "%41" is not. The
        // size test runs first and keeps the two lookups in range.
        if (u == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])))
            return true;
    }
    return false;
}

bool isDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    }
    return true;
}

} // namespace

S3Connection::S3Connection() = default;

S3Connection::S3Connection(const QString &name, const QString &endpoint, const QString &region, const QString &bucket,
                           const QString &accessKeyId, bool usePathStyle)
    : ConnectionModel(name)
    , m_endpoint(endpoint)
    , m_region(region)
    , m_bucket(bucket)
    , m_accessKeyId(accessKeyId)
    , m_usePathStyle(usePathStyle)
{
}

const EntityDescription &S3Connection::entityDescription()
{
    using C = S3Connection;
    // Built on the first call and shared from then on. The factory uses new because the default
    // constructor is private, out of reach of std::make_unique.
    static const EntityDescription description{
        QStringLiteral("S3Connection"),
        {
            attribute("uuid", &C::m_uuid, {.unique = true}),
            attribute("name", &C::m_name),
            attribute("endpoint", &C::m_endpoint),
            attribute("region", &C::m_region),
            attribute("bucket", &C::m_bucket),
            attribute("accessKeyId", &C::m_accessKeyId),
            attribute("usePathStyle", &C::m_usePathStyle),
            attribute("createdAt", &C::m_createdAt),
            attribute("lastUsedAt", &C::m_lastUsedAt),
            attribute("sortIndex", &C::m_sortIndex),
        },
        [] { return std::unique_ptr<PersistentModel>(new S3Connection); },
    };
    return description;
}

QString S3Connection::secretKeychainAccount(const QString &uuid)
{
    // The name depends on the uuid alone, so renaming the connection or editing its endpoint keeps
    // the same keychain entry.
    return QStringLiteral("s3-secret-") + uuid;
}

// Parsed by hand after RFC 3986 because QUrl lower-cases and percent-decodes
// the host, and the subtitle must show it the way the user wrote it.
std::optional<QString> S3Connection::hostAsWritten(const QString &endpoint)
{
    if (isMalformed(endpoint))
        return std::nullopt;

    // The views point into endpoint's own characters; nothing is copied until toString() at the
    // end.
    QStringView rest(endpoint);
    qsizetype schemeEnd = 0;
    while (schemeEnd < rest.size() && isSchemeCharacter(rest[schemeEnd], schemeEnd == 0))
        ++schemeEnd;
    if (schemeEnd > 0 && schemeEnd < rest.size() && rest[schemeEnd] == QLatin1Char(':'))
        rest = rest.mid(schemeEnd + 1);
    if (!rest.startsWith(u"//"))
        return std::nullopt; // no authority: a bare host name, or "host:port" read as a scheme

    QStringView authority = rest.mid(2);
    // The authority ends at the first of these characters. It must be cut before the searches
    // below, or an "@" or ":" in the path would pass for user info or a port.
    for (qsizetype i = 0; i < authority.size(); ++i) {
        const QChar c = authority[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            authority = authority.left(i);
            break;
        }
    }
    // The last "@" ends the user info. Removing it first also drops the colon of
    // "user:password@host", which the port search would otherwise find.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);

    QStringView host;
    QStringView afterHost;
    // Brackets enclose an IPv6 address, whose colons do not start a port: "[::1]:9000" gives the
    // host "::1" and leaves ":9000".
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        host = authority.mid(1, close - 1);
        afterHost = authority.mid(close + 1);
    } else {
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        host = colon < 0 ? authority : authority.left(colon);
        afterHost = colon < 0 ? QStringView() : authority.mid(colon);
    }
    // Both branches leave the colon at the front, so one test serves them: "[::1]x" and "host:90a"
    // are refused.
    if (!afterHost.isEmpty() && (!afterHost.startsWith(QLatin1Char(':')) || !isDigits(afterHost.mid(1))))
        return std::nullopt; // a port that is no number: not a URL
    if (host.isEmpty())
        return std::nullopt;
    return host.toString();
}

QString S3Connection::subtitle(const QString &bucket, const QString &endpoint)
{
    return bucket + QStringLiteral(" \u00B7 ") + hostAsWritten(endpoint).value_or(endpoint);
}

void S3Connection::setEndpoint(const QString &endpoint)
{
    assign(m_endpoint, endpoint, &S3Connection::endpointChanged);
}
void S3Connection::setRegion(const QString &region)
{
    assign(m_region, region, &S3Connection::regionChanged);
}
void S3Connection::setBucket(const QString &bucket)
{
    assign(m_bucket, bucket, &S3Connection::bucketChanged);
}
void S3Connection::setAccessKeyId(const QString &accessKeyId)
{
    assign(m_accessKeyId, accessKeyId, &S3Connection::accessKeyIdChanged);
}
void S3Connection::setUsePathStyle(bool usePathStyle)
{
    assign(m_usePathStyle, usePathStyle, &S3Connection::usePathStyleChanged);
}
