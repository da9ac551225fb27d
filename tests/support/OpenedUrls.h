#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Takes the place of the desktop's default application: install it with
// QDesktopServices::setUrlHandler(scheme, &opened, "open") and read what was opened.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};
