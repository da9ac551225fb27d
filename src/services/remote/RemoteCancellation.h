#pragma once

#include <QObject>

#include <memory>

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

    // One that is cancelled as soon as either is (an empty one never is):
    // for work a caller and its session can each stop.
    static std::shared_ptr<RemoteCancellation> either(const std::shared_ptr<RemoteCancellation> &first,
                                                      const std::shared_ptr<RemoteCancellation> &second)
    {
        auto joined = std::make_shared<RemoteCancellation>();
        // Held while it tells its followers: one of them can end the work
        // that owns the last other reference to it.
        const std::weak_ptr<RemoteCancellation> following = joined;
        for (const RemoteCancellation *each : {first.get(), second.get()}) {
            if (!each)
                continue;
            if (each->isCancelled())
                joined->cancel();
            else
                QObject::connect(each, &RemoteCancellation::cancelled, joined.get(), [following] {
                    if (const std::shared_ptr<RemoteCancellation> held = following.lock())
                        held->cancel();
                });
        }
        return joined;
    }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};
