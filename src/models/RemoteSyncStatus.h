#pragma once

#include "models/EnumText.h"

// The state of an entry in a cloud-synced folder.
enum class RemoteSyncStatus { cloudOnly, partlyInCloud, downloading, uploading, failed, conflict };

// Stored and exchanged as the case name.
template <>
struct EnumTexts<RemoteSyncStatus> {
    static constexpr std::array texts{"cloudOnly", "partlyInCloud", "downloading", "uploading", "failed", "conflict"};
};
