#pragma once

#include "models/RemoteFileItem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The names of a server's owners and groups by their numbers, for a listing
// that gives numbers (find's %U and %G). A look-up for every entry reads
// the server's user database again each time, so each number is asked of
// the server once while the session lasts, all that a listing brings in
// one command; one the server has no name for stands for itself, as "ls"
// shows it.
class SFTPOwnerNames
{
public:
    struct Asking
    {
        QStringList users;
        QStringList groups;
        // What the server is asked (the user database's lines for the
        // users, from getent or else /etc/passwd, a NUL, the group
        // database's for the groups); empty where nothing is to be asked.
        QByteArray command;
    };
    // The owners and groups of items not known yet, and how to ask for them.
    Asking asking(const QList<RemoteFileItem> &items) const;
    // The server's answer to asked's command: every number asked is known
    // from now on, by its name or by itself.
    void learn(const Asking &asked, QByteArrayView answer);
    // Puts the names known in place of the numbers of items' owners and groups.
    void name(QList<RemoteFileItem> &items) const;
    void clear();

private:
    QHash<QString, QString> m_users;
    QHash<QString, QString> m_groups;
};
