#include "services/sftp/SFTPTools.h"

#include "services/sftp/SSHClient.h"

#include <QStringList>

#include <algorithm>
#include <utility>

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
           "ask ls-full ls -ldbi --time-style=full-iso -- /\n"
           "ask ls-seconds ls -ldbiT -- /\n"
           "ask ls-escaped ls -ldbi -- /\n"
           "if command -v readlink >/dev/null 2>&1; then\n"
           "  ask find-stat find / -mindepth 0 -maxdepth 0 -exec stat -c " + statFormat + " {} +\n"
           "else echo 'lacks find-stat'; fi\n";
}

std::optional<SFTPTools::Kind> SFTPTools::fromProbe(const QString &answer, QString *unanswered)
{
    const QStringList lines = answer.split(u'\n', Qt::SkipEmptyParts);
    // Best first. Before a BSD "ls": its -T gives seconds, stat's %y the nanosecond.
    static const std::pair<const char *, Kind> ranked[] = {
        {"ls-full", Kind::gnu}, {"find-stat", Kind::statFind}, {"ls-seconds", Kind::bsd}, {"ls-escaped", Kind::minutes}};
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
        break;
    }
    // What isn't a folder is told as GNU's "ls" tells it: an absent one (a
    // dangling link too), which the session reads as "not found", or an item
    // of another kind, which is there.
    const QByteArray item = SSHClient::quoted(folder.size() > 1 ? folder.chopped(1) : folder);
    return "if [ ! -d " + q + " ]; then\n"
           "  if [ -e " + item + " ]; then printf \"ls: cannot access '%s': Not a directory\\n\" " + q + " >&2\n"
           "  else printf '%s\\n' 'ls: the folder: No such file or directory' >&2; fi\n"
           "  exit 2\n"
           "fi\n"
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

QString SFTPTools::unansweredText(const QString &why)
{
    return QStringLiteral("The server didn’t say what its tools can do (") + why
        + QStringLiteral("). It is asked again at the next try.");
}

QString SFTPTools::lackingText()
{
    return QStringLiteral("The server’s tools can’t list a folder so that every name reads back exactly: its “ls” "
                          "has no -b option, and it has no “find” that can run “stat -c”.");
}
