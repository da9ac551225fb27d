#pragma once

#include <QObject>

// A caller's request to stop waiting: set once, never cleared. Whoever runs
// the work checks isCancelled between steps or follows the signal. GUI thread only.
class RemoteCancellation : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelled();
    }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};
