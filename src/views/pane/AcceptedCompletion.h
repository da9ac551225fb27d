#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

class PathCompletionField;

// Which completion of the path field the user took. The field shows one
// with its untyped tail selected; it counts once the user accepts it (End,
// Right, Tab, a click, "/" over the tail, or Return on it as it stands).
// Typing its own characters over the tail is typing: that text is read as
// any typed text is. Twins spell alike (a stray byte shows as "\xFE"), so
// the path a shown text was made from is kept beside it.
class AcceptedCompletion : public QObject
{
    Q_OBJECT
public:
    explicit AcceptedCompletion(PathCompletionField *field);

    // What the field's completion just answered, as shown and as the path
    // it was made from; nothing where it had none (or answered from elsewhere).
    void answered(std::optional<std::pair<QString, QString>> answer);
    // Return: a completion the field shows is taken as it stands.
    void acceptShown();
    // The field opened anew.
    void clear();
    // The path the accepted completion was made from, while text is its
    // text or goes on below it.
    std::optional<QString> pathFor(const QString &text) const;

private:
    struct Completion
    {
        QString text;
        QString path;
    };
    // Whether the field still shows shown's text as its offer, tail and all.
    bool offersShown() const;
    void takeShown();
    // The insertion point or the selection moved, the text as it was.
    void fieldMoved();
    void fieldChanged();

    PathCompletionField *m_field;
    // The answer just given, until the field shows it.
    std::optional<Completion> m_answered;
    std::optional<Completion> m_shown;
    std::optional<Completion> m_accepted;
};
