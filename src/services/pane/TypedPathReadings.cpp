#include "services/pane/TypedPathReadings.h"

#include "platform/NativePath.h"
#include "services/pane/PathCompleter.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace TypedPathReadings {

namespace {

// The names of a level that a listing of its folder leaves standing.
QStringList heldNames(const QStringList &names, const Subfolders &listing, bool belowUnreadable)
{
    switch (listing.read) {
    case Subfolders::Read::absent:
        return {};
    case Subfolders::Read::unreadable:
        return belowUnreadable ? QStringList() : names;
    case Subfolders::Read::listed:
        break;
    }
    QStringList held = names;
    held.removeIf([&listing](const QString &name) { return !listing.names.contains(name); });
    if (held.isEmpty()) {
        held = names;
        held.removeIf([&listing](const QString &name) { return !listing.names.contains(name, Qt::CaseInsensitive); });
    }
    return held;
}

}

Subfolders localSubfolders(const QString &folderPath)
{
    if (std::optional<QStringList> names = PathCompleter::localSubfolderNames(folderPath))
        return {Subfolders::Read::listed, std::move(*names)};
    // Only what is surely not a folder ends a branch: one that merely can't
    // be read (searchable but not readable) may still hold the next level.
    struct stat info {};
    if (::stat(NativePath::encode(folderPath).constData(), &info) == 0)
        return {S_ISDIR(info.st_mode) ? Subfolders::Read::unreadable : Subfolders::Read::absent, {}};
    return {errno == ENOENT || errno == ENOTDIR ? Subfolders::Read::absent : Subfolders::Read::unreadable, {}};
}

QCoro::Task<bool> tryReadings(QList<QStringList> levels, ListSubfolders listSubfolders, FolderOf folderOf,
                              Attempt attempt)
{
    if (levels.isEmpty() || !attempt)
        co_return false;
    // Each entry is a text typed up to and including one level; the last
    // pushed is taken first, so a level's names are pushed in reverse.
    struct Step
    {
        qsizetype level;
        QString text;
        // Reached through a folder that couldn't be listed, and no listing since.
        bool belowUnreadable = false;
    };
    QList<Step> pending;
    const auto push = [&pending](qsizetype level, const QString &above, const QStringList &names, bool belowUnreadable) {
        for (auto name = names.crbegin(); name != names.crend(); ++name)
            pending.append(Step{level, level == 0 ? *name : above + QLatin1Char('/') + *name, belowUnreadable});
    };
    push(0, QString(), levels.constFirst(), false);
    while (!pending.isEmpty()) {
        const Step step = pending.takeLast();
        const qsizetype next = step.level + 1;
        if (next == levels.size()) {
            QCoro::Task<bool> trying = attempt(step.text);
            if (co_await std::move(trying))
                co_return true;
            continue;
        }
        QStringList names = levels.at(next);
        bool belowUnreadable = step.belowUnreadable;
        const bool narrow = names.size() > 1 && next + 1 < levels.size() && listSubfolders && folderOf;
        // An absolute text's first level is the empty name before its "/".
        const QString typedFolder = step.text.isEmpty() ? QStringLiteral("/") : step.text;
        if (const std::optional<QString> folder = narrow ? folderOf(typedFolder) : std::nullopt) {
            QCoro::Task<Subfolders> listing = listSubfolders(*folder);
            const Subfolders held = co_await std::move(listing);
            names = heldNames(names, held, belowUnreadable);
            belowUnreadable = held.read == Subfolders::Read::unreadable;
        }
        push(next, step.text, names, belowUnreadable);
    }
    co_return false;
}

}
