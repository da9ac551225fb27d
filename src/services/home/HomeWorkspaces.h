#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class ModelContext;
class Workspace;

// Every saved workspace, newest first (by creation, so updating or renaming
// one does not move it), read again whenever the store saves workspaces.
// GUI thread only.
class HomeWorkspaces : public QObject
{
    Q_OBJECT
public:
    explicit HomeWorkspaces(ModelContext *context, QObject *parent = nullptr);

    const QList<Workspace *> &workspaces() const { return m_workspaces; }

Q_SIGNALS:
    void changed();

private:
    void reload();

    QPointer<ModelContext> m_context;
    QList<Workspace *> m_workspaces;
};
