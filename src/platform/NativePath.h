#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

// Local paths are bytes, and a name need not be valid UTF-8. Paths travel
// through the program as text, so the text form must lead back to exactly
// the bytes it came from: valid UTF-8 decodes as usual, and each byte that is
// not part of valid UTF-8 becomes the lone code unit U+DC00 + byte (U+DC80 to
// U+DCFF), which no valid UTF-8 ever decodes to. So two different names
// never share a text, and a name that is valid UTF-8 reads as
// QFile::decodeName reads it (except that a leading byte-order mark is kept,
// where QFile::decodeName drops it and so names another file). Every file-system call on a path that came
// from a listing, the clipboard or the recently-used list encodes it here,
// never with QFile::encodeName, which would turn those bytes into U+FFFD and
// reach another file.
namespace NativePath {

QString decode(QByteArrayView bytes);
QByteArray encode(QStringView text);

// Whether the text holds bytes that are not valid UTF-8.
bool hasRawBytes(QStringView text);

// The text for people: each raw byte shown as "\xFF", so a name that is not
// valid UTF-8 stays apart from its look-alike that holds real U+FFFD
// characters, and the byte can be read off. Other text is unchanged.
QString displayText(const QString &text);
// The path a person typed over displayText's form of known, back as path
// text: the leading part still spelled as known is shown is known's own text
// to the byte (a name may hold a backslash, "x" and two hex digits of its
// own), and in the rest each "\xHH" of a byte from 80 to FF is that byte.
QString fromDisplayText(QStringView typed, const QString &known = {});
// The readings of typed text, folder level by folder level: the text split
// at each "/", and for each piece every name it may stand for (each "\xHH"
// after the part spelled as known is its byte or the four characters), in
// a fixed order, as the user typed it first: the wholly literal name, then
// each escape from the left kept as typed before it is read as its byte (so
// of twins "a\xFE" and "a" with the byte, the literal one comes first). Each
// piece is read on its own, so a path of many levels, each holding a
// stray byte or the four characters, is settled level by level where
// the file system is asked; only a piece with more than a few escapes of
// its own gets its two whole readings alone. Joined with "/", the first
// name of every piece is the wholly literal reading. knownPart: whether the
// leading part still spelled as known is shown stands for known's names
// only (a path the field offered), or only comes first: a folder shown is
// where the user stands, not what the text must mean, so the twin of a
// name on the way, typed alike, is read too, after the one shown.
enum class KnownPart { fixed, preferred };
QList<QStringList> readingsByLevel(QStringView typed, const QString &known = {}, KnownPart knownPart = KnownPart::fixed);
// The text with each raw byte as U+FFFD, for names that must be valid UTF-8
// elsewhere (object keys, document titles). Lossy: a name and its look-alike
// meet in one text, so callers that write both must tell them apart first.
QString validText(const QString &text);

// The file URL of a path: QUrl::fromLocalFile for valid text; with raw bytes,
// those bytes percent-encoded ("%FF"), as other file managers put them on the
// clipboard.
QUrl fileUrl(const QString &path);
// The local path of a file URL, exact for percent-encoded raw bytes (where
// QUrl::toLocalFile gives U+FFFD).
QString pathFromUrl(const QUrl &url);

// The longest start of a name's bytes that fits room bytes, never ending
// inside a UTF-8 sequence: a valid name keeps whole characters, one that is
// not UTF-8 keeps its bytes as they were.
QByteArray fittedBytes(const QByteArray &name, qsizetype room);

// A path as a record on the disk keeps it: its bytes percent-encoded but for
// "/", since JSON text would turn a raw byte into U+FFFD; and back.
QString storedText(const QString &path);
QString fromStoredText(const QString &stored);

}
