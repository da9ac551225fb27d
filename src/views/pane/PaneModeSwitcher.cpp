/*
 * Builds the two layout buttons and keeps their state in step with one stored mode. A click and an
 * outside call both go through setViewMode(), which redraws but emits nothing, so reporting a
 * layout back cannot set off another request.
 */
#include "views/pane/PaneModeSwitcher.h"

#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ToolbarButton.h"

#include <QHBoxLayout>

PaneModeSwitcher::PaneModeSwitcher(ViewMode viewMode, QWidget *parent)
    : QWidget(parent)
    , m_viewMode(viewMode)
    , m_single(new ToolbarIconButton(tr("Single Pane"), QStringLiteral("rectangle"), true, {}, this))
    , m_dual(new ToolbarIconButton(dualTitle(std::nullopt), QStringLiteral("rectangle.split.2x1"), true, {}, this))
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
            // Compared before setViewMode() overwrites the stored mode; afterwards the two would
            // always be equal and no signal would go out.
            const bool changed = mode != m_viewMode;
            // Needed even when the mode is unchanged: a click on the checked segment has just
            // unchecked it, and the refresh checks it again.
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

QString PaneModeSwitcher::dualTitle(std::optional<PanePosition> shownAlone)
{
    if (!shownAlone)
        return tr("Dual Pane");
    return shownAlone == PanePosition::right
        ? tr("Dual Pane: the window is too narrow for both panes, so the Right Pane is shown alone")
        : tr("Dual Pane: the window is too narrow for both panes, so the Left Pane is shown alone");
}

void PaneModeSwitcher::setPaneShownAlone(std::optional<PanePosition> slot)
{
    // The empty starting value matches the title and symbol given in the constructor.
    if (m_shownAlone == slot)
        return;
    m_shownAlone = slot;
    m_dual->setTitle(dualTitle(slot));
    // Empty is tested first, as it would otherwise compare unequal to right and get the left
    // half's symbol.
    const char *symbol = !slot ? "rectangle.split.2x1"
                         : slot == PanePosition::right ? "rectangle.righthalf.filled"
                                                       : "rectangle.lefthalf.filled";
    m_dual->setIcon(SymbolIcons::icon(QString::fromLatin1(symbol)));
}

void PaneModeSwitcher::refresh()
{
    for (const ViewMode mode : {ViewMode::singlePane, ViewMode::dualPane}) {
        button(mode)->setActive(mode == m_viewMode);
        // Setting the check from code emits toggled but not clicked, so the click handler does not
        // run again.
        button(mode)->setChecked(mode == m_viewMode);
    }
}
