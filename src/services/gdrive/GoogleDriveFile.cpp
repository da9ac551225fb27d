/*
 * Decodes Drive file records and listing pages from JSON and derives sizes, dates and version
 * strings from them. A page passes each entry of its "files" array to GoogleDriveFile::fromJson,
 * and one unreadable entry rejects the page, so a caller never gets a listing with silent gaps.
 * The small readers at the top set the rules for required and optional strings. Size and time stay
 * as text in the record and are parsed when asked for, so a bad value there doesn't fail the
 * decoding.
 */
#include "services/gdrive/GoogleDriveFile.h"

#include "platform/IsoDate.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

namespace {

// Reads an optional string: absent or null is nothing, any other type fails.
bool readOptionalString(const QJsonObject &object, const char *key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        // Clears a value left from earlier use, so success with an empty result always means the
        // key gave nothing.
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// Missing and null fail here, unlike in readOptionalString, but an empty string passes. On failure
// the output keeps its old value.
bool readString(const QJsonObject &object, const char *key, QString &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// "+12", "-3", "0012": an optional sign and ASCII digits only, in range.
std::optional<qint64> strictDecimal(const QString &text)
{
    int index = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        index = 1;
    }
    // Rejects empty text and a lone sign, which would otherwise come out as 0.
    if (index >= text.size())
        return std::nullopt;
    // Accumulate negatively so that the minimum value fits.
    qint64 value = 0;
    for (; index < text.size(); ++index) {
        const QChar c = text[index];
        // Compares with the ASCII range because QChar::isDigit would also accept digits of other
        // scripts.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tests before multiplying, since signed overflow is undefined. At -922337203685477580 a
        // digit 8 still fits and gives exactly the minimum; for a digit 9 the bound is
        // -922337203685477579, so the text is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" is refused, while the
        // same digits after a minus sign are valid.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

}

qint64 GoogleDriveFile::sizeValue() const
{
    if (!size)
        return 0;
    return strictDecimal(*size).value_or(0);
}

std::optional<qint64> GoogleDriveFile::modifiedDate() const
{
    if (!modifiedTime)
        return std::nullopt;
    return IsoDate::parse(*modifiedTime);
}

QString GoogleDriveFile::effectiveMimeType() const
{
    if (shortcutDetails && shortcutDetails->targetMimeType)
        return *shortcutDetails->targetMimeType;
    return mimeType;
}

// Builds text such as "id A1 revision R7 md5 c4", leaving out parts that are absent. idOfVersion
// reads the id back, so "id" has to stay the first word, followed by a space and the id.
QString GoogleDriveFile::contentVersion() const
{
    QString version = QStringLiteral("id ") + id;
    // Tests the item's own type, not effectiveMimeType, so a shortcut to a folder goes on to the
    // parts below. A folder is its id alone, and a new modifiedTime doesn't alter its version.
    if (mimeType == QLatin1String(googleFolderMimeType))
        return version;
    if (headRevisionId || md5Checksum) {
        if (headRevisionId)
            version += QStringLiteral(" revision ") + *headRevisionId;
        if (md5Checksum)
            version += QStringLiteral(" md5 ") + *md5Checksum;
        return version;
    }
    // Neither revision nor checksum: its last change is all that moves with an edit.
    if (modifiedTime)
        version += QStringLiteral(" changed ") + *modifiedTime;
    return version;
}

std::optional<QString> GoogleDriveFile::idOfVersion(const QString &version)
{
    const QStringList words = version.split(u' ', Qt::SkipEmptyParts);
    // Only the first "id" counts. "id A1 md5 c4" and "version id A1" both give A1; "size id A1"
    // gives nothing, because the word before is not "version".
    const qsizetype at = words.indexOf(QStringLiteral("id"));
    // "id" begins a content version, and follows "version" inside an entry's.
    if (at < 0 || at + 1 >= words.size() || (at > 0 && words.at(at - 1) != QLatin1String("version")))
        return std::nullopt;
    return words.at(at + 1);
}

std::optional<GoogleDriveFile> GoogleDriveFile::fromJson(const QJsonObject &object)
{
    GoogleDriveFile file;
    if (!readString(object, "id", file.id) || !readString(object, "name", file.name)
        || !readString(object, "mimeType", file.mimeType) || !readOptionalString(object, "size", file.size)
        || !readOptionalString(object, "modifiedTime", file.modifiedTime)
        || !readOptionalString(object, "md5Checksum", file.md5Checksum)
        || !readOptionalString(object, "headRevisionId", file.headRevisionId))
        return std::nullopt;
    // The details are optional, but once present they must be an object with a targetId, since a
    // shortcut without a target has no content to read.
    const QJsonValue shortcut = object.value(QLatin1String("shortcutDetails"));
    if (!(shortcut.isUndefined() || shortcut.isNull())) {
        if (!shortcut.isObject())
            return std::nullopt;
        ShortcutDetails details;
        if (!readString(shortcut.toObject(), "targetId", details.targetId)
            || !readOptionalString(shortcut.toObject(), "targetMimeType", details.targetMimeType))
            return std::nullopt;
        file.shortcutDetails = details;
    }
    return file;
}

std::optional<GoogleDriveFileList> GoogleDriveFileList::fromJson(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue files = object.value(QLatin1String("files"));
    // A missing "files" is an error, while an empty array is a valid page with no items.
    if (!files.isArray())
        return std::nullopt;
    GoogleDriveFileList list;
    for (const QJsonValue &value : files.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        auto file = GoogleDriveFile::fromJson(value.toObject());
        if (!file)
            return std::nullopt;
        list.files.append(*file);
    }
    if (!readOptionalString(object, "nextPageToken", list.nextPageToken))
        return std::nullopt;
    return list;
}
