#include "views/pane/PaneModeSwitcher.h"

#include "views/widgets/ToolbarButton.h"

#include <QHBoxLayout>

PaneModeSwitcher::PaneModeSwitcher(ViewMode viewMode, QWidget *parent)
    : QWidget(parent)
    , m_viewMode(viewMode)
    , m_single(new ToolbarIconButton(tr("Single Pane"), QStringLiteral("rectangle"), true, {}, this))
    , m_dual(new ToolbarIconButton(tr("Dual Pane"), QStringLiteral("rectangle.split.2x1"), true, {}, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (const ViewMode mode : {ViewMode::singlePane, ViewMode::dualPane}) {
        ToolbarIconButton *segment = button(mode);
        // Checkable only so assistive technology reads the current layout as selected.
        segment->setCheckable(true);
        layout->addWidget(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, mode] {
            const bool changed = mode != m_viewMode;
            setViewMode(mode);
            if (changed)
                Q_EMIT viewModeChanged(mode);
        });
    }
    refresh();
}

ToolbarIconButton *PaneModeSwitcher::button(ViewMode mode) const
{
    return mode == ViewMode::singlePane ? m_single : m_dual;
}

void PaneModeSwitcher::setViewMode(ViewMode viewMode)
{
    m_viewMode = viewMode;
    refresh();
}

void PaneModeSwitcher::refresh()
{
    for (const ViewMode mode : {ViewMode::singlePane, ViewMode::dualPane}) {
        button(mode)->setActive(mode == m_viewMode);
        button(mode)->setChecked(mode == m_viewMode);
    }
}
