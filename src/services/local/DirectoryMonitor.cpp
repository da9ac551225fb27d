#include "services/local/DirectoryMonitor.h"

#include "platform/AppLogger.h"
#include "platform/InotifyEvents.h"
#include "platform/NativePath.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

// One inotify instance for the whole process, read on the GUI thread. The
// kernel gives two watches of one folder the same descriptor, so monitors are
// grouped per descriptor and the watch is removed with the last of them.
class InotifyHub
{
public:
    static InotifyHub &instance()
    {
        static InotifyHub hub;
        return hub;
    }

    // The watch descriptor, or -errno.
    int add(DirectoryMonitor *monitor)
    {
        if (m_fd < 0)
            return -m_initError;
        const int wd = ::inotify_add_watch(m_fd, NativePath::encode(monitor->path()).constData(),
                                           IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
                                               | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0)
            return -errno;
        m_monitors[wd].append(monitor);
        return wd;
    }

    void remove(DirectoryMonitor *monitor, int wd)
    {
        auto it = m_monitors.find(wd);
        if (it == m_monitors.end())
            return;
        it->removeAll(monitor);
        if (it->isEmpty()) {
            m_monitors.erase(it);
            ::inotify_rm_watch(m_fd, wd);
        }
    }

    int watchCount() const { return int(m_monitors.size()); }

private:
    InotifyHub()
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) {
            m_initError = errno;
            return;
        }
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { drain(); });
    }

    // Reads every pending event first, then calls each affected monitor once.
    void drain()
    {
        QList<int> changed;
        QList<int> ended;
        bool overflowed = false;
        InotifyEvents::drain(m_fd, [&](const inotify_event &event) {
            // Events were dropped, and with them the watch numbers they carried: every folder may have changed.
            if (event.mask & IN_Q_OVERFLOW) {
                overflowed = true;
                return;
            }
            if (event.mask & IN_IGNORED) {
                ended.append(event.wd);
                return;
            }
            if (!changed.contains(event.wd))
                changed.append(event.wd);
        });
        if (overflowed) {
            for (auto it = m_monitors.cbegin(); it != m_monitors.cend(); ++it) {
                if (!changed.contains(it.key()))
                    changed.append(it.key());
            }
        }
        // Handlers may stop or delete monitors, so guard each call by a fresh lookup.
        for (int wd : std::as_const(changed)) {
            const QList<DirectoryMonitor *> monitors = m_monitors.value(wd);
            for (DirectoryMonitor *monitor : monitors) {
                if (m_monitors.value(wd).contains(monitor))
                    monitor->deliver();
            }
        }
        // The kernel dropped these watches (folder deleted, volume unmounted).
        for (int wd : std::as_const(ended)) {
            const QList<DirectoryMonitor *> monitors = m_monitors.take(wd);
            for (DirectoryMonitor *monitor : monitors)
                monitor->watchEnded();
        }
    }

    int m_fd = -1;
    int m_initError = 0;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QList<DirectoryMonitor *>> m_monitors;
};

DirectoryMonitor::DirectoryMonitor(QString path, std::function<void()> onChange)
    : m_path(std::move(path))
    , m_onChange(std::move(onChange))
{
}

DirectoryMonitor::~DirectoryMonitor()
{
    stop();
}

void DirectoryMonitor::start()
{
    if (m_watchDescriptor >= 0)
        return;
    const int result = InotifyHub::instance().add(this);
    if (result < 0) {
        LOG_WARN(QStringLiteral("DirectoryMonitor: open() failed for %1 (errno %2)").arg(m_path, QString::number(-result)));
        return;
    }
    m_watchDescriptor = result;
    LOG_DEBUG(QStringLiteral("DirectoryMonitor: watching ") + m_path);
}

void DirectoryMonitor::stop()
{
    if (m_watchDescriptor < 0)
        return;
    InotifyHub::instance().remove(this, m_watchDescriptor);
    m_watchDescriptor = -1;
}

void DirectoryMonitor::deliver()
{
    if (m_onChange)
        m_onChange();
}

void DirectoryMonitor::watchEnded()
{
    m_watchDescriptor = -1;
}

int DirectoryMonitor::activeWatchCount()
{
    return InotifyHub::instance().watchCount();
}
