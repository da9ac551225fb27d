#pragma once

#include "services/pane/TypedPathReadings.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class PathCompleterLoad;
class RemoteCancellation;

// Proposes one completion for a path typed into a pane's path field: when the
// text is an absolute path whose last component begins a subfolder's name, the
// full path of the best matching subfolder. Listings are cached per side
// ("scope") and folder until reset(); a folder being listed is not listed
// again by a second request. Each request may carry a stop: a listing ends
// (uncached) once every request waiting for it has stopped, so a key that
// supersedes the last one's request leaves nothing of it running but what
// it needs itself. GUI thread only.
class PathCompleter : public QObject
{
    Q_OBJECT
public:
    using Subfolders = TypedPathReadings::Subfolders;
    // A folder's immediate subfolders, or why there are none to tell;
    // stopped early, where the lister can, once stop is cancelled.
    using ListChildren = std::function<QCoro::Task<Subfolders>(QString folderPath, std::shared_ptr<RemoteCancellation> stop)>;

    static constexpr auto localScope = "local";

    explicit PathCompleter(QObject *parent = nullptr);
    ~PathCompleter() override;

    QCoro::Task<std::optional<QString>> completion(QString text, QString scope, ListChildren listChildren,
                                                   std::shared_ptr<RemoteCancellation> stop = {});
    // The folder's subfolders, cached or listed. Throws the cancelled error
    // once stop is cancelled while it waits.
    QCoro::Task<Subfolders> loadChildren(QString folderPath, QString scope, ListChildren listChildren,
                                         std::shared_ptr<RemoteCancellation> stop = {});
    // Forgets every listing; loads still running finish for their callers but are not cached.
    void reset();

    // Lists subfolders of the local disk on a worker thread (links to folders count, hidden ones too).
    static ListChildren localLister();
    static std::optional<QStringList> localSubfolderNames(const QString &folderPath);

private:
    // Lists a folder for everybody waiting on load, and keeps what it found.
    static QCoro::Task<> runLoad(QPointer<PathCompleter> self, QString key, QString folderPath,
                                 ListChildren listChildren, std::shared_ptr<PathCompleterLoad> load);

    QHash<QString, Subfolders> m_cache;
    QHash<QString, std::shared_ptr<PathCompleterLoad>> m_loads;
    quint64 m_generation = 0;
};
