#pragma once

#include "services/transfers/ToastProgress.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

// The one place where long operations report progress and short
// confirmations are shown. An operation stays invisible until its reveal
// delay has passed, so quick jobs never flash a toast, and its completion
// message is shown only if it had become visible. Main thread only: callers
// on other threads post their calls to it.
class ToastCenter : public QObject
{
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;

    // The delay copies, uploads and downloads use before they show progress.
    static constexpr Duration transferRevealDelay{400};
    // How long a completion message passed to finish() stays.
    static constexpr Duration completionMessageDuration{1500};

    static ToastCenter &shared();

    // An operation of the shared center for as long as the object lives:
    // begun when it is made, finished when it goes, whichever way the work
    // around it ends (a coroutine's return or a throw). Main thread only.
    class Running
    {
    public:
        Running(const QString &title, ToastProgress::Indicator indicator, Duration revealDelay);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

        QUuid id() const { return m_id; }

    private:
        QUuid m_id;
    };

    explicit ToastCenter(QObject *parent = nullptr);
    ~ToastCenter() override;

    // Registers a hidden operation (completed 0, no total) and schedules its reveal.
    QUuid begin(const QString &title, ToastProgress::Indicator indicator, Duration revealDelay);
    // Removes the operation; shows the message for completionMessageDuration
    // only if the operation had been revealed. Unknown ids are ignored.
    void finish(const QUuid &id, const std::optional<QString> &message = std::nullopt);
    // Shows the message now, replacing any other, and clears it after duration.
    void show(const QString &message, Duration duration);

    // The newest revealed operation, which the overlay shows.
    std::optional<ToastProgress> currentOperation() const;
    // "<completed> of <total>" in file-style byte counts; nothing without a total of at least 1.
    static std::optional<QString> byteProgressText(qint64 completed, std::optional<qint64> total);

    // Rewrites the fields of a running operation; an operation that is
    // already finished is left alone. Returns whether it was still running.
    bool updateOperation(const QUuid &id, const std::function<void(ToastProgress &)> &change);
    // Progress of a byte-counted job: completed becomes the larger of its
    // current value and min(total, completed), so shown progress never goes
    // backwards or past the total, even when reports arrive out of order.
    bool raiseProgress(const QUuid &id, qint64 completed, qint64 total);

    std::optional<QString> message() const { return m_message; }
    const QHash<QUuid, ToastProgress> &operations() const { return m_operations; }
    const QList<QUuid> &order() const { return m_order; }
    const QSet<QUuid> &revealed() const { return m_revealed; }
    std::optional<ToastProgress> operation(const QUuid &id) const;
    bool isRevealed(const QUuid &id) const { return m_revealed.contains(id); }

    // Tests shorten the delays; everyone else keeps those the callers give.
    void setCompletionMessageDuration(Duration duration) { m_completionMessageDuration = duration; }
    void setRevealDelayOverride(std::optional<Duration> delay) { m_revealDelayOverride = delay; }

Q_SIGNALS:
    void messageChanged();
    void operationsChanged();
    void orderChanged();
    void revealedChanged();

private:
    void reveal(const QUuid &id);
    void setMessage(const std::optional<QString> &message);

    std::optional<QString> m_message;
    QTimer *m_dismissTimer = nullptr;
    QHash<QUuid, ToastProgress> m_operations;
    QList<QUuid> m_order;
    QSet<QUuid> m_revealed;
    QHash<QUuid, QTimer *> m_revealTimers;
    Duration m_completionMessageDuration = completionMessageDuration;
    std::optional<Duration> m_revealDelayOverride;
};
