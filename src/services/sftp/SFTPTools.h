#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a server's shell tools can do for a listing, and how to ask them.
// Servers run GNU, BSD or busybox tools, and their options differ: GNU "ls"
// knows -b and --time-style, a BSD "ls" knows -b and -T but no long option,
// busybox's "ls" has neither, while its "stat -c" and "find" serve instead.
// GNU's "find" alone reads every field of every entry in one pass with
// -printf. A session asks once (probeCommand) and speaks the answer's dialect.
namespace SFTPTools {

enum class Kind {
    found,   // find -printf: raw names, full times, change times, kinds of links' targets
    gnu,     // ls -b with full times, to the nanosecond with the zone
    statFind, // no ls -b: find runs stat -c, whose %y is a full time
    bsd,     // ls -b with -T: times to the second
    minutes, // ls -b alone: times to the minute
    none,    // nothing that reads names back exactly
};

// A sh script that tells of each way of listing, a line each: "has WAY"
// when it works, "lacks WAY" when the tools said they can't do it, and
// "failed WAY STATUS TOOL" when they said nothing that tells.
QByteArray probeCommand();
// The best way the probe's answer offers; none when it offers none. Nothing
// while a better way than any offered went unanswered: a tool that was
// killed or couldn't be started tells nothing of what it can do, and the
// server is asked again. unanswered then says why, for unansweredText.
std::optional<Kind> fromProbe(const QString &answer, QString *unanswered = nullptr);

// How change times are read beside an "ls" listing: a "stat -c" or a BSD
// "stat -f" run by find, or not at all.
enum class ChangeTimes { none, statC, statF };
// What the probe's answer offers; none where nothing answered.
ChangeTimes changeTimesFromProbe(const QString &answer);

// Lists the entries of folder, "." and ".." included where "ls" prints them.
QByteArray listCommand(Kind kind, const QString &folder);
// What a pane's listing of folder runs: listCommand's, with the change
// times the tools can give (see withChangeTimes). SFTPListing::parseFolder
// reads its output.
QByteArray listingCommand(Kind kind, ChangeTimes changeTimes, const QString &folder);
// Prints "folder" and the entries below path (see SFTPListing::parseTree and
// parseFoundTree), "link" and where a link to a folder leads, or "file".
QByteArray treeCommand(Kind kind, const QString &path);
// Lists the change time of every entry of folder after its listing, in
// the same command: listing is listCommand's; the change times follow a
// line of changeTimesMarker alone, one "inode time" a line (see
// SFTPListing::addChangeTimes). The listing as it is where the dialect
// gives them itself (find -printf, statFind's stat) or nothing can.
QByteArray withChangeTimes(Kind kind, ChangeTimes changeTimes, const QString &folder, const QByteArray &listing);
inline constexpr char changeTimesMarker[] = "corvanthel-change-times";
// Whether a listing's and a tree's output are raw bytes rather than "ls -b" text.
bool listsRawBytes(Kind kind);

// The sentence a server that can't list exactly is given.
QString lackingText();
// The sentence of a probe that gave no answer, with why.
QString unansweredText(const QString &why);

}
