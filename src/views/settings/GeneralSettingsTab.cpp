/*
 * Builds a settings page in which each control is tied to one stored key through a SettingField. A
 * user's choice goes from the control to the field's set and into UserDefaults, then comes back as
 * the field's valueChanged, which updates the control; a change made elsewhere joins that path at
 * the same signal. All wiring is done in the constructor, where a field has to exist before the
 * control that reads its starting value.
 */
#include "views/settings/GeneralSettingsTab.h"

#include "models/AppTheme.h"
#include "models/ViewMode.h"
#include "platform/UserDefaults.h"
#include "services/local/RecentFilesQuery.h"
#include "views/settings/SegmentedPicker.h"
#include "views/settings/SettingField.h"
#include "views/settings/SettingsForm.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/window/ContentView.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace {

// A picker over the cases of an enumeration stored as its raw text.
template <TextEnum Enum>
SegmentedPicker *enumPicker(SettingField *field, const QStringList &titles, const QString &objectName)
{
    // Segment indexes are cast to and from Enum, so titles must follow the enumeration's values,
    // counted from 0: a click on the second title gives index 1 and stores toText(Enum(1)).
    auto *picker = new SegmentedPicker(titles);
    picker->setObjectName(objectName);
    const auto show = [picker](const QVariant &value) {
        // Text that matches no case leaves the chosen segment as it was.
        if (const auto chosen = enumFromText<Enum>(value.toString()))
            picker->setCurrentIndex(int(*chosen));
    };
    // valueChanged reports only later changes, so the starting value is shown by hand.
    show(field->value());
    QObject::connect(field, &SettingField::valueChanged, picker, show);
    // activated comes from clicks only, so the setCurrentIndex call in show can't lead back into
    // set.
    QObject::connect(picker, &SegmentedPicker::activated, field, [field](int index) {
        const QString text = toText(Enum(index));
        // The segment already chosen stores nothing, not even a default that was only read.
        if (text != field->value().toString())
            field->set(text);
    });
    return picker;
}

}

GeneralSettingsTab::GeneralSettingsTab(UserDefaults &defaults, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("generalSettingsTab"));
    // Each field is a child of the tab and is freed with it; the tab is also the widget whose
    // visibility decides whether a change is logged.
    const auto field = [this, &defaults](const char *key, SettingField::Reader read) {
        return new SettingField(defaults, QString::fromLatin1(key), std::move(read), this);
    };
    // This reader ignores the key it is handed and asks appThemeSetting instead; the key still
    // decides where set writes and which change notifications the field follows.
    auto *theme = field(appThemeKey, [](const UserDefaults &d, const QString &) {
        return QVariant(toText(appThemeSetting(d)));
    });
    auto *viewMode = field(viewModeKey, [](const UserDefaults &d, const QString &) {
        return QVariant(toText(viewModeSetting(d)));
    });
    auto *showHidden = field(ContentView::showHiddenFilesKey, SettingField::boolean(false));
    auto *singleClick = field(ContentView::openFolderOnSingleClickKey, SettingField::boolean(false));
    auto *quickAccess = field(FolderTreeView::showsQuickAccessKey, SettingField::boolean(true));
    auto *desktop = field(FolderTreeView::showsDesktopKey, SettingField::boolean(true));
    auto *downloads = field(FolderTreeView::showsDownloadsKey, SettingField::boolean(true));
    auto *recentsFolders = field(RecentFilesQuery::includeFoldersKey, SettingField::boolean(true));

    // Created without a parent; adding it to the layout below makes the tab its owner.
    auto *form = new SettingsForm;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    form->addSection(tr("Appearance"));
    m_theme = enumPicker<AppTheme>(theme, {tr("Light"), tr("Dark")}, QStringLiteral("themePicker"));
    form->addRow(tr("Theme"), m_theme);

    form->addSection(tr("Layout"));
    m_viewMode = enumPicker<ViewMode>(viewMode, {tr("Single Pane"), tr("Dual Pane")},
                                      QStringLiteral("paneLayoutPicker"));
    form->addRow(SettingsForm::labelWithInfo(
                     tr("Pane Layout"),
                     tr("Shows one or two file browser panes side by side. This is the same switch as the pane "
                        "button in the toolbar, so changing either one updates both.")),
                 m_viewMode);

    form->addSection(tr("Browsing"));
    m_showHiddenFiles = SettingsForm::toggle(showHidden, QStringLiteral("showHiddenFilesToggle"), tr("Show hidden files"));
    form->addRow(tr("Show hidden files"), m_showHiddenFiles);
    m_singleClick = SettingsForm::toggle(singleClick, QStringLiteral("openFolderOnSingleClickToggle"),
                                         tr("Open folders with single click"));
    form->addRow(tr("Open folders with single click"), m_singleClick);

    form->addSection(tr("Quick Access"));
    m_showsQuickAccess = SettingsForm::toggle(quickAccess, QStringLiteral("showsQuickAccessToggle"),
                                              tr("Show Quick Access in the sidebar"));
    form->addRow(tr("Show Quick Access in the sidebar"), m_showsQuickAccess);
    m_showsDesktop = SettingsForm::toggle(desktop, QStringLiteral("showsDesktopToggle"), tr("Desktop"));
    m_showsDownloads = SettingsForm::toggle(downloads, QStringLiteral("showsDownloadsToggle"), tr("Downloads"));
    m_recentsIncludeFolders = SettingsForm::toggle(recentsFolders, QStringLiteral("recentsIncludeFoldersToggle"),
                                                   tr("Include folders in Recents"));
    // Greyed out together while Quick Access is hidden; their own values stay as they are.
    const QList<QWidget *> group{
        form->addRow(tr("Desktop"), m_showsDesktop),
        form->addRow(tr("Downloads"), m_showsDownloads),
        form->addRow(SettingsForm::labelWithInfo(tr("Include folders in Recents"),
                                                 tr("Show recently opened and created folders in Recents, alongside "
                                                    "files.")),
                     m_recentsIncludeFolders),
    };
    // The list is captured by value because the lambda outlives this constructor. Disabling a
    // whole row also disables the label and info button inside it.
    const auto enableGroup = [group](const QVariant &shown) {
        for (QWidget *row : group)
            row->setEnabled(shown.toBool());
    };
    // Sets the starting state, since the connection below runs only when the value changes.
    enableGroup(quickAccess->value());
    connect(quickAccess, &SettingField::valueChanged, this, enableGroup);
}
