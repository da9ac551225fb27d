/*
 * Keeps the listing, loading flag and error shown for one pane, and changes them around coroutine
 * calls to the backend. The setters emit only on a real change. Each operation that goes on after
 * a co_await holds its own reference to the backend and a QPointer to this object, since the
 * service may be destroyed meanwhile; members are touched afterwards only if it still exists.
 */
#include "services/shared/RemoteFileService.h"

#include "models/PathText.h"
#include "platform/UserDefaults.h"
#include "services/shared/AppLogger.h"
#include "services/shared/RemoteBackend.h"
#include "services/shared/RemoteError.h"

#include <QPointer>

RemoteFileService::RemoteFileService(std::shared_ptr<RemoteBackend> backend, PanePosition panePosition,
                                     QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_panePosition(panePosition)
{
}

RemoteFileService::~RemoteFileService() = default;

void RemoteFileService::setItems(QList<RemoteFileItem> items)
{
    if (m_items == items)
        return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

QSet<QString> RemoteFileService::itemNames() const
{
    QSet<QString> names;
    names.reserve(m_items.size());
    for (const RemoteFileItem &item : m_items)
        names.insert(item.name);
    return names;
}

void RemoteFileService::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void RemoteFileService::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

QString RemoteFileService::childPath(const QString &currentPath, const QString &name)
{
    // The root already ends in a slash: "/" and "a" give "/a", while "/srv" and "a" give "/srv/a".
    return currentPath == QLatin1String("/") ? QLatin1Char('/') + name : currentPath + QLatin1Char('/') + name;
}

QString RemoteFileService::lastPathKey() const
{
    // One key for each pane and connection, so two panes on the same server remember separate
    // folders.
    return QStringLiteral("remotePath_%1_%2").arg(toText(m_panePosition), m_backend->connectionId());
}

QCoro::Task<bool> RemoteFileService::loadDirectory(QString path)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    setLoading(true);
    setError(std::nullopt);
    try {
        QList<RemoteFileItem> listing = co_await backend->navigate(path, m_showHiddenFiles);
        // The listing itself succeeded, so this still counts as success though nobody is left to
        // show it.
        if (!self)
            co_return true;
        setItems(std::move(listing));
        // Stored only after a successful listing, so a folder that failed to open is not
        // remembered.
        UserDefaults::standard().setValue(lastPathKey(), path);
        AppLogger::shared().logSettingChange(
            QStringLiteral("lastPath[%1][%2]").arg(toText(m_panePosition), backend->displayName()), path);
        setLoading(false);
        co_return true;
    } catch (const std::exception &error) {
        const QString text = userFacingText(error);
        LOG_ERROR_CAUSE(QStringLiteral("Failed to list remote directory ") + path, text);
        if (!self)
            co_return false;
        setError(text);
        // Clears the old entries, which belong to an earlier listing and not to the path that
        // failed.
        setItems({});
        setLoading(false);
    }
    co_return false;
}

QCoro::Task<> RemoteFileService::refresh()
{
    // A failed listing is reported through the error state, not thrown, so callers need not handle
    // it.
    co_await loadDirectory(m_backend->currentPath());
}

QCoro::Task<int> RemoteFileService::deleteItems(QList<RemoteFileItem> items)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    QSet<QString> paths;
    for (const RemoteFileItem &item : items)
        paths.insert(item.path);
    // The items vanish from the list before the server is asked; this snapshot restores them if a
    // deletion throws.
    const QList<RemoteFileItem> before = m_items;
    QList<RemoteFileItem> remaining;
    for (const RemoteFileItem &item : before) {
        if (!paths.contains(item.path))
            remaining.append(item);
    }
    setItems(std::move(remaining));

    try {
        // One at a time, so the first failure leaves the items after it untouched on the server.
        for (const RemoteFileItem &item : items)
            co_await backend->deleteItem(item.path, item.isDirectory);
    } catch (...) {
        // Items deleted before the failure reappear until the next listing.
        if (self)
            setItems(before);
        throw;
    }
    LOG_INFO(QStringLiteral("Deleted %1 item(s)").arg(items.size()));
    co_return int(items.size());
}

QCoro::Task<QString> RemoteFileService::createFolder(QString name)
{
    // Checked before the name is joined to a path, so a refused name never reaches the backend.
    if (!PathText::isPlainName(name))
        throw RemoteError(QStringLiteral("“%1” can’t be used as a folder name.").arg(name));
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    // Fixed before the wait, so later navigation cannot change where the folder is made.
    const QString path = childPath(backend->currentPath(), name);
    co_await backend->createFolder(path);
    if (self)
        co_await refresh();
    LOG_INFO(QStringLiteral("Created remote folder: ") + path);
    co_return name;
}
