#pragma once

#include "models/PanePosition.h"

#include <QObject>
#include <QString>

class UserDefaults;

// The stored settings of one pane slot: whether its folder tree and its
// details panel show, and where the tree's width lives. Whoever writes them
// (the pane's toggles, a workspace load, the settings file) reaches the pane
// through the change signals, so the pane follows them while it lives and a
// toggle never works against a value written elsewhere. GUI thread only.
class PaneSettings : public QObject
{
    Q_OBJECT
public:
    static constexpr auto showFolderTreeName = "showFolderTree";
    static constexpr auto showDetailsPanelName = "showDetailsPanel";
    static constexpr auto folderTreeWidthName = "folderTreeWidth";
    static constexpr double defaultFolderTreeWidth = 220.0;

    // The key of a per-pane setting: the name, ".", the slot's raw value.
    static QString key(const char *name, PanePosition slot);

    PaneSettings(PanePosition slot, UserDefaults &defaults, QObject *parent = nullptr);

    PanePosition slot() const { return m_slot; }
    bool showsFolderTree() const;
    bool showsDetailsPanel() const;
    void setShowsFolderTree(bool shown);
    void setShowsDetailsPanel(bool shown);
    QString folderTreeWidthKey() const { return key(folderTreeWidthName, m_slot); }

Q_SIGNALS:
    void folderTreeShownChanged(bool shown);
    void detailsPanelShownChanged(bool shown);

private:
    void keyChanged(const QString &key);

    PanePosition m_slot;
    UserDefaults &m_defaults;
    // What was last announced: a key rewritten with the value it had changes nothing here.
    bool m_folderTreeShown;
    bool m_detailsPanelShown;
};
