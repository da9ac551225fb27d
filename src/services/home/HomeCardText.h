#pragma once

#include <QList>
#include <QString>

class Workspace;

// What the home page's cards say, apart from their widgets.
namespace HomeCardText {

// One pane of a saved workspace as its card lists it.
struct PaneSummary
{
    int id = 0; // 0 for the first line, 1 for the second
    QString modeRaw;
    QString path;
    bool isRecents = false;

    // Only the exact mode text "remote" is remote.
    bool isRemote() const;
    // "cloud.fill" remote, "clock.fill" Recents, else "folder.fill".
    QString symbol() const;
};

// One summary for a single-pane workspace (its single slot), two (left,
// right) for any other view mode text.
QList<PaneSummary> paneSummaries(const Workspace &workspace);
// "rectangle" for exactly "singlePane", else "rectangle.split.2x1".
QString workspaceSymbol(const QString &viewModeRaw);

// Time elapsed as a running timer shows it: "0:05", "12:34", "1:02:03".
QString elapsedTimerText(qint64 seconds);

// The tooltips of the cards.
QString loadWorkspaceHelp(const QString &name);
QString openConnectionHelp(const QString &name);
QString disconnectHelp(const QString &name);

} // namespace HomeCardText
