/*
 * Shows at most one current toast at the bottom of a host widget, following the state of a toast
 * center. Every change signal leads to refresh(), which updates the current toast in place when
 * its kind still fits, and otherwise presents a new one or dismisses it. A dismissed toast stops
 * being current at once but stays a child of the host until its exit animation ends, so old and
 * new can overlap on screen.
 */
#include "views/widgets/ToastOverlay.h"

#include "services/transfers/ToastCenter.h"
#include "views/widgets/HoverableStyle.h"
#include "views/widgets/ProgressToastView.h"
#include "views/widgets/ToastChrome.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVariantAnimation>

namespace {

// Logical pixels a toast travels while it arrives or leaves.
constexpr int slideDistance = 24;

QLabel *messageBody(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    // Keeps text that looks like markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    return label;
}

}

ToastOverlay::ToastOverlay(QWidget *host, ToastCenter *center)
    : QObject(host)
    , m_host(host)
    , m_center(center)
{
    host->installEventFilter(this);
    connect(center, &ToastCenter::messageChanged, this, &ToastOverlay::refresh);
    connect(center, &ToastCenter::operationsChanged, this, &ToastOverlay::refresh);
    connect(center, &ToastCenter::orderChanged, this, &ToastOverlay::refresh);
    connect(center, &ToastCenter::revealedChanged, this, &ToastOverlay::refresh);
    // Picks up an operation or message that was already there before the connections were made.
    refresh();
}

ToastOverlay::~ToastOverlay() = default;

ProgressToastView *ToastOverlay::progressView() const
{
    // The body's type tells which kind of toast is showing, so no separate flag has to be kept in
    // step.
    return m_current ? qobject_cast<ProgressToastView *>(m_current->body()) : nullptr;
}

QLabel *ToastOverlay::messageLabel() const
{
    return m_current ? qobject_cast<QLabel *>(m_current->body()) : nullptr;
}

void ToastOverlay::refresh()
{
    if (!m_host || !m_center)
        return;
    // An operation takes precedence over a message; the message gets its turn on a refresh that
    // finds no current operation.
    if (const std::optional<ToastProgress> operation = m_center->currentOperation()) {
        if (ProgressToastView *view = progressView()) {
            view->setProgress(*operation);
            return;
        }
        present(new ToastChrome(new ProgressToastView(*operation), ToastChrome::Shape::roundedRectangle, m_host));
        return;
    }
    if (const std::optional<QString> message = m_center->message()) {
        if (QLabel *label = messageLabel()) {
            label->setText(*message);
            label->setAccessibleName(*message);
            // New text changes the width, so the toast is resized and then centred again.
            m_current->adjustSize();
            place(m_current, 0.0);
            return;
        }
        present(new ToastChrome(messageBody(*message), ToastChrome::Shape::capsule, m_host));
        return;
    }
    dismissCurrent();
}

// Centres the toast and sets its height above the host's bottom edge. `slide` runs from 0, at
// rest, to 1, which is 24 pixels lower. The size hint includes the shadow's room, so shadowMargin
// is added back to make the visible surface, not its shadow, end bottomInset above the edge.
void ToastOverlay::place(ToastChrome *toast, double slide) const
{
    const QSize size = toast->sizeHint();
    const int x = (m_host->width() - size.width()) / 2;
    const int y = m_host->height() - bottomInset - size.height() + ToastChrome::shadowMargin
                  + static_cast<int>(slide * slideDistance);
    toast->setGeometry(QRect(QPoint(x, y), size));
}

// In from the bottom edge with a fade; the one shown before leaves the same way.
void ToastOverlay::present(ToastChrome *toast)
{
    // Must come before m_current is replaced, or the new toast would be the one dismissed.
    dismissCurrent();
    m_current = toast;
    if (HoverableStyle::reduceMotion()) {
        place(toast, 0.0);
        toast->show();
        toast->raise();
        return;
    }
    auto *opacity = new QGraphicsOpacityEffect(toast);
    opacity->setOpacity(0.0);
    toast->setGraphicsEffect(opacity);
    // Placed at the start of its path, with opacity 0, before show(), so it does not flash at its
    // resting place.
    place(toast, 1.0);
    toast->show();
    toast->raise();
    auto *arrive = new QVariantAnimation(toast);
    arrive->setDuration(transitionMs);
    arrive->setStartValue(0.0);
    arrive->setEndValue(1.0);
    arrive->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<ToastChrome> guarded(toast);
    connect(arrive, &QVariantAnimation::valueChanged, toast, [this, guarded, opacity](const QVariant &value) {
        if (!guarded || !m_host)
            return;
        opacity->setOpacity(value.toDouble());
        // One value drives both effects: at 0.25 the toast is a quarter opaque and 0.75 * 24 = 18
        // pixels below its rest.
        place(guarded, 1.0 - value.toDouble());
    });
    arrive->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastOverlay::dismissCurrent()
{
    ToastChrome *leaving = m_current;
    // Cleared first, so refreshes and host resizes no longer treat the leaving toast as current.
    m_current = nullptr;
    if (!leaving)
        return;
    if (HoverableStyle::reduceMotion()) {
        // Hidden now: a deferred deletion alone would leave it on screen until the event loop runs.
        leaving->hide();
        leaving->deleteLater();
        return;
    }
    auto *opacity = qobject_cast<QGraphicsOpacityEffect *>(leaving->graphicsEffect());
    // A toast dismissed while arriving leaves from where it is: at opacity 0.4 it stands at slide
    // 0.6, and the exit starts with the same pair. One shown without an effect starts from 1.0 and
    // only slides.
    const double from = opacity ? opacity->opacity() : 1.0;
    auto *leave = new QVariantAnimation(leaving);
    leave->setDuration(transitionMs);
    leave->setStartValue(from);
    leave->setEndValue(0.0);
    leave->setEasingCurve(QEasingCurve::InCubic);
    connect(leave, &QVariantAnimation::valueChanged, leaving, [this, leaving, opacity](const QVariant &value) {
        if (opacity)
            opacity->setOpacity(value.toDouble());
        // Computed from the host's present size on each tick, so the leaving toast follows a
        // resize.
        if (m_host)
            place(leaving, 1.0 - value.toDouble());
    });
    // The toast is deleted only after the last frame, and the animation, its child, is bound to
    // its lifetime.
    connect(leave, &QVariantAnimation::finished, leaving, &QObject::deleteLater);
    leave->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ToastOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed; the base class returns false, so the host still handles its own
    // resize.
    if (watched == m_host && event->type() == QEvent::Resize && m_current)
        place(m_current, 0.0);
    return QObject::eventFilter(watched, event);
}
