#pragma once

#include "models/PanePosition.h"
#include "models/RemoteFileItem.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class RemoteBackend;

// The model of one remote pane: the backend it drives and what the pane
// shows of it. Lives on the GUI thread; every operation resumes there after
// each backend call. Setters notify only on a change.
class RemoteFileService : public QObject
{
    Q_OBJECT
public:
    RemoteFileService(std::shared_ptr<RemoteBackend> backend, PanePosition panePosition, QObject *parent = nullptr);
    ~RemoteFileService() override;

    const std::shared_ptr<RemoteBackend> &backend() const { return m_backend; }
    PanePosition panePosition() const { return m_panePosition; }

    // The listing of the current folder, in the backend's order.
    const QList<RemoteFileItem> &items() const { return m_items; }
    void setItems(QList<RemoteFileItem> items);
    QSet<QString> itemNames() const;

    bool isLoading() const { return m_isLoading; }
    // The text of the last failed listing; cleared when a listing starts.
    const std::optional<QString> &error() const { return m_error; }
    bool showHiddenFiles() const { return m_showHiddenFiles; }

    // The sum of the URLs' sizes when every one is a regular file and the sum
    // is at least 1 byte; otherwise no total.
    static std::optional<qint64> uploadTotalSize(const QList<QUrl> &urls);
    static QString uploadCompletionText(int count);
    // Progress of a transfer toast that is still running: completed only
    // rises and never passes a present total.
    static void applyProgress(const QUuid &toastId, const std::optional<QString> &title, qint64 value,
                              std::optional<qint64> total);
    // "remotePath_" + pane + "_" + connection id: the pane's last folder there.
    QString lastPathKey() const;

    // Lists path, publishes the listing and remembers the path; false on failure.
    QCoro::Task<bool> loadDirectory(QString path);
    // Lists the backend's current folder again.
    QCoro::Task<> refresh();

    // Uploads local files and folders into the current folder with a progress
    // toast; each new item is listed before its transfer starts and taken out
    // again if that transfer fails. Stops at the first failure and throws it.
    // Returns the number of URLs.
    QCoro::Task<int> upload(QList<QUrl> urls);
    // Deletes the items one after the other. They leave the listing at once;
    // at the first failure the listing is put back as it was and the error
    // is thrown. Returns the number of items.
    QCoro::Task<int> deleteItems(QList<RemoteFileItem> items);
    // Creates a folder called name in the current folder and lists the folder
    // again; returns the name. A name that could leave the folder ("/", NUL,
    // "." or "..") is refused with a RemoteError.
    QCoro::Task<QString> createFolder(QString name);

Q_SIGNALS:
    void itemsChanged();
    void isLoadingChanged();
    void errorChanged();

private:
    void setLoading(bool loading);
    void setError(std::optional<QString> error);

    std::shared_ptr<RemoteBackend> m_backend;
    PanePosition m_panePosition;
    QList<RemoteFileItem> m_items;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    bool m_showHiddenFiles = false;
};
