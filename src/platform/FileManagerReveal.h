#pragma once

#include <QList>
#include <QString>

#include <chrono>

// Shows files selected in the desktop's file manager (the freedesktop
// FileManager1 "ShowItems" call on the session bus); where no file manager
// answers, or it answers with an error, opens the folder that holds the
// first of them instead. Returns at once: the answer is awaited on the event
// loop, never by blocking the caller.
namespace FileManagerReveal {

inline constexpr auto serviceName = "org.freedesktop.FileManager1";
inline constexpr auto objectPath = "/org/freedesktop/FileManager1";
inline constexpr auto interfaceName = "org.freedesktop.FileManager1";
// A file manager started on demand may take a while to answer; one that
// never does gets the folder opened instead.
inline constexpr std::chrono::milliseconds answerTimeout{10000};

// Paths are absolute local paths; a missing file is passed on as it is (the
// file manager decides what to show), nothing is created for it.
void showItems(const QList<QString> &paths);

}
