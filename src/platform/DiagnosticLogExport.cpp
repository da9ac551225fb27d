/*
 * Copies the log in pieces into a QSaveFile, whose commit at the end is the only step that touches
 * the destination.
 */
#include "platform/DiagnosticLogExport.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

std::optional<QString> DiagnosticLogExport::copyLog(const QString &logFile, const QString &destination)
{
    const QFileInfo target(destination);
    // Links are tested by themselves because exists() and isFile() follow them: a link to a
    // regular file would pass, and a dangling one would count as a free name.
    if (target.isSymLink() || (target.exists() && !target.isFile())) {
        return QStringLiteral("\"") + target.fileName()
            + (target.isDir() ? QStringLiteral("\" is a folder; choose a file name to export the log to.")
                              : QStringLiteral("\" is not a regular file; choose a file name to export the log to."));
    }
    QFile source(logFile);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("Couldn't read the log file: ") + source.errorString();
    QSaveFile copy(destination);
    if (!copy.open(QIODevice::WriteOnly))
        return QStringLiteral("Couldn't write \"") + target.fileName() + QStringLiteral("\": ") + copy.errorString();
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            break;
        // A short write needs no message here: QSaveFile remembers the error, and commit() below
        // fails with it.
        if (copy.write(chunk) != chunk.size())
            break;
    }
    // Checked before the commit, so that a log read only in part never replaces an existing file.
    if (source.error() != QFileDevice::NoError) {
        copy.cancelWriting();
        return QStringLiteral("Couldn't read the log file: ") + source.errorString();
    }
    // The rename happens here: a folder put at the destination meanwhile makes it fail, never go.
    if (!copy.commit())
        return QStringLiteral("Couldn't write \"") + target.fileName() + QStringLiteral("\": ") + copy.errorString();
    return std::nullopt;
}
