/*
 * Keeps a cached copy of one stored setting and announces when a fresh read differs from it. set
 * only writes; the cache moves when UserDefaults reports the key as changed.
 */
#include "views/settings/SettingField.h"

#include "platform/AppLogger.h"
#include "platform/UserDefaults.h"

#include <QWidget>

// m_value is read through m_read, which must stay declared before it, as the parameter has already
// been moved from.
SettingField::SettingField(UserDefaults &defaults, const QString &key, Reader read, QWidget *tab)
    : QObject(tab)
    , m_defaults(&defaults)
    , m_key(key)
    , m_read(std::move(read))
    , m_tab(tab)
    , m_value(m_read(defaults, key))
{
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &changedKey) {
        if (changedKey == m_key)
            storedValueChanged();
    });
}

SettingField::Reader SettingField::boolean(bool fallback)
{
    return [fallback](const UserDefaults &defaults, const QString &key) { return QVariant(defaults.boolValue(key, fallback)); };
}

SettingField::Reader SettingField::integer(qint64 fallback)
{
    return [fallback](const UserDefaults &defaults, const QString &key) { return QVariant(defaults.intValue(key, fallback)); };
}

void SettingField::set(const QVariant &value)
{
    if (m_defaults)
        m_defaults->setValue(m_key, value);
}

void SettingField::storedValueChanged()
{
    if (!m_defaults)
        return;
    const QVariant now = m_read(*m_defaults, m_key);
    if (now == m_value)
        return;
    // Updated before the signal, so slots that call value() get the new one.
    m_value = now;
    Q_EMIT valueChanged(now);
    if (m_tab && m_tab->isVisible())
        AppLogger::shared().logSettingChange(m_key, now);
}
