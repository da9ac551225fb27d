#pragma once

#include "views/widgets/ToolbarButton.h"

#include <QPointer>

class UserDefaults;

// The header button that shows or hides hidden files. It is bound to the
// window's "showHiddenFiles" setting: a click flips the setting (and logs the
// change); a change made elsewhere redraws the button.
class HiddenFilesToggle : public ToolbarIconButton
{
    Q_OBJECT
public:
    static constexpr auto settingKey = "showHiddenFiles";

    explicit HiddenFilesToggle(UserDefaults &defaults, QWidget *parent = nullptr);

    bool showHiddenFiles() const;

private:
    void refresh();

    QPointer<UserDefaults> m_defaults;
};
