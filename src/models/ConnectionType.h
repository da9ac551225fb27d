#pragma once

#include "models/EnumText.h"

// The kinds of connection a user can add. Same texts as RemoteConnectionType,
// but a separate type: one names what can be created, the other what is live.
enum class ConnectionType { sftp, s3, googleDrive };

// Stored and exchanged as the case name.
template <>
struct EnumTexts<ConnectionType> {
    static constexpr std::array texts{"sftp", "s3", "googleDrive"};
};
