/*
 * Tracks running operations in a hash, with a separate list for their start order, a set of the
 * revealed ones and a hash of reveal timers. begin() registers an operation, reveal() makes it
 * visible when its timer fires, updateOperation() and raiseProgress() rewrite it, and finish()
 * removes its id from every container. A single message with its own dismiss timer lives beside
 * them. Containers are changed before the signals go out, so a slot that reads the center back
 * sees the new state complete.
 */
#include "services/transfers/ToastCenter.h"

#include "platform/Formatting.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

ToastCenter &ToastCenter::shared()
{
    // Lives for the process, like the windows that observe it, on the GUI thread whoever asks first.
    static ToastCenter *center = [] {
        auto *created = new ToastCenter;
        // An object can only be pushed to another thread from the one it lives on, so the move
        // belongs in the initializer that created it. Without an application object the center
        // stays on the creating thread.
        if (QCoreApplication *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *center;
}

ToastCenter::Running::Running(const QString &title, ToastProgress::Indicator indicator, Duration revealDelay)
    : m_id(shared().begin(title, indicator, revealDelay))
{
}

ToastCenter::Running::~Running()
{
    // No message is passed, so an operation that ends this way disappears silently.
    shared().finish(m_id);
}

ToastCenter::ToastCenter(QObject *parent)
    : QObject(parent)
{
}

ToastCenter::~ToastCenter() = default;

QUuid ToastCenter::begin(const QString &title, ToastProgress::Indicator indicator, Duration revealDelay)
{
    const QUuid id = QUuid::createUuid();
    ToastProgress progress;
    progress.title = title;
    progress.indicator = indicator;
    m_operations.insert(id, progress);
    m_order.append(id);

    // The override beats the caller's delay even when it is zero: with an override of 0 ms, a call
    // asking for 400 ms is revealed at once.
    const Duration delay = m_revealDelayOverride.value_or(revealDelay);
    if (delay <= Duration::zero()) {
        // No delay means shown at once, even when the work ends before the event loop runs again.
        m_revealed.insert(id);
        Q_EMIT operationsChanged();
        Q_EMIT orderChanged();
        Q_EMIT revealedChanged();
        return id;
    }

    // The timer is a child of the center, so it can never fire for a center that is gone.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id] { reveal(id); });
    m_revealTimers.insert(id, timer);
    timer->start(delay);

    Q_EMIT operationsChanged();
    Q_EMIT orderChanged();
    return id;
}

void ToastCenter::reveal(const QUuid &id)
{
    // Revealing an id that finish() has already removed would leave it in the set with no
    // operation behind it.
    if (!m_operations.contains(id) || m_revealed.contains(id))
        return;
    m_revealed.insert(id);
    Q_EMIT revealedChanged();
}

void ToastCenter::finish(const QUuid &id, const std::optional<QString> &message)
{
    // take() gives null when begin() revealed at once and made no timer. A timer that has fired
    // stays in the hash until now, and deleteLater() keeps it valid if this call comes from its
    // own timeout.
    if (QTimer *timer = m_revealTimers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
    const bool wasRevealed = m_revealed.remove(id);
    const bool wasRunning = m_operations.remove(id) > 0;
    const bool wasOrdered = m_order.removeAll(id) > 0;
    if (wasRunning)
        Q_EMIT operationsChanged();
    if (wasOrdered)
        Q_EMIT orderChanged();
    if (wasRevealed)
        Q_EMIT revealedChanged();
    if (wasRevealed && message)
        show(*message, m_completionMessageDuration);
}

void ToastCenter::show(const QString &message, Duration duration)
{
    setMessage(message);
    if (m_dismissTimer) {
        m_dismissTimer->stop();
        m_dismissTimer->deleteLater();
    }
    // Only the newest timer may clear the message: a later show() restarts the full duration.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // A timer that show() has replaced must not clear the newer message.
        if (m_dismissTimer != timer)
            return;
        // Reset before setMessage(), because a slot on messageChanged may call show() again and
        // its new timer must not be overwritten here.
        m_dismissTimer = nullptr;
        timer->deleteLater();
        setMessage(std::nullopt);
    });
    m_dismissTimer = timer;
    timer->start(duration);
}

void ToastCenter::setMessage(const std::optional<QString> &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

std::optional<ToastProgress> ToastCenter::currentOperation() const
{
    for (auto it = m_order.crbegin(); it != m_order.crend(); ++it) {
        if (m_revealed.contains(*it))
            return operation(*it);
    }
    return std::nullopt;
}

std::optional<ToastProgress> ToastCenter::operation(const QUuid &id) const
{
    const auto it = m_operations.constFind(id);
    if (it == m_operations.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> ToastCenter::byteProgressText(qint64 completed, std::optional<qint64> total)
{
    if (!total || *total < 1)
        return std::nullopt;
    return Formatting::byteCount(completed) + QStringLiteral(" of ") + Formatting::byteCount(*total);
}

bool ToastCenter::updateOperation(const QUuid &id, const std::function<void(ToastProgress &)> &change)
{
    const auto it = m_operations.find(id);
    if (it == m_operations.end())
        return false;
    // The change runs on a copy so that the result can be compared: an edit that alters no field
    // sends no signal.
    ToastProgress updated = *it;
    change(updated);
    if (updated != *it) {
        *it = updated;
        Q_EMIT operationsChanged();
    }
    return true;
}

bool ToastCenter::raiseProgress(const QUuid &id, qint64 completed, qint64 total)
{
    return updateOperation(id, [&](ToastProgress &progress) {
        // At 80 of 100, a late report of 60 leaves 80, and one of 120 gives 100. The cap applies
        // to the incoming value, so the bound relies on total not shrinking between calls.
        progress.completed = std::max(progress.completed, std::min(total, completed));
        progress.total = total;
    });
}
