#include "platform/StoredPath.h"

#include "platform/NativePath.h"
#include "platform/UserDefaults.h"

void StoredPath::write(UserDefaults &defaults, const QString &key, const QString &path)
{
    defaults.setValue(key, NativePath::hasRawBytes(path) ? QVariant(NativePath::encode(path)) : QVariant(path));
}

QString StoredPath::read(const UserDefaults &defaults, const QString &key)
{
    const QVariant value = defaults.value(key);
    if (value.typeId() == QMetaType::QByteArray)
        return NativePath::decode(value.toByteArray());
    return value.isValid() && value.canConvert<QString>() ? value.toString() : QString();
}
