#pragma once

#include "models/ViewMode.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

class Workspace;

// A value picture of a window layout, for previews: the layout and, per
// pane, what it shows. Built from the live window or from a saved
// workspace; it shares nothing with either and is never stored.
struct WorkspaceSnapshot
{
    struct Pane
    {
        // Fresh for every pane value built, so list rows have an identity;
        // two snapshots of one layout never share pane ids.
        QUuid id = QUuid::createUuid();
        QString title; // "Left", "Right" or "Pane"
        bool isRemote = false;
        QString path; // a local path, a path on the connection, or empty
        bool isRecents = false;
        bool treeVisible = false;
        bool detailsVisible = false;

        // The name of a local folder as the sidebar shows it: the volume's
        // label at a volume's root, else the last path component.
        using LocalName = std::function<QString(const QString &path)>;

        // The short text a preview shows for a pane: "Recents", "—" for no
        // path, the last component of a remote path ("/" for the root), or
        // the local folder's name from localName.
        static QString displayName(const QString &path, bool isRemote, bool isRecents, const LocalName &localName);
        // The same with the file system's answer for local folders. That
        // answer may have to ask a mount, so the GUI thread calls the quick
        // form first and this one away from it (see needsFileSystem).
        static QString displayName(const QString &path, bool isRemote, bool isRecents);
        // The text worked out from the path alone, without asking the file
        // system: what a preview shows until the volume's name is known.
        static QString quickDisplayName(const QString &path, bool isRemote, bool isRecents);
        // Whether the file system's answer may differ from the quick one.
        static bool needsFileSystem(const QString &path, bool isRemote, bool isRecents);

        // The last component of a path, or the whole path when that is empty
        // or "/": how a local folder is named when it is no volume's root.
        static QString plainLocalName(const QString &path);
        // The sidebar's folder name (cached per path). May wait on a dead mount.
        static QString systemLocalName(const QString &path);
    };

    ViewMode viewMode = ViewMode::dualPane;
    QList<Pane> panes;

    // What a saved workspace restores: "singlePane" exactly gives one pane
    // "Pane" from the single slot; any other text two panes, "Left" and
    // "Right". Only the mode text "remote" (exactly) makes a remote pane.
    static WorkspaceSnapshot fromWorkspace(const Workspace &workspace);
};
