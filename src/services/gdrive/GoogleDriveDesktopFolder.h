#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

// One account folder of the Drive for desktop sync application, named
// "GoogleDrive-" followed by the account, under "$HOME/Library/CloudStorage".
// A plain value.
class GoogleDriveDesktopFolder
{
public:
    static inline const QString namePrefix = QStringLiteral("GoogleDrive-");
    // An account folder holding an item of this name is not offered.
    static inline const QString ignoreMarker = QStringLiteral(".drive_fs_ignore_preserved_domain");

    explicit GoogleDriveDesktopFolder(QString path) : m_path(std::move(path)) {}

    // The folder's path as listed (not cleaned, links not resolved); the identity in lists.
    QString id() const { return m_path; }
    QString path() const { return m_path; }
    // The folder's name without its first 12 characters (the prefix's length).
    QString accountEmail() const;

    bool operator==(const GoogleDriveDesktopFolder &other) const = default;

    // Where account folders are looked for.
    static QString cloudStoragePath();
    // Every account folder, by account (letter case ignored, numbers by value;
    // equal accounts keep their listing order). Never fails: a folder that
    // cannot be read gives none. Blocking: an account folder may be a mount
    // that does not answer, so its marker test has a time limit, and one that
    // has not answered by then counts as absent (the folder is offered).
    static QList<GoogleDriveDesktopFolder> discoverAll();
    // discoverAll on a thread of its own, for the GUI thread: a listing stuck
    // in a dead mount holds no pool thread and nobody waits for it at exit.
    static QCoro::Task<QList<GoogleDriveDesktopFolder>> discover();
    // The page that explains how to set up Drive for desktop syncing here.
    static QUrl installerURL();

private:
    QString m_path;
};
