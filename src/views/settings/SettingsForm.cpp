#include "views/settings/SettingsForm.h"

#include "views/settings/SettingField.h"
#include "views/settings/SettingInfoButton.h"
#include "views/widgets/InsetList.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/SecondaryLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

SettingsForm::SettingsForm(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control: the form itself would be a stop that shows nothing.
    setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 12, 16, 16);
    m_column->setSpacing(4);
    m_column->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    ScrollerStyler::style(this);
    // The window is as tall as its tallest tab where the screen allows; where
    // it does not, the bar is the only sign that the tab goes on.
    ScrollerStyler::keepBarsShown(this);
    // Each control is scrolled into view as it takes the keys, however they
    // come: from the tab bar above, Shift+Tab from below, the arrows inside a
    // row of segments (the scroll area's own Tab handling covers only Tab
    // from a control of the form to the next).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && widget() && widget()->isAncestorOf(now))
            ensureWidgetVisible(now);
    });
}

void SettingsForm::addSection(const QString &header)
{
    auto *title = new SecondaryLabel(header);
    title->setObjectName(QStringLiteral("settingsSectionHeader"));
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setContentsMargins(4, m_card ? 8 : 0, 0, 2);
    m_card = new InsetList;
    // Keep the trailing stretch last.
    const int end = m_column->count() - 1;
    m_column->insertWidget(end, title);
    m_column->insertWidget(end + 1, m_card);
}

QWidget *SettingsForm::addRow(QWidget *label, QWidget *control)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(8);
    if (label)
        layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    if (control)
        layout->addWidget(control, 0, Qt::AlignVCenter);
    row->setMinimumHeight(30);
    m_card->addRow(row);
    return row;
}

void SettingsForm::addWideRow(QWidget *content)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(content);
    m_card->addRow(row);
}

QWidget *SettingsForm::addRow(const QString &label, QWidget *control)
{
    return addRow(new QLabel(label), control);
}

QWidget *SettingsForm::labelWithInfo(const QString &text, const QString &info)
{
    auto *host = new QWidget;
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new QLabel(text), 0, Qt::AlignVCenter);
    row->addWidget(new SettingInfoButton(info), 0, Qt::AlignVCenter);
    return host;
}

QCheckBox *SettingsForm::toggle(SettingField *field, const QString &objectName, const QString &accessibleName)
{
    auto *box = new QCheckBox;
    box->setObjectName(objectName);
    box->setAccessibleName(accessibleName);
    box->setChecked(field->value().toBool());
    QObject::connect(box, &QCheckBox::toggled, field, [field](bool on) { field->set(on); });
    QObject::connect(field, &SettingField::valueChanged, box, [box](const QVariant &value) {
        const QSignalBlocker blocker(box);
        box->setChecked(value.toBool());
    });
    return box;
}
