#pragma once

#include "models/ConnectionType.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

class ConnectionModel;
class GoogleDriveConnection;
class ModelContext;
class S3Connection;
class SFTPConnection;

// A saved connection of any kind, as the lists, cards and the coordinator
// handle it. It points at the live model object, so every read sees the
// stored record as it is now. Values are equal when their uuids are, whatever
// their kinds.
class SavedRemoteConnection
{
public:
    // The user setting that chooses between subtitle() and subtitleWithoutAddress().
    static constexpr auto hideAddressesKey = "hideConnectionAddresses";
    static constexpr bool hideAddressesDefault = true;

    SavedRemoteConnection(SFTPConnection *connection);
    SavedRemoteConnection(S3Connection *connection);
    SavedRemoteConnection(GoogleDriveConnection *connection);

    ConnectionType kind() const { return ConnectionType(m_model.index()); }
    // The model of the value's kind; null for the other kinds.
    SFTPConnection *sftp() const;
    S3Connection *s3() const;
    GoogleDriveConnection *googleDrive() const;
    // The model, whatever its kind.
    ConnectionModel *model() const;

    QString id() const { return uuid(); }
    QString uuid() const;
    QString name() const;
    QDateTime createdAt() const;
    std::optional<qint64> sortIndex() const;
    // Where the connection goes: "user@server:port", "bucket · host", or the account's e-mail.
    QString subtitle() const;
    // The same without anything that tells where the server is: the user
    // name, the bucket, or the account's name ("Google Drive" when it has none).
    QString subtitleWithoutAddress() const;
    // The one the views show, by the "hideConnectionAddresses" setting.
    QString shownSubtitle() const;

    // Placed connections first, by position (signed); the rest oldest first.
    // Equal positions fall back to the creation time; a full tie is unordered.
    static bool sortsBefore(const SavedRemoteConnection &first, const SavedRemoteConnection &second);
    // The saved-connections list: every SFTP, then S3, then Google Drive
    // connection, each kind oldest first, stably sorted by sortsBefore.
    static QList<SavedRemoteConnection> listed(const QList<SFTPConnection *> &sftp, const QList<S3Connection *> &s3,
                                               const QList<GoogleDriveConnection *> &googleDrive);
    // The same over every connection a model context holds; throws ModelStoreError.
    static QList<SavedRemoteConnection> listed(ModelContext &context);

    bool operator==(const SavedRemoteConnection &other) const { return uuid() == other.uuid(); }

private:
    // In the order of ConnectionType.
    std::variant<SFTPConnection *, S3Connection *, GoogleDriveConnection *> m_model;
};

size_t qHash(const SavedRemoteConnection &connection, size_t seed = 0) noexcept;
