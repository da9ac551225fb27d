/*
 * Translates between Drive titles and the names panes show. A listing goes through
 * uniqueDisplayNames, which has displayName turn each title into one path component and then
 * numbers repeats with numberedName. driveName goes the other way for typed names. Nothing is
 * stored between calls, and every decision about extensions rests on extensionDot.
 */
#include "services/gdrive/GoogleDriveDisplayNames.h"

#include <QSet>

namespace GoogleDriveDisplayNames {

namespace {

// The index of the extension's dot, or -1.
qsizetype extensionDot(const QString &name)
{
    const qsizetype componentStart = name.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers a missing dot, a dot in an earlier component ("a.b/c") and a leading dot: ".profile"
    // gives 0 <= 0, so it has no extension.
    if (dot <= componentStart)
        return -1;
    return dot;
}

}

QString pathExtension(const QString &name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString displayName(const GoogleDriveFile &file)
{
    // An empty title would make the item's path its folder's own path, so
    // that acting on it acts on the folder.
    QString name = file.name.isEmpty() ? QString::fromLatin1(untitledName) : file.name;
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    const auto format = GoogleDriveExportFormat::forGoogleMimeType(file.effectiveMimeType());
    // "Plan.DOCX" stays as it is, while "Plan.v2" becomes "Plan.v2.docx".
    if (!format || pathExtension(name).toLower() == format->fileExtension)
        return name;
    return name + QLatin1Char('.') + format->fileExtension;
}

QString numberedName(const QString &name, int n)
{
    const qsizetype dot = extensionDot(name);
    const QString number = QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    // With a final dot there is no extension to keep last, so "a." becomes "a. (2)".
    if (dot < 0 || dot == name.size() - 1)
        return name + number;
    return name.left(dot) + number + name.mid(dot);
}

QList<QString> uniqueDisplayNames(const QList<GoogleDriveFile> &files)
{
    QSet<QString> taken;
    QList<QString> names;
    names.reserve(files.size());
    for (const GoogleDriveFile &file : files) {
        // Canonically equivalent titles count as equal; the shown name keeps its own form.
        const QString base = displayName(file);
        QString candidate = base;
        // Numbers are put on base, not on the last candidate, so suffixes don't pile up. Titles
        // "a.txt", "a (2).txt", "a.txt" leave the third as "a (3).txt".
        for (int n = 2; taken.contains(candidate.normalized(QString::NormalizationForm_C)); ++n)
            candidate = numberedName(base, n);
        taken.insert(candidate.normalized(QString::NormalizationForm_C));
        names.append(candidate);
    }
    return names;
}

QString driveName(const QString &name, const std::optional<GoogleDriveExportFormat> &exportFormat)
{
    QString title = name;
    title.replace(QLatin1Char(':'), QLatin1Char('/'));
    if (!exportFormat)
        return title;
    const qsizetype dot = extensionDot(title);
    if (dot >= 0 && title.mid(dot + 1).toLower() == exportFormat->fileExtension)
        return title.left(dot);
    return title;
}

}
