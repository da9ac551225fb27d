#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

class UserDefaults;
class QWidget;

// One user setting as a settings tab shows it: read with its default
// (reading never stores the default), written by its control, and followed
// when it changes anywhere else. Every change of the value it reads, its own
// control's or another window's, is logged once as "Setting changed", while
// the tab that holds it is on screen; the value found when the tab opens is
// not a change.
class SettingField : public QObject
{
    Q_OBJECT
public:
    // The value a tab shows for the stored one: the stored value, or the
    // default when the key is absent or holds something else. Enumerations
    // read as their raw text.
    using Reader = std::function<QVariant(const UserDefaults &, const QString &key)>;

    SettingField(UserDefaults &defaults, const QString &key, Reader read, QWidget *tab);

    static Reader boolean(bool fallback);
    static Reader integer(qint64 fallback);

    QString key() const { return m_key; }
    QVariant value() const { return m_value; }
    // Stores a value chosen by the user; the change comes back through the defaults.
    void set(const QVariant &value);

Q_SIGNALS:
    void valueChanged(const QVariant &value);

private:
    void storedValueChanged();

    QPointer<UserDefaults> m_defaults;
    QString m_key;
    Reader m_read;
    QPointer<QWidget> m_tab;
    QVariant m_value;
};
