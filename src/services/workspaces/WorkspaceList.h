#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class ModelContext;
class Workspace;

// The saved workspaces as every list shows them: newest created first, so
// renaming or updating one never moves it. Live: it reads the store again
// after each save (and rollback) that touched workspaces, and tells its
// views with changed(). The objects belong to the model context.
class WorkspaceList : public QObject
{
    Q_OBJECT
public:
    explicit WorkspaceList(ModelContext *context, QObject *parent = nullptr);

    const QList<Workspace *> &workspaces() const { return m_workspaces; }
    bool isEmpty() const { return m_workspaces.isEmpty(); }
    // Reads the store again; a failure to read leaves the list empty and is logged.
    void reload();

    // Newest created first; equal times by id, so the order never depends on the store's.
    static void sortNewestFirst(QList<Workspace *> &workspaces);

Q_SIGNALS:
    void changed();

private:
    QPointer<ModelContext> m_context;
    QList<Workspace *> m_workspaces;
};
