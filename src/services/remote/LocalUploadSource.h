#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One local item an upload sends, as one look at the disk found it: its
// path and name keep their bytes (platform/NativePath), so a name that is
// not UTF-8 never turns into its look-alike. Links are followed, as the
// copy follows them. Touches the disk: probe off the GUI thread.
struct LocalUploadSource
{
    QString path;
    QString name;
    bool exists = false;
    int error = 0; // why the look found nothing there (an errno)
    bool isFolder = false;
    bool isRegularFile = false;
    qint64 size = 0;
    std::optional<qint64> modified; // milliseconds since the epoch

    static LocalUploadSource probe(const QUrl &url);
    static QList<LocalUploadSource> probeAll(const QList<QUrl> &urls);
};
