#pragma once

#include <QString>

#include <optional>

// What a text typed into a pane's path field means, and where it leads. All
// functions are pure apart from the tilde expansion, which reads the user
// database; none touches a file system.
namespace TypedPath {

// The named place the path field offers and accepts (any letter case).
inline constexpr auto recentsName = "Recents";

// Trims white space and line ends, then one pair of matching quotation marks.
QString normalize(const QString &text);
// An absolute, cleaned local path for typed text: a path, "~", "~/x",
// "~user/x" or a file:// URL (percent-escapes decoded). Nothing for relative
// text, an unknown user, or a text that holds NUL or another control
// character once decoded (no such path can be meant, and it must never reach
// a file-system call).
std::optional<QString> resolveLocal(const QString &text);
// An absolute remote path: "/" followed by the pieces of the text without
// empty, "." and ".." pieces (".." takes the piece before it away). Nothing
// for text not starting with "/" or holding control characters.
std::optional<QString> normalizeRemote(const QString &text);

// Whether the trimmed text is a path rather than a word to search folders
// by: empty, starting with "/", "~", "'" or "\"", or a file:// URL.
bool looksLikePath(const QString &trimmed);
// Whether the text asks for the Recents place.
bool isRecents(const QString &trimmed);
// "Recents" when the text is a shorter case-insensitive start of it.
std::optional<QString> recentsCompletion(const QString &text);
// The text shown beside the field after a failed submit.
QString failureMessage(const QString &text, bool searchAvailable);

}
