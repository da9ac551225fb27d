/*
 * Lays out one row of labels and icon buttons and passes clicks on to the two functions given to
 * the constructor. The row keeps no figures: the setters write text into the labels and the
 * getters read it back. It does not refresh itself after a click, so the owner must call the
 * setters again.
 */
#include "views/cachedata/CacheRowView.h"

#include "platform/Formatting.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SymbolIcons.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton *symbolButton(const QString &symbol, const char *toolTip, std::function<void()> action)
{
    auto *button = new QToolButton;
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setToolTip(QString::fromUtf8(toolTip));
    // The button has only an icon, so a screen reader needs the tool tip's text as its name.
    button->setAccessibleName(QString::fromUtf8(toolTip));
    // Return belongs to the sheet's "Done"; the buttons take clicks only.
    button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
        // Calling an empty std::function would throw, so a button without an action does nothing.
        if (action)
            action();
    });
    return button;
}

}

CacheRowView::CacheRowView(const QString &title, std::function<void()> onReveal, std::function<void()> onClear,
                           QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 8, 4);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title);
    m_title->setObjectName(QStringLiteral("cacheTitle"));
    texts->addWidget(m_title);
    m_subtitle = new SecondaryLabel;
    m_subtitle->setObjectName(QStringLiteral("cacheSubtitle"));
    QFont callout = font();
    // A font sized in pixels reports -1 here and keeps its size. A 10 point font becomes 9.2
    // points.
    if (callout.pointSizeF() > 0)
        callout.setPointSizeF(callout.pointSizeF() * 0.92);
    m_subtitle->setFont(callout);
    texts->addWidget(m_subtitle);
    row->addLayout(texts);
    row->addStretch(1);

    m_size = new SecondaryLabel;
    m_size->setObjectName(QStringLiteral("cacheSize"));
    m_size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_size);

    m_reveal = symbolButton(QStringLiteral("folder"), revealToolTip, std::move(onReveal));
    m_reveal->setObjectName(QStringLiteral("revealButton"));
    row->addWidget(m_reveal);
    m_clear = symbolButton(QStringLiteral("trash"), clearToolTip, std::move(onClear));
    m_clear->setObjectName(QStringLiteral("clearButton"));
    row->addWidget(m_clear);

    // Gives the size label a text before the owner sets the first real figure.
    setSize(0);
}

void CacheRowView::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

// Only the formatted text is kept; the exact byte count cannot be read back from the row.
void CacheRowView::setSize(qint64 bytes)
{
    m_size->setText(Formatting::byteCount(bytes));
}

QString CacheRowView::title() const
{
    return m_title->text();
}

QString CacheRowView::subtitle() const
{
    return m_subtitle->text();
}

QString CacheRowView::sizeText() const
{
    return m_size->text();
}
