#pragma once

#include <QWidget>

class QCheckBox;
class UserDefaults;

// The Security tab of the Settings window: whether saved connections are
// shown without their server addresses.
class SecuritySettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit SecuritySettingsTab(UserDefaults &defaults, QWidget *parent = nullptr);

    QCheckBox *hideConnectionAddresses() const { return m_hideAddresses; }

private:
    QCheckBox *m_hideAddresses;
};
