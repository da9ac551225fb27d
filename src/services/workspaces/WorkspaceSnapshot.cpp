/*
 * Turns a saved workspace into the pane values a preview draws, and works out the short text for
 * each pane. fromWorkspace() copies the record's slots without touching the file system. The
 * displayName() overloads share one set of rules and differ only in the function that names a
 * local folder. That lets a caller show the quick text first and replace it later.
 */
#include "services/workspaces/WorkspaceSnapshot.h"

#include "models/FolderTreeItem.h"
#include "models/Workspace.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"

namespace {

WorkspaceSnapshot::Pane slotPane(const QString &title, const QString &mode, const QString &path, bool recents,
                                 bool tree, bool details)
{
    WorkspaceSnapshot::Pane pane;
    pane.title = title;
    pane.isRemote = mode == QLatin1String("remote");
    pane.path = path;
    pane.isRecents = recents;
    pane.treeVisible = tree;
    pane.detailsVisible = details;
    return pane;
}

}

WorkspaceSnapshot WorkspaceSnapshot::fromWorkspace(const Workspace &workspace)
{
    WorkspaceSnapshot snapshot;
    // The early return leaves the left and right slots unread, so whatever they hold never reaches
    // a single-pane preview.
    if (workspace.viewModeRaw() == QLatin1String("singlePane")) {
        snapshot.viewMode = ViewMode::singlePane;
        snapshot.panes.append(slotPane(QStringLiteral("Pane"), workspace.singleModeRaw(), workspace.singlePath(),
                                       workspace.singleRecents(), workspace.singleTree(), workspace.singleDetails()));
        return snapshot;
    }
    snapshot.viewMode = ViewMode::dualPane;
    snapshot.panes.append(slotPane(QStringLiteral("Left"), workspace.leftModeRaw(), workspace.leftPath(),
                                   workspace.leftRecents(), workspace.leftTree(), workspace.leftDetails()));
    snapshot.panes.append(slotPane(QStringLiteral("Right"), workspace.rightModeRaw(), workspace.rightPath(),
                                   workspace.rightRecents(), workspace.rightTree(), workspace.rightDetails()));
    return snapshot;
}

QString WorkspaceSnapshot::Pane::displayName(const QString &path, bool isRemote, bool isRecents,
                                             const LocalName &localName)
{
    // The order of the checks matters: Recents wins even when a path is set, and an empty path is
    // caught before either naming branch sees it.
    if (isRecents)
        return QStringLiteral("Recents");
    if (path.isEmpty())
        return QStringLiteral("\u2014");
    if (isRemote) {
        // "/srv/data" gives "data"; a path without a last component is shown whole instead of as a
        // blank.
        const QString component = PathText::lastComponent(path);
        return component.isEmpty() ? path : component;
    }
    return localName(path);
}

QString WorkspaceSnapshot::Pane::displayName(const QString &path, bool isRemote, bool isRecents)
{
    return displayName(path, isRemote, isRecents, &systemLocalName);
}

QString WorkspaceSnapshot::Pane::quickDisplayName(const QString &path, bool isRemote, bool isRecents)
{
    return displayName(path, isRemote, isRecents, &plainLocalName);
}

bool WorkspaceSnapshot::Pane::needsFileSystem(const QString &path, bool isRemote, bool isRecents)
{
    // Mirrors the early returns of displayName(): true exactly when that method would get as far
    // as calling localName. Keep the two in step when adding a case.
    return !isRecents && !isRemote && !path.isEmpty();
}

QString WorkspaceSnapshot::Pane::plainLocalName(const QString &path)
{
    const QString component = PathText::lastComponent(path);
    // Both tests lead to the whole path, so the root shows as "/" whether its last component comes
    // back empty or as "/".
    return component.isEmpty() || component == QLatin1String("/") ? path : component;
}

QString WorkspaceSnapshot::Pane::systemLocalName(const QString &path)
{
    return FolderTreeItem::displayName(NativePath::fileUrl(path));
}
