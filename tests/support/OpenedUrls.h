#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace DesktopLaunch {
void setStandIn(std::function<QString(const QUrl &)> standIn);
}

// Takes the place of the desktop's default application while it lives: what
// the program opens through its launcher is recorded, not started. Installed
// also with QDesktopServices::setUrlHandler(scheme, &opened, "open") for
// what Qt itself opens.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

    OpenedUrls() { install(); }
    ~OpenedUrls() override { DesktopLaunch::setStandIn({}); }

    // Takes the desktop's place again, after a test put another stand-in there.
    void install()
    {
        DesktopLaunch::setStandIn([this](const QUrl &url) {
            urls.append(url);
            return QString();
        });
    }

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};
