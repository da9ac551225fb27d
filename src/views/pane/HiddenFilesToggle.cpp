/*
 * Flips one boolean setting on each click and shows its state as title and icon. The stored
 * setting is the only state: clicks write it, and refresh reads it back wherever the change came
 * from.
 */
#include "views/pane/HiddenFilesToggle.h"

#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"

HiddenFilesToggle::HiddenFilesToggle(UserDefaults &defaults, QWidget *parent)
    : ToolbarIconButton(QString(), QStringLiteral("eye.slash"), true, {}, parent)
    , m_defaults(&defaults)
{
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_defaults)
            return;
        const bool show = !showHiddenFiles();
        m_defaults->setValue(QString::fromLatin1(settingKey), show);
        AppLogger::shared().logSettingChange(QString::fromLatin1(settingKey), show);
        refresh();
    });
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(settingKey))
            refresh();
    });
    refresh();
}

bool HiddenFilesToggle::showHiddenFiles() const
{
    return m_defaults && m_defaults->boolValue(QString::fromLatin1(settingKey), false);
}

void HiddenFilesToggle::refresh()
{
    // Title and icon differ in sense: while hidden files show, the title offers to hide them, but
    // the open eye pictures the present state.
    const bool show = showHiddenFiles();
    setTitle(show ? tr("Hide Hidden Files") : tr("Show Hidden Files"));
    setIcon(SymbolIcons::icon(show ? QStringLiteral("eye") : QStringLiteral("eye.slash")));
}
