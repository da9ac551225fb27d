#pragma once

#include <QString>

// What a file is, judged by its name alone (the freedesktop MIME globs), so
// local and remote entries are described alike without reading any content.
namespace FileKind {

// Whether the name's type is an image type; false when the name has no known type.
bool isImageName(const QString &name);
// The type's description ("PNG image"), or "Document" when there is none.
QString descriptionForName(const QString &name);

}
