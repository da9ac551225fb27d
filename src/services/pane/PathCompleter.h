#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class PathCompleterLoad;

// Proposes one completion for a path typed into a pane's path field: when the
// text is an absolute path whose last component begins a subfolder's name, the
// full path of the best matching subfolder. Listings are cached per side
// ("scope") and folder until reset(); a folder being listed is not listed
// again by a second request. GUI thread only.
class PathCompleter : public QObject
{
    Q_OBJECT
public:
    // The names of a folder's immediate subfolders, or nothing when it cannot be listed.
    using ListChildren = std::function<QCoro::Task<std::optional<QStringList>>(QString folderPath)>;

    static constexpr auto localScope = "local";

    explicit PathCompleter(QObject *parent = nullptr);
    ~PathCompleter() override;

    QCoro::Task<std::optional<QString>> completion(QString text, QString scope, ListChildren listChildren);
    QCoro::Task<QStringList> loadChildren(QString folderPath, QString scope, ListChildren listChildren);
    // Forgets every listing; loads still running finish for their callers but are not cached.
    void reset();

    // Lists subfolders of the local disk on a worker thread (links to folders count, hidden ones too).
    static ListChildren localLister();
    static std::optional<QStringList> localSubfolderNames(const QString &folderPath);

private:
    QHash<QString, QStringList> m_cache;
    QHash<QString, std::shared_ptr<PathCompleterLoad>> m_loads;
    quint64 m_generation = 0;
};
