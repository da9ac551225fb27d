#pragma once

#include <QString>

#include <optional>

// The map between a pane's absolute folder paths and a bucket's flat keys:
// /photos/2024 is listed under the prefix "photos/2024/", the bucket root
// under the empty prefix.
namespace S3KeyPaths {

// Without leading and trailing "/"; inner ones, doubled too, stay.
QString s3TrimSlashes(const QString &path);
// The prefix a folder's children are listed under: trimmed path + "/", or "" for the root.
QString s3FolderPrefix(const QString &path);
// "/" + key without its trailing "/"; "/" when nothing is left.
QString s3KeyToPath(const QString &key);
// The text after the last "/" once trailing "/" are removed.
QString s3LastPathComponent(const QString &key);
// The name of an entry of a delimited listing of `prefix`: a key directly
// below it, or a common prefix (which ends in the one "/" of the delimiter).
// Nothing when the entry cannot be a row of its own, whose path leads back
// to exactly this entry: an empty name (the key "d//x.txt" below "d/"),
// "." or "..", or an entry that is not below the prefix at all.
std::optional<QString> s3ChildName(const QString &entry, const QString &prefix, bool isCommonPrefix);

}
