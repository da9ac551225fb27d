#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

// The sidebar folder tree of one pane, as the pane's commands use it: after
// they change a folder's contents they ask the tree to load that folder's
// children again.
class FolderTreeService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Reloads the children of the folder when the tree shows it loaded;
    // otherwise only forgets its cached children. Never fails.
    virtual QCoro::Task<> reloadChildren(QString path) = 0;
};
