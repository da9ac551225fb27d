#include "services/sftp/SFTPTools.h"

#include "services/sftp/SSHClient.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

// The stat format of a listing: everything but the name is free of "/" and
// line breaks, and find writes every name as "./name", so each entry's one
// "/" tells where its name begins (see SFTPListing::parseStatListing). %z,
// the change time, as %y to the nanosecond. The owner's and group's numbers
// stand where stat has no name for them (it prints "UNKNOWN").
const QByteArray statFormat = "'%i %A %s %u %g %U %G %y %z %n'";
// Each entry's inode and change time, as GNU's and busybox's stat print %z
// and as BSD's prints %Fc (see SFTPListing::addChangeTimes).
const QByteArray changeFormat = "'%i %z'";
const QByteArray bsdChangeFormat = "'%i %Fc'";
// What find -printf is asked of each entry (see listCommand).
const QByteArray foundFields = "%i %M %s %T@ %Tz %C@ %Y";
const QByteArray foundFormat = "'" + foundFields + " %U %G %P\\0'";

// What a listing says of a path that is no folder, as GNU's "ls" says it:
// an absent one (a dangling link too), which the session reads as "not
// found", or an item of another kind, which is there. Both name the path.
QByteArray folderCheck(const QString &folder)
{
    const QByteArray q = SSHClient::quoted(folder);
    const QByteArray item = SSHClient::quoted(folder.size() > 1 ? folder.chopped(1) : folder);
    return "if [ ! -d " + q + " ]; then\n"
           "  if [ -e " + item + " ]; then printf \"ls: cannot access '%s': Not a directory\\n\" " + q + " >&2\n"
           "  else printf \"ls: cannot access '%s': No such file or directory\\n\" " + q + " >&2; fi\n"
           "  exit 2\n"
           "fi\n";
}

}

QByteArray SFTPTools::probeCommand()
{
    // Each asks for what the listing would: the options together, on "/".
    // A tool that can't do it says so in words of its options or usage, or
    // is not there at all; anything else (a tool killed, a shell that
    // couldn't start it) answers nothing, and neither does a line missing.
    return "ask() {\n"
           "  name=$1; shift\n"
           "  said=$(\"$@\" 2>&1 >/dev/null); status=$?\n"
           "  if [ \"$status\" -eq 0 ]; then echo \"has $name\"\n"
           "  elif [ \"$status\" -eq 127 ]; then echo \"lacks $name\"\n"
           "  else case $said in\n"
           "    *option*|*usage*|*Usage*|*unknown*|*unrecognized*|*illegal*|*invalid*|*'not found'*|*'No such file'*)"
           " echo \"lacks $name\";;\n"
           "    *) echo \"failed $name $status $1\";;\n"
           "  esac; fi\n"
           "}\n"
           "ask find-printf find / -mindepth 0 -maxdepth 0 -printf " + foundFormat + "\n"
           "ask ls-full ls -ldbi --time-style=full-iso -- /\n"
           "ask ls-seconds ls -ldbiT -- /\n"
           "ask ls-escaped ls -ldbi -- /\n"
           "if command -v readlink >/dev/null 2>&1; then\n"
           "  ask find-stat find / -mindepth 0 -maxdepth 0 -exec stat -c " + statFormat + " {} +\n"
           "else echo 'lacks find-stat'; fi\n"
           "ask change-stat-c find / -mindepth 0 -maxdepth 0 -exec stat -c " + changeFormat + " {} +\n"
           "ask change-stat-f find / -mindepth 0 -maxdepth 0 -exec stat -f " + bsdChangeFormat + " {} +\n";
}

std::optional<SFTPTools::Kind> SFTPTools::fromProbe(const QString &answer, QString *unanswered)
{
    const QStringList lines = answer.split(u'\n', Qt::SkipEmptyParts);
    // Best first: find -printf gives all in one pass. Before a BSD "ls": its
    // -T gives seconds, stat's %y the nanosecond.
    static const std::pair<const char *, Kind> ranked[] = {
        {"find-printf", Kind::found}, {"ls-full", Kind::gnu}, {"find-stat", Kind::statFind}, {"ls-seconds", Kind::bsd}, {"ls-escaped", Kind::minutes}};
    for (const auto &[name, kind] : ranked) {
        const QString way = QLatin1String(name);
        if (lines.contains(QStringLiteral("has ") + way))
            return kind;
        if (lines.contains(QStringLiteral("lacks ") + way))
            continue;
        // A better way that gave no answer may still work: nothing is chosen.
        if (unanswered) {
            const QString failedStart = QStringLiteral("failed ") + way + u' ';
            const auto failed = std::find_if(lines.cbegin(), lines.cend(),
                                             [&](const QString &line) { return line.startsWith(failedStart); });
            // "STATUS TOOL"
            const QStringList said = failed == lines.cend() ? QStringList() : failed->mid(failedStart.size()).split(u' ');
            if (said.size() >= 2)
                *unanswered = QStringLiteral("“") + said.mid(1).join(u' ') + QStringLiteral("” ended with status ") + said.at(0);
            else
                *unanswered = QStringLiteral("it gave no answer");
        }
        return std::nullopt;
    }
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
        return folderCheck(folder) + "cd -- " + q + " && find . -mindepth 1 -maxdepth 1 -exec stat -c " + statFormat
            + " {} +";
    case Kind::found:
        break;
    }
    // Each entry as NUL-ended fields (see SFTPListing::parseFoundListing).
    // Times, owners and groups are numbers, which find prints without asking
    // anything of the system: a name would cost a look-up per entry, which
    // reads the user database again each time, so the session names each
    // number once (SFTPOwnerNames). Without TZ, glibc looks at /etc/localtime
    // again for every time it turns into a zone's (%Tz): naming the same
    // file once reads it once.
    return folderCheck(folder)
        + "if [ -z \"${TZ+set}\" ] && [ -e /etc/localtime ]; then TZ=:/etc/localtime; export TZ; fi\n"
          "find " + q + " -mindepth 1 -maxdepth 1 -printf '" + foundFields + "\\0%U\\0%G\\0%P\\0'";
}

QByteArray SFTPTools::listingCommand(Kind kind, ChangeTimes changeTimes, const QString &folder)
{
    return withChangeTimes(kind, changeTimes, folder, listCommand(kind, folder));
}

QByteArray SFTPTools::treeCommand(Kind kind, const QString &path)
{
    const QByteArray p = SSHClient::quoted(path);
    // A link to a folder is copied as the link it is; a folder reached
    // through links above it is entered; links inside are listed, never entered.
    if (!listsRawBytes(kind))
        return "if [ -L " + p + " ] && [ -d " + p + " ]; then echo link && ls -ldb -- " + p + "; elif [ -d " + p
            + " ]; then cd -- " + p + " && echo folder && ls -lRab .; else echo file; fi";
    // The same records as below, which find -printf writes itself: %l is
    // what readlink prints.
    if (kind == Kind::found)
        return "if [ -L " + p + " ] && [ -d " + p + " ]; then echo link && find " + p + " -maxdepth 0 -printf '%l\\n'; elif [ -d "
            + p + " ]; then cd -- " + p + " && echo folder && find . -mindepth 1 -type l -printf 'l%p\\0%l\\n\\0'"
              " -o -type d -printf 'd%p\\0' -o -type f -printf 'f%p\\0' -o -printf 'o%p\\0'; else echo file; fi";
    // Each entry as its kind's letter and its path, ended by a NUL, which no
    // name holds; a link's target follows as readlink prints it, ended so too.
    // find names a folder before what it holds, and enters no link.
    return "if [ -L " + p + " ] && [ -d " + p + " ]; then echo link && readlink -- " + p + "; elif [ -d " + p
        + " ]; then cd -- " + p + " && echo folder && find . -mindepth 1 -exec sh -c '"
          "for f in \"$@\"; do if [ -L \"$f\" ]; then printf \"l%s\\0\" \"$f\"; readlink -- \"$f\" || exit 1; printf \"\\0\"; "
          "elif [ -d \"$f\" ]; then printf \"d%s\\0\" \"$f\"; elif [ -f \"$f\" ]; then printf \"f%s\\0\" \"$f\"; "
          "else printf \"o%s\\0\" \"$f\"; fi; done' sh {} +; else echo file; fi";
}

QByteArray SFTPTools::withChangeTimes(Kind kind, ChangeTimes changeTimes, const QString &path, const QByteArray &listing)
{
    // find -printf and statFind's stat print them in the listing itself; an
    // "ls" is followed by a stat, as seconds since the epoch and their
    // fraction (BSD's %Fc) or as a full time (%z).
    if (kind == Kind::found || kind == Kind::statFind || kind == Kind::none)
        return listing;
    QByteArray asking;
    switch (changeTimes) {
    case ChangeTimes::statC:
        asking = "-exec stat -c " + changeFormat + " {} +";
        break;
    case ChangeTimes::statF:
        asking = "-exec stat -f " + bsdChangeFormat + " {} +";
        break;
    case ChangeTimes::none:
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
    return kind == Kind::statFind || kind == Kind::found;
}

SFTPTools::ChangeTimes SFTPTools::changeTimesFromProbe(const QString &answer)
{
    // A stat that answered nothing that tells is taken as none: the listing
    // then proves less, and keeps more.
    const QStringList lines = answer.split(u'\n', Qt::SkipEmptyParts);
    if (lines.contains(QStringLiteral("has change-stat-c")))
        return ChangeTimes::statC;
    if (lines.contains(QStringLiteral("has change-stat-f")))
        return ChangeTimes::statF;
    return ChangeTimes::none;
}

QString SFTPTools::unansweredText(const QString &why)
{
    return QStringLiteral("The server didn’t say what its tools can do (") + why
        + QStringLiteral("). It is asked again at the next try.");
}

QString SFTPTools::lackingText()
{
    return QStringLiteral("The server’s tools can’t list a folder so that every name reads back exactly: its “ls” "
                          "has no -b option, and it has no “find” that can print with -printf or run “stat -c”.");
}
