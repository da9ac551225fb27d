#pragma once

#include "models/SSHKey.h"

#include <QList>
#include <QObject>
#include <QSet>

// The private key files in ~/.ssh, offered by the SFTP connection sheet.
// Chosen by file name alone; no key is ever opened.
class SSHKeyService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QList<SSHKey> &availableKeys() const { return m_availableKeys; }
    // Reads ~/.ssh again: no hidden files, no ".pub", no known_hosts, config,
    // authorized_keys or environment, nothing with a "." in its name; sorted
    // by name, upper case first. A folder that cannot be read gives no keys.
    void loadKeys();

Q_SIGNALS:
    void availableKeysChanged();

private:
    QList<SSHKey> m_availableKeys;
};
