/*
 * Reads and updates an XBEL list of recently used files. Reading collects bookmarks from a token
 * stream and gives none when the document fails to parse. Adding a file streams the old document
 * into a QSaveFile, refreshing the file's entry on the way or adding one just before the root
 * closes, and commits only after the whole input has parsed. Opened files are noted through one
 * shared queue, which can be waited on.
 */
#include "platform/RecentlyUsedList.h"

#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

constexpr auto bookmarkNamespace = "http://www.freedesktop.org/standards/desktop-bookmarks";
constexpr auto mimeNamespace = "http://www.freedesktop.org/standards/shared-mime-info";
constexpr auto applicationName = "Corvanthel";
constexpr auto applicationExec = "'corvanthel %u'";

std::optional<qint64> parseDate(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    // Older writers put the epoch or -1 where a date was never set.
    if (!date.isValid() || date.toMSecsSinceEpoch() <= 0)
        return std::nullopt;
    return date.toMSecsSinceEpoch();
}

QString dateText(qint64 msecs)
{
    // UTC keeps the text independent of the machine's time zone.
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString hrefFor(const QString &path)
{
    // The encoded URL is plain ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(NativePath::fileUrl(path).toEncoded());
}

// Writers escape differently ("%c3%a9" or "%C3%A9", "(" or "%28"): an entry is
// the file's when its decoded location is the file's.
bool namesFile(QStringView href, const QString &localPath)
{
    const QUrl url = QUrl::fromEncoded(href.toLatin1());
    return url.isLocalFile() && NativePath::pathFromUrl(url) == localPath;
}

void writeApplication(QXmlStreamWriter &writer, const QString &now, int count)
{
    // The attributes must follow at once: the writer accepts them only until something else is
    // written.
    writer.writeEmptyElement(QLatin1String(bookmarkNamespace), QStringLiteral("application"));
    writer.writeAttribute(QStringLiteral("name"), QLatin1String(applicationName));
    writer.writeAttribute(QStringLiteral("exec"), QLatin1String(applicationExec));
    writer.writeAttribute(QStringLiteral("modified"), now);
    writer.writeAttribute(QStringLiteral("count"), QString::number(count));
}

void writeNewBookmark(QXmlStreamWriter &writer, const QString &href, const QString &mimeType, const QString &now)
{
    writer.writeStartElement(QStringLiteral("bookmark"));
    writer.writeAttribute(QStringLiteral("href"), href);
    writer.writeAttribute(QStringLiteral("added"), now);
    writer.writeAttribute(QStringLiteral("modified"), now);
    writer.writeAttribute(QStringLiteral("visited"), now);
    writer.writeStartElement(QStringLiteral("info"));
    writer.writeStartElement(QStringLiteral("metadata"));
    writer.writeAttribute(QStringLiteral("owner"), QStringLiteral("http://freedesktop.org"));
    writer.writeEmptyElement(QLatin1String(mimeNamespace), QStringLiteral("mime-type"));
    writer.writeAttribute(QStringLiteral("type"), mimeType);
    writer.writeStartElement(QLatin1String(bookmarkNamespace), QStringLiteral("applications"));
    writeApplication(writer, now, 1);
    writer.writeEndElement(); // applications
    writer.writeEndElement(); // metadata
    writer.writeEndElement(); // info
    writer.writeEndElement(); // bookmark
}

void declareNamespaces(QXmlStreamWriter &writer)
{
    // Must come straight after the root's start element, so that the prefixes hold for everything
    // below it; for an undeclared namespace the writer makes up a prefix of its own.
    writer.writeNamespace(QLatin1String(bookmarkNamespace), QStringLiteral("bookmark"));
    writer.writeNamespace(QLatin1String(mimeNamespace), QStringLiteral("mime"));
}

} // namespace

QString RecentlyUsedList::defaultFilePath()
{
    return AppPaths::dataHome() + QStringLiteral("/recently-used.xbel");
}

RecentlyUsedList::ReadResult RecentlyUsedList::read(const QString &filePath)
{
    ReadResult result;
    QFile file(filePath);
    if (!file.exists())
        return result;
    // A missing list has already returned as an empty result; one that exists but can't be opened
    // is a failure.
    if (!file.open(QIODevice::ReadOnly)) {
        result.ok = false;
        return result;
    }
    QXmlStreamReader reader(&file);
    // Points into result.bookmarks and is set anew after each append, which may move the elements.
    // It is null outside a bookmark, so a stray mime-type is ignored.
    Bookmark *current = nullptr;
    bool currentIsLocal = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.name();
            // The empty namespace tells the plain bookmark element from one of the same local name
            // in another vocabulary.
            if (name == QLatin1String("bookmark") && reader.namespaceUri().isEmpty()) {
                const auto attributes = reader.attributes();
                const QUrl url = QUrl::fromEncoded(attributes.value(QLatin1String("href")).toLatin1());
                currentIsLocal = url.isLocalFile();
                Bookmark bookmark;
                bookmark.path = NativePath::pathFromUrl(url);
                bookmark.added = parseDate(attributes.value(QLatin1String("added")));
                bookmark.modified = parseDate(attributes.value(QLatin1String("modified")));
                bookmark.visited = parseDate(attributes.value(QLatin1String("visited")));
                // Appended at the start tag, before its kind is acted on, because the mime type
                // arrives in later tokens; the end tag drops it again if its location isn't a
                // local file.
                result.bookmarks.append(bookmark);
                current = &result.bookmarks.last();
            } else if (current && name == QLatin1String("mime-type")
                       && reader.namespaceUri() == QLatin1String(mimeNamespace)) {
                current->mimeType = reader.attributes().value(QLatin1String("type")).toString();
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("bookmark")
                   && reader.namespaceUri().isEmpty()) {
            if (!currentIsLocal)
                result.bookmarks.removeLast();
            current = nullptr;
        }
    }
    // atEnd() also turns true on a parse error, when some bookmarks may already be collected; they
    // are cleared so that no caller takes a part for the whole list.
    if (reader.hasError()) {
        result.ok = false;
        result.bookmarks.clear();
    }
    return result;
}

bool RecentlyUsedList::addFile(const QString &path, const QString &givenMimeType, qint64 nowMsecs,
                               const QString &filePath)
{
    // One text serves all stamps of this update, so they agree with each other.
    const QString now = dateText(nowMsecs >= 0 ? nowMsecs : QDateTime::currentMSecsSinceEpoch());
    const QString href = hrefFor(path);
    // Taken through a URL and back, so that it has the same form as the paths namesFile decodes
    // from each href.
    const QString localPath = NativePath::pathFromUrl(NativePath::fileUrl(path));
    QString mimeType = givenMimeType;
    if (mimeType.isEmpty()) {
        static const QMimeDatabase database;
        // Judged by the name alone, without reading the file's content.
        mimeType = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    }

    // QSaveFile puts its temporary file beside the target, so the folder must exist before open().
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QSaveFile output(filePath);
    if (!output.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamWriter writer(&output);
    writer.setAutoFormatting(true);

    // Reads the same path that output will replace. The new text stays in a temporary file until
    // commit(), so the old list can still be read here, and each return without a commit leaves it
    // as it was.
    QFile input(filePath);
    if (!input.exists()) {
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("xbel"));
        writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        declareNamespaces(writer);
        writeNewBookmark(writer, href, mimeType, now);
        writer.writeEndElement();
        writer.writeEndDocument();
        return output.commit();
    }
    if (!input.open(QIODevice::ReadOnly))
        return false;

    // Copy the document token by token, touching only our file's entry, so
    // that whatever other applications stored survives.
    QXmlStreamReader reader(&input);
    // found holds for the whole document, inOurBookmark only until that bookmark closes. depth
    // counts the open elements, so an end tag met at depth 1 is the root's.
    bool found = false;
    bool inOurBookmark = false;
    bool sawOurApplication = false;
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::Invalid)
            break;
        if (token == QXmlStreamReader::StartDocument) {
            writer.writeStartDocument();
            continue;
        }
        if (token == QXmlStreamReader::Characters && reader.isWhitespace())
            continue; // auto-formatting lays the document out again
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const bool isBookmark = reader.name() == QLatin1String("bookmark") && reader.namespaceUri().isEmpty();
            if (isBookmark && namesFile(reader.attributes().value(QLatin1String("href")), localPath)) {
                found = inOurBookmark = true;
                // Only the start tag is written by hand; the children and the end tag pass through
                // the rest of the loop.
                writer.writeStartElement(QStringLiteral("bookmark"));
                for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                    const QStringView name = attribute.qualifiedName();
                    // The other attributes are copied as they are, so the date added and the
                    // location's own spelling survive.
                    if (name == QLatin1String("modified") || name == QLatin1String("visited"))
                        writer.writeAttribute(name.toString(), now);
                    else
                        writer.writeAttribute(attribute);
                }
                continue;
            }
            if (inOurBookmark && reader.name() == QLatin1String("application")
                && reader.namespaceUri() == QLatin1String(bookmarkNamespace)
                && reader.attributes().value(QLatin1String("name")) == QLatin1String(applicationName)) {
                sawOurApplication = true;
                // A missing or unreadable count reads as 0 and becomes 1; "4" becomes 5.
                const int count = reader.attributes().value(QLatin1String("count")).toInt() + 1;
                writeApplication(writer, now, count);
                // writeApplication has written a complete element, so the old one is skipped up to
                // its end tag. The loop never sees that end tag, so depth is lowered here instead.
                reader.skipCurrentElement();
                --depth;
                continue;
            }
        }
        if (token == QXmlStreamReader::EndElement) {
            if (inOurBookmark && !sawOurApplication && reader.name() == QLatin1String("applications")
                && reader.namespaceUri() == QLatin1String(bookmarkNamespace)) {
                // The applications are closing without one of ours, so it is added as the last
                // child, before the end tag is copied below.
                writeApplication(writer, now, 1);
                sawOurApplication = true;
            }
            if (reader.name() == QLatin1String("bookmark") && reader.namespaceUri().isEmpty())
                inOurBookmark = false;
            // Must run before depth is lowered and before the root's end tag is copied, or the
            // entry would land outside the root. In a root holding one bookmark, depth is 2 at the
            // bookmark's end and 1 at the root's.
            if (depth == 1 && !found) // closing the root: our entry is new
                writeNewBookmark(writer, href, mimeType, now);
            --depth;
        }
        writer.writeCurrentToken(reader);
    }
    if (reader.hasError())
        return false; // never replace a list we could not read whole
    // Puts the new list in place of the old one in one step; false if any write to the temporary
    // file failed.
    return output.commit();
}

namespace {

SerialQueue &writeQueue()
{
    // One queue for both functions below, since a wait covers only what was put on this same
    // queue.
    static SerialQueue queue("com.corvanthel.recently-used");
    return queue;
}

} // namespace

void RecentlyUsedList::noteFileOpened(const QString &path)
{
    // The list's location is read now, on the caller's thread, where the environment is settled.
    const QString listPath = defaultFilePath();
    // Both texts are captured by value, as the job may outlive the caller's own. The empty type
    // has addFile work it out from the name, and -1 has it take the time when the job runs.
    writeQueue().async([path, listPath] { addFile(path, {}, -1, listPath); });
}

void RecentlyUsedList::waitForPendingWrites()
{
    writeQueue().waitUntilIdle();
}
