#pragma once

#include "models/EnumText.h"

// The kind of a live remote backend and of its connection manager.
enum class RemoteConnectionType { sftp, s3, googleDrive };

// Stored and exchanged as the case name.
template <>
struct EnumTexts<RemoteConnectionType> {
    static constexpr std::array texts{"sftp", "s3", "googleDrive"};
};
