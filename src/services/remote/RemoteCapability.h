#pragma once

// The features a backend offers, as bits of its `capabilities` value; the
// panes offer a feature only when its bit is set.
namespace RemoteCapability {

enum Bit : int {
    permissions = 0x1,      // the "Permissions" column
    folderSizes = 0x2,      // folder sizes can be measured
    createFolder = 0x4,     // "New Folder" in the remote table's menus
    deleteItems = 0x8,      // "Delete" in the remote table's row menu
    uploadProgress = 0x10,  // byte progress while uploading
    openTerminal = 0x20,    // "Open Terminal", when sshCommand is also given
    downloadProgress = 0x40, // byte progress while downloading
    sessionBased = 0x80,    // a live session: status bar indicator and "Disconnect"
    typedPaths = 0x100,     // typed remote paths and their completion
    deleteToTrash = 0x200,  // deleted items go to a trash on the remote side
    rename = 0x400,         // "Rename" and rename in place
    liveChanges = 0x800,    // changes() delivers change events
    cloudSync = 0x1000,     // cloud-only items: "On Disk", "Download Now", "Remove Download"
    openInBrowser = 0x2000, // "Open in Browser"
};

constexpr bool has(int capabilities, Bit bit)
{
    return (capabilities & bit) != 0;
}

// The constant value each kind of backend reports.
inline constexpr int sftpSession =
    permissions | folderSizes | createFolder | deleteItems | openTerminal | sessionBased | typedPaths | rename;
inline constexpr int s3Session = folderSizes | createFolder | deleteItems | uploadProgress | downloadProgress;
inline constexpr int googleDriveSession = folderSizes | createFolder | deleteItems | uploadProgress
    | downloadProgress | typedPaths | deleteToTrash | rename | openInBrowser;
inline constexpr int googleDriveDesktopSession = folderSizes | createFolder | deleteItems | typedPaths
    | deleteToTrash | rename | liveChanges | cloudSync | openInBrowser;

static_assert(sftpSession == 0x5AF && s3Session == 0x5E && googleDriveSession == 0x275E
              && googleDriveDesktopSession == 0x3F0E);

}
