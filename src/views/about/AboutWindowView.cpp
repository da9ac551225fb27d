#include "views/about/AboutWindowView.h"

#include "models/AppInfo.h"
#include "platform/DesktopLaunch.h"
#include "views/widgets/SecondaryLabel.h"

#include <QKeyEvent>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QString linkMarkup(const QUrl &url, const QString &title)
{
    return QStringLiteral("<a href=\"") + QString::fromLatin1(url.toEncoded()).toHtmlEscaped()
        + QStringLiteral("\">") + title.toHtmlEscaped() + QStringLiteral("</a>");
}

// A label of one link, one stop of the Tab chain: the keys reach the link
// with the label, and Return opens it as a click does (a label of links
// would first take a Tab of its own to put the keys on the link).
class LinkLabel : public QLabel
{
public:
    LinkLabel(const QUrl &url, const QString &title)
        : QLabel(linkMarkup(url, title))
        , m_link(QString::fromLatin1(url.toEncoded()))
    {
    }

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

    void keyPressEvent(QKeyEvent *event) override
    {
        const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (returnKey && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !event->isAutoRepeat()) {
            Q_EMIT linkActivated(m_link);
            event->accept();
            return;
        }
        QLabel::keyPressEvent(event);
    }

private:
    QString m_link;
};

// A label whose one link opens in the default web browser; a browser that
// cannot be started is told in an alert, not only on stderr.
QLabel *linkLabel(const QUrl &url, const QString &title)
{
    auto *label = new LinkLabel(url, title);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(label, &QLabel::linkActivated, label, [label](const QString &link) {
        DesktopLaunch::open(QUrl::fromEncoded(link.toLatin1()), QStringLiteral("Couldn't Open the Web Page"),
                            label->window());
    });
    return label;
}

QFont scaled(QFont font, double factor, QFont::Weight weight = QFont::Normal)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

}

AboutWindowView::Texts AboutWindowView::Texts::make(const QString &displayName, const QString &version,
                                                    const QString &build, const QString &copyright)
{
    Texts texts;
    texts.displayName = AppInfo::displayName(displayName);
    const QString shownVersion = AppInfo::changelogVersion(AppInfo::version(version));
    texts.versionLine = QStringLiteral("Version ") + shownVersion + QStringLiteral(" (") + AppInfo::build(build)
        + QStringLiteral(")");
    texts.changelogURL = AppInfo::changelogURL(AppInfo::normalizedSemanticVersion(AppInfo::version(version)));
    if (texts.changelogURL)
        texts.changelogToolTip = QStringLiteral("See what's new in ") + shownVersion;
    texts.websiteURL = AppInfo::websiteURL();
    texts.websiteTitle = texts.websiteURL.host();
    texts.copyright = AppInfo::copyright(copyright);
    return texts;
}

AboutWindowView::Texts AboutWindowView::Texts::current()
{
    return make(AppInfo::displayName(), AppInfo::version(), AppInfo::build(), AppInfo::copyright());
}

AboutWindowView::AboutWindowView(const QIcon &icon, const Texts &texts, QWidget *parent)
    : QWidget(parent)
    , m_texts(texts)
{
    setObjectName(QStringLiteral("aboutWindowView"));
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(8);
    stack->setContentsMargins(40, 32, 40, 24);
    // Holds the content at its narrowest width; the window is never narrower.
    stack->addSpacerItem(new QSpacerItem(minimumWidth - 80, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto *image = new QLabel;
    image->setObjectName(QStringLiteral("aboutIcon"));
    image->setFixedSize(iconSide, iconSide);
    image->setScaledContents(true);
    if (!icon.isNull())
        image->setPixmap(icon.pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
    // Decoration only: the name below says what it shows.
    image->setAccessibleName(QString());
    stack->addWidget(image, 0, Qt::AlignHCenter);

    auto *name = new QLabel(texts.displayName);
    name->setObjectName(QStringLiteral("aboutName"));
    name->setFont(scaled(font(), 1.3, QFont::Bold));
    name->setAlignment(Qt::AlignCenter);
    stack->addWidget(name);

    if (texts.changelogURL) {
        m_version = linkLabel(*texts.changelogURL, texts.versionLine);
        m_version->setToolTip(texts.changelogToolTip);
    } else {
        m_version = new SecondaryLabel(texts.versionLine);
    }
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    m_version->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_version);

    stack->addSpacing(16);
    auto *footer = new QVBoxLayout;
    footer->setSpacing(4);
    m_website = linkLabel(texts.websiteURL, texts.websiteTitle);
    m_website->setObjectName(QStringLiteral("aboutWebsite"));
    m_website->setAlignment(Qt::AlignCenter);
    footer->addWidget(m_website);
    m_copyright = new SecondaryLabel(texts.copyright);
    m_copyright->setObjectName(QStringLiteral("aboutCopyright"));
    m_copyright->setFont(scaled(font(), 0.85));
    m_copyright->setAlignment(Qt::AlignCenter);
    m_copyright->setWordWrap(true);
    // An empty copyright keeps its line, so the window does not change shape.
    m_copyright->setMinimumHeight(m_copyright->fontMetrics().height());
    footer->addWidget(m_copyright);
    stack->addLayout(footer);
}
