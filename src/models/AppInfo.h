#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The application's identity texts and web links, from the values compiled
// into the build. Each is worked out once, on first use.
class AppInfo
{
public:
    static QString displayName();      // "Corvanthel" when the build gives none
    static QString copyright();        // empty when the build gives none
    static QString build();            // "—" when the build gives none
    static QString version();          // "—" when the build gives none
    static std::optional<QString> semanticVersion();
    static QString changelogVersion(); // the semantic version, else version()
    static std::optional<QUrl> changelogURL();
    static QUrl websiteURL();

    // The same values from the text a build gives (empty: the build gives
    // none), with the defaults above.
    static QString displayName(const QString &buildValue);
    static QString copyright(const QString &buildValue);
    static QString build(const QString &buildValue);
    static QString version(const QString &buildValue);
    static QString changelogVersion(const QString &version);

    // A version text as exactly three numeric parts: "2.1" → "2.1.0",
    // "1.2.3.4" → "1.2.3", empty pieces between dots dropped. No value when a
    // kept part holds anything but numerals, or when nothing is left.
    static std::optional<QString> normalizedSemanticVersion(const QString &version);
    // The changelog page's section for a semantic version.
    static std::optional<QUrl> changelogURL(const std::optional<QString> &semanticVersion);
    // Negative, zero or positive as a is older than, the same as or newer than
    // b, part by part by value ("1.10" is newer than "1.9"). No value when
    // either is not a semantic version.
    static std::optional<int> compareVersions(const QString &a, const QString &b);

    AppInfo() = delete;
};
