#include "services/sftp/SFTPTools.h"

#include "services/sftp/SSHClient.h"

#include <QStringList>

namespace {

// The stat format of a listing: everything but the name is free of "/" and
// line breaks, and find writes every name as "./name", so each entry's one
// "/" tells where its name begins (see SFTPListing::parseStatListing). %z,
// the change time, as %y to the nanosecond.
const QByteArray statFormat = "'%i %A %s %U %G %y %z %n'";

}

QByteArray SFTPTools::probeCommand()
{
    // Each asks for what the listing would: the options together, on "/".
    return "if ls -ldbi --time-style=full-iso -- / >/dev/null 2>&1; then echo ls-full; fi\n"
           "if ls -ldbiT -- / >/dev/null 2>&1; then echo ls-seconds; fi\n"
           "if ls -ldbi -- / >/dev/null 2>&1; then echo ls-escaped; fi\n"
           "if find / -mindepth 0 -maxdepth 0 -exec stat -c " + statFormat + " {} + >/dev/null 2>&1"
           " && command -v readlink >/dev/null 2>&1; then echo find-stat; fi";
}

SFTPTools::Kind SFTPTools::fromProbe(const QString &answer)
{
    const QStringList words = answer.split(u'\n', Qt::SkipEmptyParts);
    const auto has = [&words](const char *word) { return words.contains(QLatin1String(word)); };
    if (has("ls-full"))
        return Kind::gnu;
    // Before a BSD "ls": its -T gives seconds, stat's %y the nanosecond.
    if (has("find-stat"))
        return Kind::statFind;
    if (has("ls-seconds"))
        return Kind::bsd;
    if (has("ls-escaped"))
        return Kind::minutes;
    return Kind::none;
}

QByteArray SFTPTools::listCommand(Kind kind, const QString &path)
{
    const QString folder = path.endsWith(u'/') ? path : path + u'/';
    const QByteArray q = SSHClient::quoted(folder);
    // -b writes every name so that it reads back exactly (under the C locale
    // of every script, each byte that is not ASCII as an escape). -i gives
    // each entry's inode, which a rename keeps and a new item does not share.
    // Full times tell a file rewritten within the minute from what it was.
    switch (kind) {
    case Kind::gnu:
        return "ls -labi --time-style=full-iso -- " + q;
    case Kind::bsd:
        return "ls -labiT -- " + q;
    case Kind::minutes:
    case Kind::none:
        return "ls -labi -- " + q;
    case Kind::statFind:
        break;
    }
    // An absent folder is told as "ls" tells it, which the session reads as "not found".
    return "if [ ! -e " + q + " ] && [ ! -L " + q + " ]; then printf '%s\\n' 'ls: the folder: No such file or directory' >&2; "
           "exit 2; fi\n"
           "cd -- " + q + " && find . -mindepth 1 -maxdepth 1 -exec stat -c " + statFormat + " {} +";
}

QByteArray SFTPTools::treeCommand(Kind kind, const QString &path)
{
    const QByteArray p = SSHClient::quoted(path);
    // A link to a folder is copied as the link it is; a folder reached
    // through links above it is entered; links inside are listed, never entered.
    if (kind != Kind::statFind)
        return "if [ -L " + p + " ] && [ -d " + p + " ]; then echo link && ls -ldb -- " + p + "; elif [ -d " + p
            + " ]; then cd -- " + p + " && echo folder && ls -lRab .; else echo file; fi";
    // Each entry as its kind's letter and its path, ended by a NUL, which no
    // name holds; a link's target follows as readlink prints it, ended so too.
    // find names a folder before what it holds, and enters no link.
    return "if [ -L " + p + " ] && [ -d " + p + " ]; then echo link && readlink -- " + p + "; elif [ -d " + p
        + " ]; then cd -- " + p + " && echo folder && find . -mindepth 1 -exec sh -c '"
          "for f in \"$@\"; do if [ -L \"$f\" ]; then printf \"l%s\\0\" \"$f\"; readlink -- \"$f\" || exit 1; printf \"\\0\"; "
          "elif [ -d \"$f\" ]; then printf \"d%s\\0\" \"$f\"; elif [ -f \"$f\" ]; then printf \"f%s\\0\" \"$f\"; "
          "else printf \"o%s\\0\" \"$f\"; fi; done' sh {} +; else echo file; fi";
}

QByteArray SFTPTools::withChangeTimes(Kind kind, const QString &path, const QByteArray &listing)
{
    // GNU's find prints it itself, as seconds since the epoch and their
    // fraction, with no stat to start; BSD's stat prints so with %Fc. An "ls"
    // alone gives none.
    QByteArray asking;
    switch (kind) {
    case Kind::gnu:
        asking = "-printf '%i %C@\\n'";
        break;
    case Kind::bsd:
        asking = "-exec stat -f '%i %Fc' {} +";
        break;
    case Kind::statFind:
    case Kind::minutes:
    case Kind::none:
        return listing;
    }
    const QString folder = path.endsWith(u'/') ? path : path + u'/';
    // The listing's failure is the command's; an entry gone between the
    // two only lacks its change time.
    return listing + " || exit $?\nprintf '%s\\n' " + QByteArray(changeTimesMarker) + "\ncd -- "
        + SSHClient::quoted(folder) + " && find . -mindepth 1 -maxdepth 1 " + asking + " 2>/dev/null\nexit 0";
}

bool SFTPTools::listsRawBytes(Kind kind)
{
    return kind == Kind::statFind;
}

QString SFTPTools::lackingText()
{
    return QStringLiteral("The server’s tools can’t list a folder so that every name reads back exactly: its “ls” "
                          "has no -b option, and it has no “find” that can run “stat -c”.");
}
