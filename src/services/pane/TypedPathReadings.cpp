#include "services/pane/TypedPathReadings.h"

#include <utility>

namespace TypedPathReadings {

QCoro::Task<QStringList> wholeReadings(QList<QStringList> levels, ListSubfolders listSubfolders, FolderOf folderOf)
{
    QStringList whole;
    if (levels.isEmpty())
        co_return whole;
    // Depth first, so the readings come in the levels' order: each entry
    // is a text typed up to and including one level.
    struct Step
    {
        qsizetype level;
        QString text;
    };
    QList<Step> pending;
    const QStringList &first = levels.constFirst();
    for (auto name = first.crbegin(); name != first.crend(); ++name)
        pending.append(Step{0, *name});
    while (!pending.isEmpty() && whole.size() < maxReadings) {
        const Step step = pending.takeLast();
        const qsizetype next = step.level + 1;
        if (next == levels.size()) {
            whole.append(step.text);
            continue;
        }
        QStringList names = levels.at(next);
        const bool narrow = names.size() > 1 && next + 1 < levels.size() && listSubfolders && folderOf;
        // An absolute text's first level is the empty name before its "/".
        const QString typedFolder = step.text.isEmpty() ? QStringLiteral("/") : step.text;
        if (const std::optional<QString> folder = narrow ? folderOf(typedFolder) : std::nullopt) {
            QCoro::Task<std::optional<QStringList>> listing = listSubfolders(*folder);
            const std::optional<QStringList> held = co_await std::move(listing);
            if (held) {
                QStringList there = names;
                there.removeIf([&held](const QString &name) { return !held->contains(name); });
                if (!there.isEmpty())
                    names = std::move(there);
            }
        }
        for (auto name = names.crbegin(); name != names.crend(); ++name)
            pending.append(Step{next, step.text + QLatin1Char('/') + *name});
    }
    co_return whole;
}

}
