/*
 * Builds and paints a one-row strip from a RemoteNotice: a warning symbol, a wrapping message and
 * a button for the notice's link. The constructor lays the row out once and ends in setNotice,
 * which writes both texts, so a later notice reuses the same widgets. The button's handler reads
 * m_notice at the moment of the click and so follows the latest notice without being reconnected.
 */
#include "views/pane/RemoteNoticeBar.h"

#include "platform/DesktopLaunch.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

RemoteNoticeBar::RemoteNoticeBar(RemoteNotice notice, QWidget *parent)
    : QWidget(parent)
    , m_glyph(nullptr)
    , m_message(new QLabel(this))
    , m_action(new QPushButton(this))
{
    m_glyph = new QLabel(this);
    m_glyph->setAccessibleName(QString());
    refreshGlyph();
    m_message->setWordWrap(true);
    // Plain text shows any markup in the message as literal characters instead of rendering it.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont small = m_action->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_action->setFont(small);
    m_action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // With an invalid link the button stays visible and a press does nothing.
        if (m_notice.link.isValid())
            DesktopLaunch::open(m_notice.link, QStringLiteral("Couldn't Open the Page"), window());
    });

    auto *layout = new QHBoxLayout(this);
    // The bottom margin leaves room for the divider line under the strip.
    layout->setContentsMargins(12, 8, 12, 9);
    layout->setSpacing(10);
    layout->addWidget(m_glyph, 0, Qt::AlignVCenter);
    layout->addWidget(m_message, 1, Qt::AlignVCenter);
    layout->addSpacing(8);
    layout->addWidget(m_action, 0, Qt::AlignVCenter);

    setAccessibleName(tr("Notice"));
    setNotice(std::move(notice));
}

void RemoteNoticeBar::setNotice(RemoteNotice notice)
{
    m_notice = std::move(notice);
    m_message->setText(m_notice.message);
    m_action->setText(m_notice.actionTitle);
    updateGeometry();
}

void RemoteNoticeBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const AppPalette &colors = AppPalette::current();
    painter.fillRect(rect(), colors.window);
    // At 12% strength this is a tint, so the window colour has to be filled in first.
    painter.fillRect(rect(), AppPalette::withAlpha(colors.warning, 0.12));
    // In a strip 40 pixels high this fills row 39, which lies inside the 9-pixel bottom margin.
    painter.fillRect(QRect(0, height() - 1, width(), 1), colors.separator);
}

// A pixmap is a fixed image in one colour and resolution, so it is made anew here rather than
// recoloured.
void RemoteNoticeBar::refreshGlyph()
{
    m_glyph->setPixmap(SymbolIcons::icon(QStringLiteral("exclamationmark.triangle.fill"), SymbolIcons::Ink::warning)
                           .pixmap(QSize(16, 16), devicePixelRatioF()));
}

void RemoteNoticeBar::changeEvent(QEvent *event)
{
    // The yellow differs between the themes; a switch repaints the symbol too.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshGlyph();
    QWidget::changeEvent(event);
}
