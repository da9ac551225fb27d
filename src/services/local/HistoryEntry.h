#pragma once

#include <QString>

// One place a local pane can go back or forward to: a folder, or the Recents view.
class HistoryEntry
{
public:
    enum class Kind { Folder, Recents };

    static HistoryEntry folder(const QString &path) { return HistoryEntry(Kind::Folder, path); }
    static HistoryEntry recents() { return HistoryEntry(Kind::Recents, {}); }

    Kind kind() const { return m_kind; }
    bool isRecents() const { return m_kind == Kind::Recents; }
    // The folder's path exactly as given; empty for Recents.
    QString path() const { return m_path; }

    // Folders compare by their path text as given: "/a" and "/a/" are two entries.
    bool operator==(const HistoryEntry &other) const = default;

private:
    HistoryEntry(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}

    Kind m_kind;
    QString m_path;
};
