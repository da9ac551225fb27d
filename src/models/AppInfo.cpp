/*
 * Supplies the application's name, version texts and links, and normalises and compares dotted
 * version texts. The getters for build values convert a BuildInfo text once, pass it through the
 * overload that applies the fallback, and keep the result in a function-local static. Comparison
 * rests on normalizedSemanticVersion, which yields exactly three parts, and on decimalDigits,
 * which makes each part comparable as text.
 */
#include "models/AppInfo.h"

#include "BuildInfo.h"

#include <QChar>
#include <QStringList>

#include <algorithm>

namespace {

const QString emDash = QStringLiteral("\u2014");

// A compiled-in value, or the fallback when the build left it empty.
QString valueOr(const QString &value, const QString &fallback)
{
    return value.isEmpty() ? fallback : value;
}

// Looks at whole code points, so numerals outside the 16-bit range are recognised too. An empty
// piece would pass, because all_of holds for an empty range; the caller's SkipEmptyParts keeps
// such pieces out.
bool isNumeral(const QString &piece)
{
    const QList<uint> codePoints = piece.toUcs4();
    return std::all_of(codePoints.cbegin(), codePoints.cend(), [](uint c) { return QChar::isNumber(char32_t(c)); });
}

// The part's value as plain decimal digits without leading zeros, so numbers
// of any length compare by length, then text. No value for numerals that
// have no digit value (such as Roman numerals or fractions).
std::optional<QString> decimalDigits(const QString &part)
{
    QString digits;
    for (const uint c : part.toUcs4()) {
        const int value = QChar::digitValue(char32_t(c));
        if (value < 0)
            return std::nullopt;
        // Zeros are skipped only until a digit has been kept: "007" gives "7" and "100" stays
        // "100". "0" gives an empty text, which is still a value and is shorter than that of any
        // larger number.
        if (!digits.isEmpty() || value != 0)
            digits.append(QChar(u'0' + value));
    }
    return digits;
}

}

QString AppInfo::displayName()
{
    static const QString value = displayName(QString::fromUtf8(BuildInfo::displayName));
    return value;
}

QString AppInfo::copyright()
{
    static const QString value = copyright(QString::fromUtf8(BuildInfo::copyright));
    return value;
}

QString AppInfo::build()
{
    static const QString value = build(QString::fromUtf8(BuildInfo::buildVersion));
    return value;
}

QString AppInfo::version()
{
    static const QString value = version(QString::fromUtf8(BuildInfo::shortVersion));
    return value;
}

QString AppInfo::displayName(const QString &buildValue)
{
    return valueOr(buildValue, QStringLiteral("Corvanthel"));
}

QString AppInfo::copyright(const QString &buildValue)
{
    return buildValue;
}

QString AppInfo::build(const QString &buildValue)
{
    return valueOr(buildValue, emDash);
}

QString AppInfo::version(const QString &buildValue)
{
    return valueOr(buildValue, emDash);
}

QString AppInfo::changelogVersion(const QString &version)
{
    return normalizedSemanticVersion(version).value_or(version);
}

std::optional<QString> AppInfo::semanticVersion()
{
    // A build without a version has the text "—", which is not a numeral, so this has no value and
    // changelogURL() has none either.
    static const std::optional<QString> value = normalizedSemanticVersion(version());
    return value;
}

QString AppInfo::changelogVersion()
{
    return changelogVersion(version());
}

std::optional<QUrl> AppInfo::changelogURL()
{
    static const std::optional<QUrl> value = changelogURL(semanticVersion());
    return value;
}

QUrl AppInfo::websiteURL()
{
    return QUrl(QStringLiteral("https://corvanthel.app"));
}

std::optional<QString> AppInfo::normalizedSemanticVersion(const QString &version)
{
    // Cutting to three pieces comes before the numeral test, so "1.2.3.beta" gives "1.2.3", while
    // "1.2.beta" and "1.2.3-rc1" give no value.
    QStringList parts = version.split(QLatin1Char('.'), Qt::SkipEmptyParts).mid(0, 3);
    if (parts.isEmpty() || !std::all_of(parts.cbegin(), parts.cend(), isNumeral))
        return std::nullopt;
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return parts.join(QLatin1Char('.'));
}

std::optional<QUrl> AppInfo::changelogURL(const std::optional<QString> &semanticVersion)
{
    if (!semanticVersion)
        return std::nullopt;
    QUrl url = websiteURL();
    url.setPath(QStringLiteral("/changelog"));
    // Version "2.1.0" becomes the fragment "v2.1.0", so the page's section names must have this
    // form.
    url.setFragment(QStringLiteral("v") + *semanticVersion);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<int> AppInfo::compareVersions(const QString &a, const QString &b)
{
    const auto first = normalizedSemanticVersion(a);
    const auto second = normalizedSemanticVersion(b);
    if (!first || !second)
        return std::nullopt;
    const QStringList firstParts = first->split(QLatin1Char('.'));
    const QStringList secondParts = second->split(QLatin1Char('.'));
    for (qsizetype i = 0; i < 3; ++i) {
        const auto x = decimalDigits(firstParts.at(i));
        const auto y = decimalDigits(secondParts.at(i));
        // A Roman numeral character passes isNumeral but has no digits, so it ends the comparison
        // here. An earlier part that differs has already decided: with 2 against 1 in the first
        // part, the second is never looked at.
        if (!x || !y)
            return std::nullopt;
        // Without leading zeros the longer number is the larger. For "1.10" against "1.9" the
        // second parts are "10" and "9", two digits against one, so the result is 1; comparing as
        // text would put "10" first. Only parts of equal length reach the text comparison.
        if (x->size() != y->size())
            return x->size() < y->size() ? -1 : 1;
        if (const int order = x->compare(*y); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}
