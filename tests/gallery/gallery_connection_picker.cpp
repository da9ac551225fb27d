// The connection picker of a remote pane with no connection attached, and
// saved-connection rows in each state an SFTP session can be in, beside
// S3 and Google Drive rows.
#include "GalleryRegistry.h"


#include "models/GoogleDriveConnection.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/SavedConnectionRow.h"
#include "views/remote/SavedConnectionsList.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// One store for the run, with a connection of each kind.
ModelContext &sampleStore()
{
    // Statics are destroyed in reverse order, so the container goes before the folder that holds
    // its store file. Swapping the two lines would delete the folder under an open store.
    static QTemporaryDir dir;
    static ModelContainer container(dir.filePath(QStringLiteral("default.store")));
    // The initializer of a static runs once, on the first call. Three pages use this store, and
    // without the guard each further call would insert the same connections again.
    static const bool filled = [] {
        ModelContext &context = container.mainContext();
        context.insert(std::make_unique<SFTPConnection>(QStringLiteral("Build server"), QStringLiteral("build.example.com"),
                                                        22, QStringLiteral("deploy"), QStringLiteral("~/.ssh/id_ed25519")));
        context.insert(std::make_unique<S3Connection>(QStringLiteral("Photo archive"),
                                                      QStringLiteral("https://s3.eu-central-1.example.com"),
                                                      QStringLiteral("eu-central-1"), QStringLiteral("photos-2026"),
                                                      QStringLiteral("AKIDEXAMPLE"), true));
        context.insert(std::make_unique<GoogleDriveConnection>(QStringLiteral("Family Drive"),
                                                               QStringLiteral("ann@example.com"), QStringLiteral("Ann")));
        // Saved once after the three inserts, so callers get a context with no changes pending
        // from the filling.
        context.save();
        return true;
    }();
    // The variable exists for the side effect of its initializer and is not read anywhere, which
    // would otherwise draw a compiler warning.
    Q_UNUSED(filled)
    return container.mainContext();
}

const GalleryPage pickerPage({QStringLiteral("connection-picker"), QSize(640, 620),
                              [] {
                                  // The callback for a chosen connection does nothing, so the page
                                  // has no session to open.
                                  return static_cast<QWidget *>(
                                      new RemoteContentView(sampleStore(), nullptr, [](const SavedRemoteConnection &) {}));
                              },
                              [](QWidget *page) {
                                  // The pointer over the S3 tile and the first row.
                                  auto *picker = static_cast<RemoteContentView *>(page);
                                  // The hover state is set directly, with no real pointer
                                  // involved. The index depends on the order of the tiles, and
                                  // at() needs at least two of them.
                                  picker->tiles().at(1)->setHovered(true);
                                  // first() must not be called on an empty list, hence the check
                                  // before the row is hovered.
                                  if (!picker->savedConnections()->rows().isEmpty())
                                      picker->savedConnections()->rows().first()->setHovered(true);
                              }});

// The keys on the first saved connection, where a disconnect leaves them.
const GalleryPage pickerFocusPage({QStringLiteral("connection-picker-focus"), QSize(640, 620),
                                   [] {
                                       // Built with the same arguments as the picker page. What
                                       // differs is the second callback, which moves the focus
                                       // instead of setting hover states.
                                       return static_cast<QWidget *>(new RemoteContentView(
                                           sampleStore(), nullptr, [](const SavedRemoteConnection &) {}));
                                   },
                                   [](QWidget *page) { static_cast<RemoteContentView *>(page)->takeFocus(); }});

// Makes one row in a given state. The defaults suit a row that is neither connected nor hovered,
// so only the connected sample passes a start time and a hover flag.
SavedConnectionRow *row(const SavedRemoteConnection &connection, ConnectionState state,
                        std::optional<QDateTime> connectedAt = std::nullopt, bool hovered = false)
{
    auto *made = new SavedConnectionRow(connection, {state, connectedAt, true, true}, {});
    made->setHovered(hovered);
    return made;
}

const GalleryPage rowsPage({QStringLiteral("saved-connection-rows"), QSize(560, 520),
                            [] {
                                ModelContext &context = sampleStore();
                                // first() requires a result, and sampleStore() guarantees one
                                // because it inserts a connection of each of the three kinds.
                                const SavedRemoteConnection sftp(context.fetch<SFTPConnection>().first());
                                const SavedRemoteConnection s3(context.fetch<S3Connection>().first());
                                const SavedRemoteConnection drive(context.fetch<GoogleDriveConnection>().first());
                                // 3600 + 62 seconds is 1 hour, 1 minute and 2 seconds. Counting
                                // back from now keeps the time since connecting the same in each
                                // run, which a fixed date would not.
                                const QDateTime since = QDateTime::currentDateTime().addSecs(-(3600 + 62));
                                // Four rows share the one SFTP connection, so whatever differs
                                // between them comes from the state, the start time and the hover
                                // flag. S3 and Google Drive get one disconnected row each.
                                return galleryColumn(
                                    QStringLiteral("Saved connections"),
                                    {
                                        {QStringLiteral("SFTP, not connected"), row(sftp, ConnectionState::disconnected())},
                                        {QStringLiteral("connecting"), row(sftp, ConnectionState::connecting())},
                                        {QStringLiteral("connected, hovered"),
                                         row(sftp, ConnectionState::connected(), since, true)},
                                        {QStringLiteral("failed"),
                                         row(sftp, ConnectionState::error(QStringLiteral(
                                                       "Permission denied (publickey) while connecting to the server")))},
                                        {QStringLiteral("S3"), row(s3, ConnectionState::disconnected())},
                                        {QStringLiteral("Google Drive"), row(drive, ConnectionState::disconnected())},
                                    });
                            },
                            {}});

const GalleryPage emptyListPage({QStringLiteral("saved-connections-empty"), QSize(520, 200),
                                 [] {
                                     // The sample store has three connections once filled, so an
                                     // empty list needs a store of its own. Both objects are
                                     // static because the list works on the container's context
                                     // after this builder has returned, and the folder comes first
                                     // so that it is removed last.
                                     static QTemporaryDir dir;
                                     static ModelContainer empty(dir.filePath(QStringLiteral("empty.store")));
                                     return static_cast<QWidget *>(new SavedConnectionsList(
                                         empty.mainContext(), nullptr, [](const SavedRemoteConnection &) {},
                                         [](const SavedRemoteConnection &) {}));
                                 },
                                 {}});

}
