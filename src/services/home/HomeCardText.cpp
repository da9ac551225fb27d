/*
 * These functions turn a saved workspace's raw mode texts and a connection's elapsed seconds into
 * the symbols, lines and tooltips of the home cards. They hold no state, and unknown mode texts
 * fall through to a default instead of failing.
 */
#include "services/home/HomeCardText.h"

#include "models/Workspace.h"

#include <QCoreApplication>

namespace HomeCardText {

bool PaneSummary::isRemote() const
{
    return modeRaw == QLatin1String("remote");
}

// Remote is tested first, so a remote pane marked as Recents still shows the cloud.
QString PaneSummary::symbol() const
{
    if (isRemote())
        return QStringLiteral("cloud.fill");
    return isRecents ? QStringLiteral("clock.fill") : QStringLiteral("folder.fill");
}

// The values are filled in by position, so a new field in PaneSummary must keep id, modeRaw, path
// and isRecents in this order.
QList<PaneSummary> paneSummaries(const Workspace &workspace)
{
    if (workspace.viewModeRaw() == QLatin1String("singlePane"))
        return {PaneSummary{0, workspace.singleModeRaw(), workspace.singlePath(), workspace.singleRecents()}};
    return {PaneSummary{0, workspace.leftModeRaw(), workspace.leftPath(), workspace.leftRecents()},
            PaneSummary{1, workspace.rightModeRaw(), workspace.rightPath(), workspace.rightRecents()}};
}

QString workspaceSymbol(const QString &viewModeRaw)
{
    return viewModeRaw == QLatin1String("singlePane") ? QStringLiteral("rectangle")
                                                       : QStringLiteral("rectangle.split.2x1");
}

QString elapsedTimerText(qint64 seconds)
{
    // A negative time, as after a clock change, shows as "0:00".
    const qint64 s = qMax<qint64>(0, seconds);
    const QString secs = QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
    if (s < 3600)
        return QString::number(s / 60) + u':' + secs;
    // Minutes are padded only behind an hour: 3723 seconds give 1, then 123 / 60 = 2 and the rest
    // 3, so "1:02:03", while 3599 still reads "59:59".
    return QString::number(s / 3600) + u':' + QStringLiteral("%1").arg((s % 3600) / 60, 2, 10, QLatin1Char('0')) + u':'
        + secs;
}

QString loadWorkspaceHelp(const QString &name)
{
    // The name is put in after the lookup, because translations are found by the fixed text with
    // its placeholder.
    return QCoreApplication::translate("HomeCards", "Load \u201c%1\u201d").arg(name);
}

QString openConnectionHelp(const QString &name)
{
    return QCoreApplication::translate("HomeCards", "Open %1").arg(name);
}

QString disconnectHelp(const QString &name)
{
    return QCoreApplication::translate("HomeCards", "Disconnect from %1").arg(name);
}

} // namespace HomeCardText
