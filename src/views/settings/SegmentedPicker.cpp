/*
 * Shows a row of checkable buttons as one joined control, with a button group keeping a single
 * segment chosen. A segment's position in the titles is its id in the group, and the index methods
 * and the activated signal all use that number. Colours come from the current palette and are
 * applied again on each theme change.
 */
#include "views/settings/SegmentedPicker.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/ThemeController.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

SegmentedPicker::SegmentedPicker(const QStringList &titles, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("segmentedPicker"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    for (int i = 0; i < titles.size(); ++i) {
        auto *segment = new QPushButton(titles[i], this);
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::TabFocus);
        // The style sheet's selectors match on this property, so it is set before restyle runs.
        // Three titles give first, middle and last.
        segment->setProperty("segmentPosition", i == 0 ? "first" : (i + 1 == titles.size() ? "last" : "middle"));
        m_group->addButton(segment, i);
        row->addWidget(segment);
    }
    // idClicked fires for clicks but not for setChecked, which keeps setCurrentIndex silent.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedPicker::activated);
    connect(&ThemeController::instance(), &ThemeController::themeChanged, this, &SegmentedPicker::restyle);
    restyle();
}

int SegmentedPicker::currentIndex() const
{
    // This is -1 while no segment is checked, as after construction.
    return m_group->checkedId();
}

void SegmentedPicker::setCurrentIndex(int index)
{
    // An index without a segment gives null and leaves the choice unchanged.
    if (QAbstractButton *segment = m_group->button(index))
        segment->setChecked(true);
}

QAbstractButton *SegmentedPicker::segment(int index) const
{
    return m_group->button(index);
}

void SegmentedPicker::restyle()
{
    // A style sheet keeps the colours it was given: a theme switch restyles the segments.
    const AppPalette &palette = AppPalette::current();
    // Only the first segment draws its left border; the others drop theirs so that neighbours
    // share a single line.
    const QString style = QStringLiteral(
        "QPushButton { padding: 3px 14px; border: 1px solid %1; background: %2; color: %3; }"
        "QPushButton[segmentPosition=\"first\"] { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
        "QPushButton[segmentPosition=\"last\"] { border-top-right-radius: 6px; border-bottom-right-radius: 6px;"
        " border-left: none; }"
        "QPushButton[segmentPosition=\"middle\"] { border-left: none; }"
        "QPushButton:checked { background: %4; color: white; }"
        "QPushButton:disabled { color: %5; }")
                              .arg(palette.controlBorder.name(QColor::HexArgb), palette.controlBackground.name(QColor::HexArgb),
                                   palette.text.name(QColor::HexArgb), palette.appAccent.name(QColor::HexArgb),
                                   palette.disabledText.name(QColor::HexArgb));
    setStyleSheet(style);
}
