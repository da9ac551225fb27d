/*
 * Builds a key entry from a local path and hashes the fields its equality compares.
 */
#include "models/SSHKey.h"

SSHKey SSHKey::fromPath(const QString &filePath)
{
    const QUrl url = QUrl::fromLocalFile(filePath);
    return {url.toString(QUrl::FullyEncoded), url.fileName(), url};
}

size_t qHash(const SSHKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.id, key.name, key.path);
}
