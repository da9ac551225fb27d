/*
 * Lets SFTP, S3 and Google Drive connections be listed, sorted and labelled as one type. Each
 * value holds a plain pointer to its model, so the model must outlive it. Shared facts are read
 * through model(), while the subtitles branch on the kind through the typed accessors, which give
 * null for the other kinds. listed() merges the kinds into one order set by sortsBefore.
 */
#include "models/SavedRemoteConnection.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace {

// Sorts its own copy, so the caller's list keeps its order. Models created at the same moment stay
// in the order given.
template <typename Model>
QList<Model *> oldestFirst(QList<Model *> models)
{
    std::stable_sort(models.begin(), models.end(),
                     [](const Model *a, const Model *b) { return a->createdAt() < b->createdAt(); });
    return models;
}

} // namespace

SavedRemoteConnection::SavedRemoteConnection(SFTPConnection *connection)
    : m_model(connection)
{
}

SavedRemoteConnection::SavedRemoteConnection(S3Connection *connection)
    : m_model(connection)
{
}

SavedRemoteConnection::SavedRemoteConnection(GoogleDriveConnection *connection)
    : m_model(connection)
{
}

SFTPConnection *SavedRemoteConnection::sftp() const
{
    // get_if returns the address of the stored pointer, or null when another kind is held, hence
    // the extra dereference.
    const auto *model = std::get_if<SFTPConnection *>(&m_model);
    return model ? *model : nullptr;
}

S3Connection *SavedRemoteConnection::s3() const
{
    const auto *model = std::get_if<S3Connection *>(&m_model);
    return model ? *model : nullptr;
}

GoogleDriveConnection *SavedRemoteConnection::googleDrive() const
{
    const auto *model = std::get_if<GoogleDriveConnection *>(&m_model);
    return model ? *model : nullptr;
}

ConnectionModel *SavedRemoteConnection::model() const
{
    // Each stored pointer converts to the shared base, so one lambda serves all kinds.
    return std::visit([](ConnectionModel *model) { return model; }, m_model);
}

QString SavedRemoteConnection::uuid() const
{
    return model()->uuid();
}

QString SavedRemoteConnection::name() const
{
    return model()->name();
}

QDateTime SavedRemoteConnection::createdAt() const
{
    return model()->createdAt();
}

std::optional<qint64> SavedRemoteConnection::sortIndex() const
{
    return model()->sortIndex();
}

QString SavedRemoteConnection::subtitle() const
{
    if (const SFTPConnection *model = sftp())
        return model->username() + QLatin1Char('@') + model->server() + QLatin1Char(':')
            + QString::number(model->port());
    if (const S3Connection *model = s3())
        return model->subtitle();
    // Neither of the other kinds is held here, so the pointer comes from the Google Drive case. A
    // further kind would need its own branch above this line, here and in subtitleWithoutAddress.
    return googleDrive()->accountEmail();
}

QString SavedRemoteConnection::subtitleWithoutAddress() const
{
    if (const SFTPConnection *model = sftp())
        return model->username();
    if (const S3Connection *model = s3())
        return model->bucket();
    // The account name can be empty, so a fixed label stands in to keep the subtitle from being
    // blank.
    const QString accountName = googleDrive()->accountName();
    return accountName.isEmpty() ? QStringLiteral("Google Drive") : accountName;
}

QString SavedRemoteConnection::shownSubtitle() const
{
    // Read on each call, so a changed setting shows the next time the subtitle is asked for.
    const bool hide = UserDefaults::standard().boolValue(QLatin1String(hideAddressesKey), hideAddressesDefault);
    return hide ? subtitleWithoutAddress() : subtitle();
}

// Placed connections come before unplaced ones, lower index first; creation time decides between
// equal indexes or two unplaced entries. With indexes 2, none and 0 the order is 0, 2, none.
bool SavedRemoteConnection::sortsBefore(const SavedRemoteConnection &first, const SavedRemoteConnection &second)
{
    const std::optional<qint64> a = first.sortIndex();
    const std::optional<qint64> b = second.sortIndex();
    if (a.has_value() != b.has_value())
        return a.has_value();
    // Both have an index or neither does by now, so testing a also covers b.
    if (a && *a != *b)
        return *a < *b;
    return first.createdAt() < second.createdAt();
}

QList<SavedRemoteConnection> SavedRemoteConnection::listed(const QList<SFTPConnection *> &sftp,
                                                           const QList<S3Connection *> &s3,
                                                           const QList<GoogleDriveConnection *> &googleDrive)
{
    QList<SavedRemoteConnection> list;
    list.reserve(sftp.size() + s3.size() + googleDrive.size());
    for (SFTPConnection *model : oldestFirst(sftp))
        list.append(model);
    for (S3Connection *model : oldestFirst(s3))
        list.append(model);
    for (GoogleDriveConnection *model : oldestFirst(googleDrive))
        list.append(model);
    // The sort is stable, so entries that tie on index and creation time keep the order built
    // above: SFTP, then S3, then Google Drive.
    std::stable_sort(list.begin(), list.end(), &SavedRemoteConnection::sortsBefore);
    return list;
}

QList<SavedRemoteConnection> SavedRemoteConnection::listed(ModelContext &context)
{
    return listed(context.fetch<SFTPConnection>(), context.fetch<S3Connection>(),
                  context.fetch<GoogleDriveConnection>());
}

size_t qHash(const SavedRemoteConnection &connection, size_t seed) noexcept
{
    // Uses the uuid alone, so a rename or a new sort index leaves the hash unchanged.
    return qHash(connection.uuid(), seed);
}
