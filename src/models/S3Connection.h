#pragma once

#include "models/ConnectionModel.h"

// A saved S3 bucket. The secret access key is never kept here: it lives in
// the keychain under secretKeychainAccount().
class S3Connection : public ConnectionModel
{
    Q_OBJECT
public:
    // A new, unsaved connection with a fresh uuid, created now, never used or placed.
    S3Connection(const QString &name, const QString &endpoint, const QString &region, const QString &bucket,
                 const QString &accessKeyId, bool usePathStyle);

    static const EntityDescription &entityDescription();
    const EntityDescription &entity() const override { return entityDescription(); }

    static QString secretKeychainAccount(const QString &uuid);
    QString secretKeychainAccount() const { return secretKeychainAccount(m_uuid); }

    // The host of an endpoint written as a URL with an authority, exactly as
    // typed: case and percent-escapes kept, without user info, port or
    // brackets. Nothing for a bare host name ("s3.example.com" or
    // "s3.example.com:9000" is not a URL with a host) or a text that is no URL.
    static std::optional<QString> hostAsWritten(const QString &endpoint);
    // "bucket · host", or "bucket · endpoint" when the endpoint has no host.
    static QString subtitle(const QString &bucket, const QString &endpoint);
    QString subtitle() const { return subtitle(m_bucket, m_endpoint); }

    QString endpoint() const { return m_endpoint; }
    QString region() const { return m_region; }
    QString bucket() const { return m_bucket; }
    QString accessKeyId() const { return m_accessKeyId; }
    bool usePathStyle() const { return m_usePathStyle; }

    void setEndpoint(const QString &endpoint);
    void setRegion(const QString &region);
    void setBucket(const QString &bucket);
    void setAccessKeyId(const QString &accessKeyId);
    void setUsePathStyle(bool usePathStyle);

Q_SIGNALS:
    void endpointChanged();
    void regionChanged();
    void bucketChanged();
    void accessKeyIdChanged();
    void usePathStyleChanged();

private:
    S3Connection();

    QString m_endpoint;
    QString m_region;
    QString m_bucket;
    QString m_accessKeyId;
    bool m_usePathStyle = false;
};
