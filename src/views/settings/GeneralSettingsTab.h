#pragma once

#include <QWidget>

class QCheckBox;
class SegmentedPicker;
class SettingField;
class UserDefaults;

// The General tab of the Settings window: theme, pane layout, browsing and
// the sidebar's Quick Access, each bound straight to its setting (a change
// is stored at once; there is no Apply step).
class GeneralSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettingsTab(UserDefaults &defaults, QWidget *parent = nullptr);

    SegmentedPicker *themePicker() const { return m_theme; }
    SegmentedPicker *paneLayoutPicker() const { return m_viewMode; }
    QCheckBox *showHiddenFiles() const { return m_showHiddenFiles; }
    QCheckBox *openFolderOnSingleClick() const { return m_singleClick; }
    QCheckBox *showsQuickAccess() const { return m_showsQuickAccess; }
    QCheckBox *showsDesktop() const { return m_showsDesktop; }
    QCheckBox *showsDownloads() const { return m_showsDownloads; }
    QCheckBox *recentsIncludeFolders() const { return m_recentsIncludeFolders; }

private:
    SegmentedPicker *m_theme;
    SegmentedPicker *m_viewMode;
    QCheckBox *m_showHiddenFiles;
    QCheckBox *m_singleClick;
    QCheckBox *m_showsQuickAccess;
    QCheckBox *m_showsDesktop;
    QCheckBox *m_showsDownloads;
    QCheckBox *m_recentsIncludeFolders;
};
