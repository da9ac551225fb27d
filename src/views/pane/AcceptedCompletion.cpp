#include "views/pane/AcceptedCompletion.h"

#include "views/pane/PathCompletionField.h"

AcceptedCompletion::AcceptedCompletion(PathCompletionField *field)
    : QObject(field)
    , m_field(field)
{
    connect(field, &PathCompletionField::offered, this, [this](const QString &whole) {
        // Only the answer the field shows counts: an older request answering
        // late, or one for text the user has typed on from, is never taken.
        if (m_answered && m_answered->text == whole)
            m_shown = std::exchange(m_answered, std::nullopt);
        else
            m_shown.reset();
    });
    // End, Right, Tab and a click leave the text as offered and drop the
    // selection; typing over the tail changes the text and ends the offer.
    connect(field, &QLineEdit::selectionChanged, this, &AcceptedCompletion::fieldMoved);
    connect(field, &QLineEdit::cursorPositionChanged, this, &AcceptedCompletion::fieldMoved);
    connect(field, &QLineEdit::textChanged, this, &AcceptedCompletion::fieldChanged);
}

void AcceptedCompletion::answered(std::optional<std::pair<QString, QString>> answer)
{
    if (answer)
        m_answered = Completion{std::move(answer->first), std::move(answer->second)};
    else
        m_answered.reset();
}

void AcceptedCompletion::acceptShown()
{
    if (offersShown() && m_field->text() == m_shown->text)
        takeShown();
}

void AcceptedCompletion::clear()
{
    m_answered.reset();
    m_shown.reset();
    m_accepted.reset();
}

std::optional<QString> AcceptedCompletion::pathFor(const QString &text) const
{
    if (!m_accepted || !text.startsWith(m_accepted->text))
        return std::nullopt;
    if (text.size() != m_accepted->text.size() && text[m_accepted->text.size()] != QLatin1Char('/'))
        return std::nullopt;
    return m_accepted->path;
}

bool AcceptedCompletion::offersShown() const
{
    // The field forgets its offer at the user's first edit, so one it still
    // holds was never typed over. An offer of nothing more than was typed is
    // nothing to accept.
    const std::optional<PathCompletionField::Offer> &offer = m_field->offer();
    return m_shown && offer && offer->whole == m_shown->text && offer->whole.size() > offer->typed.size();
}

void AcceptedCompletion::takeShown()
{
    m_accepted = m_shown;
}

void AcceptedCompletion::fieldMoved()
{
    if (offersShown() && !m_field->hasSelectedText() && m_field->text() == m_shown->text)
        takeShown();
}

void AcceptedCompletion::fieldChanged()
{
    // The field's text, not the signal's: the field may have changed it
    // again before this edit's signal arrives. "/" typed over the tail puts
    // the whole offer and "/" in place while the field still holds the offer.
    const QString text = m_field->text();
    if (offersShown() && text == m_shown->text + QLatin1Char('/'))
        takeShown();
    if (m_accepted && !pathFor(text))
        m_accepted.reset();
}
