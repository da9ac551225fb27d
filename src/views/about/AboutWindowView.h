#pragma once

#include <QIcon>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;

// The content of the About window, top to bottom: the application icon,
// the name, the version line (a link to that version's changelog section
// when the version is a semantic one, plain secondary text otherwise), the
// link to the product's web site and the copyright line.
class AboutWindowView : public QWidget
{
    Q_OBJECT
public:
    // What the window shows, worked out from the values a build gives.
    struct Texts
    {
        QString displayName;
        QString versionLine;                // "Version 2.1.0 (57)"
        std::optional<QUrl> changelogURL;   // the version line links here when present
        QString changelogToolTip;           // "See what's new in 2.1.0"; empty without a link
        QString websiteTitle;               // the web site's host name
        QUrl websiteURL;
        QString copyright;                  // may be empty; its line keeps its place

        // From the texts a build gives; an empty one reads as absent.
        static Texts make(const QString &displayName, const QString &version, const QString &build,
                          const QString &copyright);
        // Those of this build.
        static Texts current();
    };

    static constexpr int iconSide = 96;
    static constexpr int minimumWidth = 300;

    // A null icon leaves its place empty.
    AboutWindowView(const QIcon &icon, const Texts &texts, QWidget *parent = nullptr);

    const Texts &texts() const { return m_texts; }
    QLabel *versionLabel() const { return m_version; }
    QLabel *websiteLabel() const { return m_website; }
    QLabel *copyrightLabel() const { return m_copyright; }

private:
    Texts m_texts;
    QLabel *m_version = nullptr;
    QLabel *m_website = nullptr;
    QLabel *m_copyright = nullptr;
};
