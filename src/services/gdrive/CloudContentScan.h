#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

// Which files of a cloud-synced folder have their content only in the cloud
// (CloudItemProvider). Walks the disk: call it off the GUI thread.
namespace CloudContentScan {

// Whether test holds for a file (not a folder or link) at any depth below
// folder, hidden ones included; stops at the first. Nothing when stopped
// before the walk ended. test gets the file's path and its own name.
std::optional<bool> anyFileBelow(const QByteArray &folder, const std::atomic_bool &stopped,
                                 const std::function<bool(const QByteArray &path, std::string_view name)> &test);
// The files at or below path whose content is only in the cloud, in walk order.
QList<QByteArray> filesToDownload(const QByteArray &path);

}
