/*
 * Rebuilds the key list from the names in ~/.ssh and swaps it in, with a signal, only when it
 * differs from the held one.
 */
#include "services/sftp/SSHKeyService.h"

#include <QDir>

#include <algorithm>

void SSHKeyService::loadKeys()
{
    static const QSet<QString> excludedFiles = {QStringLiteral("known_hosts"), QStringLiteral("known_hosts.old"),
                                                QStringLiteral("config"), QStringLiteral("authorized_keys"),
                                                QStringLiteral("environment")};
    const QDir folder(QDir::homePath() + QStringLiteral("/.ssh"));
    QList<SSHKey> keys;
    // Without QDir::Hidden, names starting with a dot are left out; QDir::System keeps broken
    // links in.
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.endsWith(QLatin1String(".pub")) || excludedFiles.contains(name) || name.contains(u'.'))
            continue;
        keys.append(SSHKey::fromPath(folder.filePath(name)));
    }
    // By character code, as the key names are shown: "Id_backup" before "id_rsa".
    std::sort(keys.begin(), keys.end(), [](const SSHKey &a, const SSHKey &b) { return a.name < b.name; });
    // Sorted first, so a mere change of listing order is no difference; an empty first load emits
    // nothing.
    if (keys == m_availableKeys)
        return;
    m_availableKeys = std::move(keys);
    Q_EMIT availableKeysChanged();
}
