#pragma once

#include "services/pane/PathCompleter.h"

#include <QCoroTask>
#include <QLineEdit>

#include <functional>
#include <memory>
#include <optional>

class RemoteCancellation;

// The one-line field in which a folder path is typed, with inline
// completion: while the user types at the end, the host's completion function
// is asked for the whole completed text, which is shown with the untyped tail
// selected, the typed part as it was typed. Typing on replaces the tail, Tab
// accepts it, and "/" accepts it and goes on into that folder. Return submits, Escape cancels, and the up and
// down arrows are offered to the host (for a highlight in a list it shows).
// The field knows nothing of paths: the host decides what all of it means.
//
// text() and textChanged() are the field's bound text: every change lands
// there, a shown completion included; setText() from the host replaces it.
class PathCompletionField : public QLineEdit
{
    Q_OBJECT
public:
    // The whole completed text for the typed text, or nothing. Should answer
    // quickly (from a cache): each keystroke asks anew without any delay,
    // and stops the request before it (its stop is cancelled) once the new
    // one has begun, so work both share goes on.
    using Completion = std::function<QCoro::Task<std::optional<QString>>(QString, std::shared_ptr<RemoteCancellation>)>;
    // -1 for up, +1 for down; whether the host used the key.
    using MoveSelection = std::function<bool(int)>;

    // The completion shown now: the whole text and the text typed, which
    // stays as typed (letter case and all) before the untyped tail until the
    // offer is accepted (Tab, End, Right, a click, "/" over the tail or
    // Return on it as it shows), when the text becomes the whole.
    struct Offer
    {
        QString whole;
        QString typed;
    };

    explicit PathCompletionField(QWidget *parent = nullptr);
    ~PathCompletionField() override;

    void setCompletion(Completion completion) { m_complete = std::move(completion); }
    // Completes over a pane's completer: its cached listings of `scope`,
    // listed by `listChildren` (for instance a remote backend's folders). A
    // completer that goes away before the field simply completes no more.
    void setCompleter(PathCompleter *completer, const QString &scope, PathCompleter::ListChildren listChildren);
    void setOnMoveSelection(MoveSelection onMoveSelection) { m_onMoveSelection = std::move(onMoveSelection); }

    const std::optional<Offer> &offer() const { return m_offer; }
    // Whether a completion request is waiting for its answer.
    bool isCompleting() const { return m_pendingRequest != 0; }

    // Replaces the text from outside; while the field is being edited the
    // insertion point goes to the end.
    void setBoundText(const QString &text);

Q_SIGNALS:
    void submitted();
    // A completion is shown now: the whole text, its untyped tail selected.
    void offered(const QString &whole);
    void cancelled();
    void editingEnded();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void takeFocus();
    void userEdited(const QString &text);
    // The typed text and the offer's tail: what the field shows of it.
    static QString shownText(const Offer &offer);
    void acceptOffer();
    void requestCompletion();
    QCoro::Task<> awaitCompletion(quint64 request, QString sent, Completion complete,
                                  std::shared_ptr<RemoteCancellation> stop);
    void cancelCompletion();

    Completion m_complete;
    MoveSelection m_onMoveSelection;
    bool m_hasTakenFocus = false;
    bool m_isDeleting = false;
    quint64 m_lastRequest = 0;
    quint64 m_pendingRequest = 0;
    // Cancelled once the pending request is superseded or given up.
    std::shared_ptr<RemoteCancellation> m_pendingStop;
    std::optional<Offer> m_offer;
};
