#pragma once

#include <QString>
#include <QUrl>

// A banner a backend may offer its pane, with one button that opens a page.
// The pane opens it, so that a failure to do so reaches the user as an alert.
struct RemoteNotice
{
    QString message;
    QString actionTitle;
    QUrl link;
};
