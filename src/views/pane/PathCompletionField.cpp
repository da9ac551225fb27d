#include "views/pane/PathCompletionField.h"

#include "services/remote/RemoteCancellation.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

PathCompletionField::PathCompletionField(QWidget *parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    // Stretches and shrinks with whatever room the path bar gives it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(this, &QLineEdit::textEdited, this, &PathCompletionField::userEdited);
    // End, Right or a click drop the selected tail and leave the offer as it
    // shows: that takes it, as Tab does.
    const auto takenWhereLeft = [this] {
        if (!m_offer || hasSelectedText())
            return;
        const int at = cursorPosition();
        acceptOffer();
        setCursorPosition(at);
    };
    connect(this, &QLineEdit::selectionChanged, this, takenWhereLeft);
    connect(this, &QLineEdit::cursorPositionChanged, this, takenWhereLeft);
}

PathCompletionField::~PathCompletionField()
{
    cancelCompletion();
}

namespace {

// A plain function rather than a capturing lambda, so everything the wait
// needs lives in the coroutine's own frame.
QCoro::Task<std::optional<QString>> completeOver(QPointer<PathCompleter> completer, QString scope,
                                                 PathCompleter::ListChildren listChildren, QString text,
                                                 std::shared_ptr<RemoteCancellation> stop)
{
    if (!completer)
        co_return std::nullopt;
    co_return co_await completer->completion(std::move(text), std::move(scope), std::move(listChildren), std::move(stop));
}

}

void PathCompletionField::setCompleter(PathCompleter *completer, const QString &scope,
                                       PathCompleter::ListChildren listChildren)
{
    if (!completer) {
        m_complete = {};
        return;
    }
    const QPointer<PathCompleter> guarded(completer);
    m_complete = [guarded, scope, listChildren](QString text, std::shared_ptr<RemoteCancellation> stop) {
        return completeOver(guarded, scope, listChildren, std::move(text), std::move(stop));
    };
}

void PathCompletionField::setBoundText(const QString &text)
{
    if (text == this->text())
        return;
    // setText puts the insertion point at the end, which is where it belongs
    // when the host replaces the text under the user's hands.
    setText(text);
}

void PathCompletionField::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    if (m_hasTakenFocus)
        return;
    if (window()->isVisible())
        takeFocus();
    else
        QTimer::singleShot(0, this, &PathCompletionField::takeFocus);
}

void PathCompletionField::takeFocus()
{
    if (m_hasTakenFocus || !isVisible())
        return;
    m_hasTakenFocus = true;
    if (hasFocus())
        return;
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

void PathCompletionField::userEdited(const QString &text)
{
    // "/" typed over the selected tail accepts the completion and steps into
    // that folder, in the completion's own letter case.
    if (m_offer && text == m_offer->typed + QLatin1Char('/')) {
        setText(m_offer->whole + QLatin1Char('/'));
    }
    m_offer.reset();
    if (m_isDeleting) {
        // Deleting the offered tail must not bring the same offer straight back.
        m_isDeleting = false;
        cancelCompletion();
        return;
    }
    requestCompletion();
}

QString PathCompletionField::shownText(const Offer &offer)
{
    return offer.typed + offer.whole.mid(offer.typed.size());
}

void PathCompletionField::acceptOffer()
{
    // The offer is what shows, tail and all: the text becomes the whole
    // completion, its own letter case in the part that was typed too.
    if (!m_offer || text() != shownText(*m_offer) || text() == m_offer->whole)
        return;
    const QString whole = m_offer->whole;
    setText(whole);
}

void PathCompletionField::cancelCompletion()
{
    m_pendingRequest = 0;
    if (const std::shared_ptr<RemoteCancellation> stop = std::exchange(m_pendingStop, nullptr))
        stop->cancel();
}

void PathCompletionField::requestCompletion()
{
    // Stopped only once the new request has begun: a listing both wait for goes on.
    const std::shared_ptr<RemoteCancellation> superseded = std::exchange(m_pendingStop, nullptr);
    const auto stopSuperseded = qScopeGuard([&superseded] {
        if (superseded)
            superseded->cancel();
    });
    m_pendingRequest = 0;
    if (!m_complete)
        return;
    const QString current = text();
    // Completion is offered only while typing at the end of the text.
    if (!hasFocus() || hasSelectedText() || cursorPosition() != current.size())
        return;
    const quint64 request = ++m_lastRequest;
    m_pendingRequest = request;
    m_pendingStop = std::make_shared<RemoteCancellation>();
    awaitCompletion(request, current, m_complete, m_pendingStop);
}

QCoro::Task<> PathCompletionField::awaitCompletion(quint64 request, QString sent, Completion complete,
                                                   std::shared_ptr<RemoteCancellation> stop)
{
    QPointer<PathCompletionField> self(this);
    std::optional<QString> completion;
    try {
        completion = co_await complete(sent, stop);
    } catch (...) {
        completion.reset();
    }
    if (!self || self->m_pendingRequest != request)
        co_return;
    m_pendingRequest = 0;
    m_pendingStop.reset();
    // Only the newest request may change the field, and only while the user
    // is still where they were when it was sent. A completion shorter than the
    // text it was given would select backwards into what the user typed: it is
    // no completion at all.
    if (!completion || completion->size() < sent.size() || text() != sent || !hasFocus() || hasSelectedText()
        || cursorPosition() != sent.size())
        co_return;
    // What was typed stays as typed (a completion may spell it in another
    // letter case): only the tail is added, until the offer is accepted.
    Offer offer{*completion, sent};
    setText(shownText(offer));
    setSelection(sent.size(), completion->size() - sent.size());
    m_offer = std::move(offer);
    Q_EMIT offered(*completion);
}

bool PathCompletionField::event(QEvent *event)
{
    // Tab would move the focus on; here it accepts the shown completion and
    // the focus stays.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            acceptOffer();
            setCursorPosition(text().size());
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void PathCompletionField::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        cancelCompletion();
        // Return on an offer as it shows submits the offer.
        acceptOffer();
        event->accept();
        Q_EMIT submitted();
        return;
    case Qt::Key_Escape:
        cancelCompletion();
        event->accept();
        Q_EMIT cancelled();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (m_onMoveSelection && m_onMoveSelection(event->key() == Qt::Key_Up ? -1 : +1)) {
            event->accept();
            return;
        }
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        m_isDeleting = true;
        break;
    default:
        if (event->matches(QKeySequence::DeleteStartOfWord) || event->matches(QKeySequence::DeleteEndOfWord)
            || event->matches(QKeySequence::DeleteEndOfLine) || event->matches(QKeySequence::Cut))
            m_isDeleting = true;
        break;
    }
    QLineEdit::keyPressEvent(event);
    // An edit consumes the flag at once; a delete key that changed nothing
    // must not hold back the next keystroke's completion.
    m_isDeleting = false;
}

void PathCompletionField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // A menu or the completion list opening over the field is not the end of editing.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    cancelCompletion();
    Q_EMIT editingEnded();
}
