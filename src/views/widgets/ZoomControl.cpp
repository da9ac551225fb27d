/*
 * Lays out two zoom buttons around a percentage and keeps them in step with a shared zoom level.
 * Clicks and double clicks only change the level; its changed signal then leads to refresh, which
 * rewrites the text and enables or disables the buttons. A change made elsewhere shows up the same
 * way.
 */
#include "views/widgets/ZoomControl.h"

#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ToolbarButton.h"
#include "views/widgets/ZoomLevel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace {

ToolbarIconButton *zoomButton(const QString &title, const QString &symbol, QWidget *parent)
{
    auto *button = new ToolbarIconButton(title, symbol, true, {}, parent);
    button->setInk(SymbolIcons::Ink::secondary);
    button->setScaleOnHover(true);
    // Clicking a zoom button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}

ZoomControl::ZoomControl(ZoomLevel *zoomLevel, QWidget *parent)
    : QWidget(parent)
    , m_zoomLevel(zoomLevel)
    , m_zoomOut(zoomButton(tr("Zoom Out"), QStringLiteral("minus.magnifyingglass"), this))
    , m_percent(new SecondaryLabel(QString(), this))
    , m_zoomIn(zoomButton(tr("Zoom In"), QStringLiteral("plus.magnifyingglass"), this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_zoomOut, 0, Qt::AlignVCenter);
    layout->addWidget(m_percent, 0, Qt::AlignVCenter);
    layout->addWidget(m_zoomIn, 0, Qt::AlignVCenter);

    // A fixed width keeps the buttons from shifting as the text goes from "50%" to "200%".
    m_percent->setFixedWidth(40);
    m_percent->setAlignment(Qt::AlignCenter);
    QFont caption = m_percent->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_percent->setFont(caption);
    m_percent->setAccessibleDescription(tr("Double-click to reset zoom"));
    m_percent->installEventFilter(this);

    connect(m_zoomOut, &QAbstractButton::clicked, this, [this] {
        // The level is not owned here and may be destroyed first, which turns the guarded pointer
        // null.
        if (m_zoomLevel)
            m_zoomLevel->stepBy(-1);
    });
    connect(m_zoomIn, &QAbstractButton::clicked, this, [this] {
        if (m_zoomLevel)
            m_zoomLevel->stepBy(+1);
    });
    if (m_zoomLevel)
        connect(m_zoomLevel, &ZoomLevel::changed, this, &ZoomControl::refresh);
    // The signal reports only later changes, so the first text and button states are set here.
    refresh();
}

bool ZoomControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_percent && event->type() == QEvent::MouseButtonDblClick && m_zoomLevel) {
        m_zoomLevel->reset();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ZoomControl::refresh()
{
    // Without a level the control reads "100%" and both buttons are disabled. At 2.0 it reads
    // "200%" and only zooming out is possible; at 0.5 only zooming in.
    const double level = m_zoomLevel ? m_zoomLevel->value() : 1.0;
    m_percent->setText(ZoomLevel::percentText(level));
    m_zoomOut->setEnabled(m_zoomLevel && level > ZoomLevel::minimum);
    m_zoomIn->setEnabled(m_zoomLevel && level < ZoomLevel::maximum);
}
