#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUrl>

// One private key file offered for an SFTP connection.
struct SSHKey
{
    QString id;   // the key file's "file://" URL as text; the identity in lists
    QString name; // the file's name
    QUrl path;    // the key file

    static SSHKey fromPath(const QString &filePath);

    bool operator==(const SSHKey &other) const = default;
};

size_t qHash(const SSHKey &key, size_t seed = 0) noexcept;
