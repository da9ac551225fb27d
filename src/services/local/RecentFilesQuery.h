#pragma once

#include "models/FileItem.h"
#include "platform/MetadataQuery.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class RecentFolderStore;

// Recents: one flat list, newest first, of files used or added in the last
// week (those of the recently-used list, and the documents modified under the
// home folder, for the programs that keep no list) and, when folders are
// included, of folders recently added under Desktop, Documents and Downloads
// and folders recently visited in Corvanthel. The whole list is rebuilt on every change of a source and
// handed to the update callback on the GUI thread. A rebuild never reads the
// disk: the sources' workers have read everything it needs, identities of
// files included. No list is handed over before every source has gathered
// once: a list without the slowest source (the walk of home) would say there
// is nothing recent when there is.
class RecentFilesQuery : public QObject
{
    Q_OBJECT
public:
    using UpdateHandler = std::function<void(QList<FileItem>)>;
    enum class SourceKind { files, modifiedFiles, addedFolders, visitedFolders };
    using QueryFactory = std::function<std::unique_ptr<MetadataQuery>(SourceKind kind)>;

    static constexpr auto includeFoldersKey = "recentsIncludeFolders";
    static constexpr int maximumItems = 500;

    struct Source
    {
        std::unique_ptr<MetadataQuery> query;
        QStringList dateKeys;
        std::function<bool(const QString &)> includes;
    };

    struct Hit
    {
        qint64 date = 0; // milliseconds since the epoch
        std::optional<MetadataItem> result;
    };

    explicit RecentFilesQuery(QObject *parent = nullptr);
    ~RecentFilesQuery() override;

    // Stops whatever runs and starts the sources; false (with everything stopped)
    // when the index cannot be read. The first list comes once every source has gathered.
    bool start(bool includeHidden, bool includeFolders, UpdateHandler onUpdate);
    void stop();
    bool isRunning() const { return !m_sources.empty(); }

    // "recentsIncludeFolders": its value when stored as a boolean, else true.
    static bool includeFoldersPreference();
    // Whether a path is at most two levels below one of the folders (Desktop, Documents, Downloads).
    static bool includesRecentFolder(const QString &path, const QStringList &standardFolders);

    // Tests supply their own index queries (none for a kind leaves its source out) and visit store.
    void setQueryFactory(QueryFactory factory) { m_queryFactory = std::move(factory); }
    void setFolderStore(RecentFolderStore *store) { m_folderStore = store; }

    void rebuild();

private:
    static FileItem makeItem(const QString &path, const Hit &hit);
    static QString identityKey(const QString &path, const Hit &hit);
    RecentFolderStore &folderStore() const;

    std::vector<Source> m_sources;
    // Visited folders as the disk has them, read on a worker like the sources.
    std::unique_ptr<MetadataQuery> m_visitedFolders;
    QList<QMetaObject::Connection> m_observers;
    // The sources whose first gathering has not ended.
    QSet<const MetadataQuery *> m_awaited;
    QTimer m_awaitedTimer;
    bool m_includeHidden = false;
    bool m_includeFolders = true;
    UpdateHandler m_onUpdate;
    QueryFactory m_queryFactory;
    RecentFolderStore *m_folderStore = nullptr;
};
