/*
 * Reads and writes two on/off settings of a pane slot in the shared defaults. The setters only
 * write to the store; a signal goes out once the store reports that slot's key as changed. The
 * getters read the store on each call, and the cached members serve only to detect a change.
 */
#include "services/pane/PaneSettings.h"

#include "models/EnumText.h"
#include "platform/UserDefaults.h"

#include <utility>

QString PaneSettings::key(const char *name, PanePosition slot)
{
    return QLatin1String(name) + QLatin1Char('.') + toText(slot);
}

PaneSettings::PaneSettings(PanePosition slot, UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_slot(slot)
    , m_defaults(defaults)
{
    // The members have no initializer, so they need a value before the first comparison in
    // keyChanged.
    m_folderTreeShown = showsFolderTree();
    m_detailsPanelShown = showsDetailsPanel();
    connect(&m_defaults, &UserDefaults::changed, this, &PaneSettings::keyChanged);
}

bool PaneSettings::showsFolderTree() const
{
    return m_defaults.boolValue(key(showFolderTreeName, m_slot), false);
}

bool PaneSettings::showsDetailsPanel() const
{
    return m_defaults.boolValue(key(showDetailsPanelName, m_slot), false);
}

void PaneSettings::setShowsFolderTree(bool shown)
{
    m_defaults.setValue(key(showFolderTreeName, m_slot), shown);
}

void PaneSettings::setShowsDetailsPanel(bool shown)
{
    m_defaults.setValue(key(showDetailsPanelName, m_slot), shown);
}

void PaneSettings::keyChanged(const QString &changed)
{
    if (changed == key(showFolderTreeName, m_slot)) {
        const bool shown = showsFolderTree();
        // The exchange updates the cache before emitting: false to true signals once, and true
        // again signals nothing.
        if (shown != std::exchange(m_folderTreeShown, shown))
            Q_EMIT folderTreeShownChanged(shown);
    } else if (changed == key(showDetailsPanelName, m_slot)) {
        const bool shown = showsDetailsPanel();
        if (shown != std::exchange(m_detailsPanelShown, shown))
            Q_EMIT detailsPanelShownChanged(shown);
    }
}
