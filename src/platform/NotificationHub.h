#pragma once

#include <QObject>
#include <QUrl>

// Process-wide notifications, one signal per notification name. Lives on the
// GUI thread; emit from there.
class NotificationHub : public QObject
{
    Q_OBJECT
public:
    static NotificationHub &instance();

Q_SIGNALS:
    // "com.corvanthel.clipboardDidChange"
    void clipboardDidChange();
    // "com.corvanthel.revealInCorvanthel"
    void revealInCorvanthel(const QUrl &fileUrl);
    // "RecentFolderStoreDidChange"
    void recentFolderStoreDidChange();
    // The application became active.
    void applicationDidBecomeActive();

private:
    NotificationHub() = default;
};
