#pragma once

#include "models/RemoteFileItem.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class RemoteFileService;

// The folder sizes of one remote pane: what was measured or found while the
// pane is shown, which folders are being measured now, and a revision that
// rises with every change so the table knows to redraw its size columns.
// GUI thread only.
class RemoteFolderSizeManager : public QObject
{
    Q_OBJECT
public:
    explicit RemoteFolderSizeManager(QObject *parent = nullptr);
    ~RemoteFolderSizeManager() override;

    // Keyed by item id.
    const QHash<QString, qint64> &sizes() const { return m_sizes; }
    const QSet<QString> &calculating() const { return m_calculating; }
    int revision() const { return m_revision; }

    // The size measured in this pane, else the stored one of the connection.
    std::optional<qint64> size(const RemoteFileItem &item, const QString &connectionId) const;
    // Measures a folder once: nothing while it is measured or has a size here.
    void calculate(const RemoteFileItem &item, std::shared_ptr<RemoteFileService> fileService);
    // Forgets the sizes of those folders that are not being measured; the
    // stored records stay, so such a folder shows its stored size again.
    void invalidate(const QList<RemoteFileItem> &items);
    // Measures a folder again, also when a size is known.
    void recalculate(const RemoteFileItem &item, std::shared_ptr<RemoteFileService> fileService);

Q_SIGNALS:
    void revisionChanged(int revision);

private:
    void bump();
    static QCoro::Task<> measure(QPointer<RemoteFolderSizeManager> self, RemoteFileItem item,
                                 std::shared_ptr<RemoteFileService> fileService, bool fresh);

    QHash<QString, qint64> m_sizes;
    QSet<QString> m_calculating;
    int m_revision = 0;
};
