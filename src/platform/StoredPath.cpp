/*
 * Converts between a path and its stored variant, choosing text or bytes by the path's content on
 * writing and by the variant's type on reading.
 */
#include "platform/StoredPath.h"

#include "platform/NativePath.h"
#include "platform/UserDefaults.h"

QVariant StoredPath::value(const QString &path)
{
    return NativePath::hasRawBytes(path) ? QVariant(NativePath::encode(path)) : QVariant(path);
}

QString StoredPath::path(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return NativePath::decode(value.toByteArray());
    // An invalid variant, or one with no text form, gives an empty path.
    return value.isValid() && value.canConvert<QString>() ? value.toString() : QString();
}

void StoredPath::write(UserDefaults &defaults, const QString &key, const QString &path)
{
    defaults.setValue(key, value(path));
}

QString StoredPath::read(const UserDefaults &defaults, const QString &key)
{
    return path(defaults.value(key));
}
